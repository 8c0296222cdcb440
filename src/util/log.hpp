#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarq::log {

enum class Level { trace, debug, info, warn, error };

// The level as a log line shows it: "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// One name=value pair of an event.
struct Field {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

  Field(std::string_view field_name, std::string_view text)
      : name(field_name), value(std::string(text)) {}
  Field(std::string_view field_name, const std::string& text) : name(field_name), value(text) {}
  Field(std::string_view field_name, const char* text)
      : name(field_name), value(std::string(text)) {}
  Field(std::string_view field_name, bool flag) : name(field_name), value(flag) {}
  Field(std::string_view field_name, double number) : name(field_name), value(number) {}
  template <class Int,
            std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
  Field(std::string_view field_name, Int number) : name(field_name) {
    if constexpr (std::is_signed_v<Int>) {
      value = static_cast<std::int64_t>(number);
    } else {
      value = static_cast<std::uint64_t>(number);
    }
  }

  std::string_view name;
  Value value;
};

using Fields = std::initializer_list<Field>;

// The filter of `TARQ_LOG`: comma-separated directives "level" or "target=level".
// A target directive applies to that target and everything below it (on "::" boundaries);
// the most specific directive wins. "off" silences.
class LevelFilter {
 public:
  // Everything at info and above.
  LevelFilter();
  // nullopt when any directive does not parse.
  static std::optional<LevelFilter> parse(std::string_view directives);
  // The filter of the variable's value: unset or invalid gives the default.
  static LevelFilter from_env_value(const char* value);

  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int threshold;       // lowest enabled level; past error: off
  };
  std::vector<Directive> directives_;
};

struct Options {
  LevelFilter filter;
  bool color = true;
  std::FILE* out = stdout;
};

// Installs the process-wide sink. Before this, events go to stdout at info, uncoloured.
void install(Options options);

// The options that the environment asks for (`TARQ_LOG`, `NO_COLOR`).
Options options_from_env();

// One rendered line, without the newline; `timestamp_us` is microseconds since the epoch.
std::string format_line(std::int64_t timestamp_us, Level level, std::string_view target,
                        std::string_view message, Fields fields, bool color);

// A named source of events ("tarq_agent::workflow::engine").
class Logger {
 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}

  bool enabled(Level level) const;
  void write(Level level, std::string_view message, Fields fields = {}) const;

  void trace(std::string_view message, Fields fields = {}) const {
    write(Level::trace, message, fields);
  }
  void debug(std::string_view message, Fields fields = {}) const {
    write(Level::debug, message, fields);
  }
  void info(std::string_view message, Fields fields = {}) const {
    write(Level::info, message, fields);
  }
  void warn(std::string_view message, Fields fields = {}) const {
    write(Level::warn, message, fields);
  }
  void error(std::string_view message, Fields fields = {}) const {
    write(Level::error, message, fields);
  }

  std::string_view target() const { return target_; }

 private:
  std::string_view target_;
};

}  // namespace tarq::log
