/*
 * Builds the start commands as text only, without contacting a service host. The two hosts unquote
 * differently, so windows_service_command() and systemd_unit_text() each use their own quoting
 * function for the executable.
 */
#include "platform/service_command_line.hpp"

namespace tarq::platform {

std::string quote_windows_argument(std::string_view argument) {
  if (argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  // Backslashes are held back until the next character shows whether they need doubling: a\"b
  // becomes "a\\\"b", while those in C:\my dir stay single.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote must not be escaped by the path's trailing backslashes.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string quote_systemd_executable(std::string_view executable) {
  // The semicolon is here because systemd can read it as a command separator.
  const bool plain = !executable.empty() &&
                     executable.find_first_of(" \t\n\v\f\r\"'\\;") == std::string_view::npos;
  std::string quoted = plain ? "" : "\"";
  for (const char c : executable) {
    // Runs for plain paths too, so /opt/50%/agent becomes /opt/50%%/agent without quotes.
    switch (c) {
      case '%':
        quoted += "%%";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\v':
        quoted += "\\v";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        quoted += c;
    }
  }
  if (!plain)
    quoted += '"';
  return quoted;
}

std::string windows_service_command(std::string_view executable) {
  // The switch stays outside the quotes, or it would be read as part of the path.
  return quote_windows_argument(executable) + " --service";
}

std::string systemd_unit_text(std::string_view executable, std::string_view description) {
  // systemd expands % here as well, so "50% done" is written "50%% done". Newlines pass through,
  // so the description must be a single line.
  std::string escaped_description;
  for (const char c : description)
    escaped_description += c == '%' ? std::string("%%") : std::string(1, c);
  return "[Unit]\n"
         "Description=" +
         escaped_description +
         "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         quote_systemd_executable(executable) +
         " --service\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace tarq::platform
