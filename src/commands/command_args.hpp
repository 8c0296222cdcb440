#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::commands {

// The member `key` of a command's `args`, or null when `args` is not an object or has no
// such member: a missing argument and a null one read the same.
const nlohmann::json& arg(const nlohmann::json& args, std::string_view key);

// The member `key` when it is a JSON string; anything else counts as missing.
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key);

}  // namespace tarq::commands
