#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarq::platform {

// The longest value the Windows credential store keeps: 2560 bytes of UTF-16LE text,
// that is 1280 code units.
inline constexpr std::size_t kCredentialValueLimit = 2560;

// The operating system's store of the current user's secrets: one text value per
// account name of one service. Every call throws `Error` with the store's description
// of the failure (a missing entry included).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual std::string read(std::string_view account) = 0;
  virtual void write(std::string_view account, std::string_view value) = 0;
  virtual void remove(std::string_view account) = 0;
};

// The store of `service` for the current user. Windows: generic credentials in the
// Credential Manager, target "<account>.<service>", user name the account, the value as
// UTF-16LE. Platforms without a store get one whose every call fails.
std::unique_ptr<CredentialStore> system_credential_store(std::string service);

}  // namespace tarq::platform
