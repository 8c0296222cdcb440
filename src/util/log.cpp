#include "util/log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/environment_variable.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "util/json_string.hpp"

namespace tarq::log {
namespace {

using text::trim_blanks;

constexpr int kOff = static_cast<int>(Level::error) + 1;

std::optional<int> parse_threshold(std::string_view text) {
  static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i <= kOff; ++i) {
    if (text::equals_ignoring_ascii_case(text, kNames[i]))
      return i;
  }
  if (text == "warning")
    return static_cast<int>(Level::warn);
  return std::nullopt;
}

bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty())
    return true;
  if (target.substr(0, directive.size()) != directive)
    return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

bool needs_quotes(std::string_view text) {
  if (text.empty())
    return true;
  for (const char c : text) {
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

void append_value(std::string& out, const Field::Value& value) {
  struct Appender {
    std::string& out;
    void operator()(const std::string& text) const {
      // Outside bytes (a file's content in an error) must not make the log invalid text.
      if (!text::is_valid_utf8(text)) {
        (*this)(text::decode_utf8_lossy(text));
        return;
      }
      if (needs_quotes(text)) {
        util::append_json_string(out, text);
      } else {
        out += text;
      }
    }
    void operator()(std::int64_t n) const { fmt::format_to(std::back_inserter(out), "{}", n); }
    void operator()(std::uint64_t n) const { fmt::format_to(std::back_inserter(out), "{}", n); }
    void operator()(double n) const { fmt::format_to(std::back_inserter(out), "{}", n); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
  };
  std::visit(Appender{out}, value);
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct Sink {
  std::mutex mutex;
  Options options;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "";
}

LevelFilter::LevelFilter() : directives_{{"", static_cast<int>(Level::info)}} {}

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter filter;
  filter.directives_.clear();
  bool any = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = trim_blanks(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty())
      continue;
    const auto equals = piece.find('=');
    std::string_view target;
    std::string_view level = piece;
    if (equals != std::string_view::npos) {
      target = trim_blanks(piece.substr(0, equals));
      level = trim_blanks(piece.substr(equals + 1));
      if (target.empty())
        return std::nullopt;
    }
    const auto threshold = parse_threshold(level);
    if (!threshold)
      return std::nullopt;
    filter.directives_.push_back({std::string(target), *threshold});
    any = true;
  }
  if (!any)
    return std::nullopt;
  // A list that names only some targets keeps the rest at info: narrowing in on one
  // module should not silence the others.
  bool has_global = false;
  for (const auto& d : filter.directives_)
    has_global |= d.target.empty();
  if (!has_global) {
    filter.directives_.insert(filter.directives_.begin(), {"", static_cast<int>(Level::info)});
  }
  return filter;
}

LevelFilter LevelFilter::from_env_value(const char* value) {
  if (value == nullptr)
    return LevelFilter();
  return parse(value).value_or(LevelFilter());
}

bool LevelFilter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target_matches(directive.target, target))
      continue;
    // Longer target wins; among equals the later directive wins.
    if (best == nullptr || directive.target.size() >= best->target.size())
      best = &directive;
  }
  return best != nullptr && static_cast<int>(level) >= best->threshold;
}

void install(Options options) {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  s.options = std::move(options);
}

Options options_from_env() {
  Options options;
  const auto level = platform::environment_variable("TARQ_LOG");
  options.filter = LevelFilter::from_env_value(level ? level->c_str() : nullptr);
  const auto no_color = platform::environment_variable("NO_COLOR");
  options.color = !no_color || no_color->empty();
  return options;
}

std::string format_line(std::int64_t timestamp_us, Level level, std::string_view target,
                        std::string_view message, Fields fields, bool color) {
  const std::time_t seconds = static_cast<std::time_t>(timestamp_us / 1'000'000);
  const std::tm utc = fmt::gmtime(seconds);
  std::string line;
  line.reserve(96 + message.size());
  auto out = std::back_inserter(line);
  if (color)
    line += kDim;
  fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                 timestamp_us % 1'000'000);
  if (color)
    line += kReset;
  line.push_back(' ');
  if (color)
    line += level_color(level);
  fmt::format_to(out, "{:>5}", level_name(level));
  if (color)
    line += kReset;
  line.push_back(' ');
  if (color)
    line += kDim;
  line += target;
  line.push_back(':');
  if (color)
    line += kReset;
  line.push_back(' ');
  line += message;
  for (const auto& field : fields) {
    line.push_back(' ');
    if (color)
      line += kDim;
    line += field.name;
    line.push_back('=');
    if (color)
      line += kReset;
    append_value(line, field.value);
  }
  return line;
}

bool Logger::enabled(Level level) const {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  return s.options.filter.enabled(target_, level);
}

void Logger::write(Level level, std::string_view message, Fields fields) const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  if (!s.options.filter.enabled(target_, level))
    return;
  auto line = format_line(us, level, target_, message, fields, s.options.color);
  line.push_back('\n');
  // One write and a flush per event: a line held in a buffer is lost if the process dies.
  std::fwrite(line.data(), 1, line.size(), s.options.out);
  std::fflush(s.options.out);
}

}  // namespace tarq::log
