#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.hpp"

namespace tarq::vault {

// The text of the first readable of `files`, else `computer_name`, else a fixed fallback
// of the build.
std::string machine_identifier(std::span<const std::filesystem::path> files,
                               const std::optional<std::string>& computer_name);

// The same from /etc/machine-id, /var/lib/dbus/machine-id and COMPUTERNAME.
std::string system_machine_identifier();

// The 32-byte key of the file vault: SHA-256 of a fixed 24-byte label, a separator byte
// and the trimmed identifier. Never stored: computed again at every use.
crypto::SecretBytes machine_key(std::string_view identifier);

}  // namespace tarq::vault
