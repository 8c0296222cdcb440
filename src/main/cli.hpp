#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarq::main {

// `service` is the agent run as the service host starts it: the same run as `run`.
enum class Action {
  help,
  version,
  install_service,
  uninstall_service,
  reset,
  sign,
  run,
  service,
  unknown
};

// The action named by the first argument (exact, case-sensitive); no argument is `run`.
Action parse_action(std::span<const std::string> args);

// The usage text, every line ended by a newline, then one empty line.
std::string_view usage_text();

struct SignPaths {
  std::filesystem::path input;
  std::filesystem::path output;
  bool operator==(const SignPaths&) const = default;
};

// The arguments after "sign". Throws `Error` with the command line's exact messages.
SignPaths parse_sign_args(std::span<const std::string> args);

// What the command line prints for a failed action: "Error: …", then the causes.
std::string error_report(const std::exception_ptr& error);

}  // namespace tarq::main
