/*
 * Turns the command line's words into values and failures into text. Nothing here prints or exits:
 * parse_action yields an Action, parse_sign_args yields two paths or throws, and the caller prints
 * what usage_text and error_report return. The functions share no state. For a signing call,
 * parse_action runs first and the arguments after its word then go to parse_sign_args.
 */
#include "main/cli.hpp"

#include <optional>

#include "base/error.hpp"
#include "platform/path_text.hpp"

namespace tarq::main {

Action parse_action(std::span<const std::string> args) {
  // Only the first argument decides, so `run --help` is still a run.
  if (args.empty())
    return Action::run;
  const std::string& first = args.front();
  if (first == "--help" || first == "-h")
    return Action::help;
  if (first == "--version")
    return Action::version;
  if (first == "--install-service")
    return Action::install_service;
  if (first == "--uninstall-service")
    return Action::uninstall_service;
  if (first == "--reset")
    return Action::reset;
  if (first == "sign")
    return Action::sign;
  if (first == "--service")
    return Action::service;
  if (first == "run")
    return Action::run;
  // Reached only with at least one argument, so the caller may quote args.front() in its message.
  return Action::unknown;
}

std::string_view usage_text() {
  return "tarq-agent 0.1.0 \u2014 TARQ Managed File Transfer agent\n"
         "\n"
         "USAGE:\n"
         "  tarq-agent                    run in foreground\n"
         "  tarq-agent --service          run under a service manager\n"
         "  tarq-agent --install-service  register with the platform service host\n"
         "  tarq-agent --uninstall-service\n"
         "  tarq-agent --reset            wipe stored identity (keyring + file vault)\n"
         "  tarq-agent sign <workflow.json> [--in-place|--out <path>]\n"
         "  tarq-agent --version | --help\n"
         "\n";
}

namespace {

// Places the result beside the input: `flows/daily.json` gives `flows/daily.signed.json`. An input
// without a usable file name, such as `flows/` or `..`, gives plain `workflow.signed.json`,
// relative to the current directory.
std::filesystem::path default_signed_path(const std::filesystem::path& input) {
  const auto file_name = input.filename();
  // Put together as a path, never as text: the stem of a non-ASCII name would not survive
  // a trip through the narrow encoding on Windows.
  const bool named = !file_name.empty() && file_name != "." && file_name != "..";
  // The stem loses only the last extension, so `a.b.json` becomes `a.b.signed.json`.
  std::filesystem::path name = named && !input.stem().empty() ? input.stem() : "workflow";
  name += ".signed.json";
  return named ? input.parent_path() / name : name;
}

}  // namespace

SignPaths parse_sign_args(std::span<const std::string> args) {
  if (args.empty()) {
    throw Error(
        "sign: missing input file\n\nUSAGE: tarq-agent sign <workflow.json> [--in-place|--out "
        "<path>]");
  }
  SignPaths paths{platform::path_from_text(args.front()), {}};
  bool in_place = false;
  std::optional<std::filesystem::path> out;
  // Index 0 is already taken as the input, whatever it looks like.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--in-place") {
      in_place = true;
    } else if (arg == "--out") {
      // Tested before ++i, which would otherwise read past the end of the span.
      if (i + 1 == args.size())
        throw Error("sign: --out requires a path");
      // The next word is taken as a path unexamined, even if it starts with dashes; a repeated
      // --out keeps the last one.
      out = platform::path_from_text(args[++i]);
    } else {
      throw Error("sign: unknown argument `" + arg + "`");
    }
  }
  // Checked after the loop, so the order of the two options makes no difference.
  if (in_place && out)
    throw Error("sign: --in-place and --out are mutually exclusive");
  paths.output = in_place ? paths.input : out ? *out : default_signed_path(paths.input);
  return paths;
}

// Needs a chain of at least one entry, since front() is read unconditionally.
std::string error_report(const std::exception_ptr& error) {
  const auto chain = error_chain(error);
  std::string report = "Error: " + chain.front() + "\n";
  if (chain.size() > 1) {
    report += "\nCaused by:\n";
    for (std::size_t i = 1; i < chain.size(); ++i) {
      report += "    ";
      // A single cause stands unnumbered; several count from 0. The chain {a, b, c} prints a on
      // the first line, then `0: b` and `1: c`.
      if (chain.size() > 2)
        report += std::to_string(i - 1) + ": ";
      report += chain[i] + "\n";
    }
  }
  return report;
}

}  // namespace tarq::main
