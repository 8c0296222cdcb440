/*
 * Looks up command arguments so that a handler meets absence as a value, not an exception.
 */
#include "commands/command_args.hpp"

namespace tarq::commands {
namespace {

const nlohmann::json kNull;

}  // namespace

const nlohmann::json& arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object())
    return kNull;
  const auto found = args.find(key);
  // The reference points into `args` or at `kNull`, so it must not outlive `args`.
  return found == args.end() ? kNull : *found;
}

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
  const auto& value = arg(args, key);
  if (!value.is_string())
    return std::nullopt;
  return value.get<std::string>();
}

}  // namespace tarq::commands
