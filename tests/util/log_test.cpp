/*
 * Checks which log events a level directive string lets through, and how one event is laid out as
 * a line of text. The filter is built from the raw environment value and asked about a target and
 * a level. The line formatter gets its time and colour choice as arguments, so its output can be
 * compared literally.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

namespace tarq::log {
namespace {

TEST(LevelFilter, Directives) {
  struct Case {
    // A null pointer stands for an unset variable and is kept apart from an empty string; both
    // give the info level.
    const char* env;
    const char* target;
    Level level;
    bool enabled;
  };
  // A bare level sets the default, `target=level` overrides it for that target and its `::`
  // children. So `tarq_agent::commands` covers `tarq_agent::commands::inner` but not
  // `tarq_agent::commandsx`. Without a bare level the default stays info, `off` silences even
  // errors, and level names ignore case.
  const Case cases[] = {
      {nullptr, "tarq_agent::main", Level::info, true},
      {nullptr, "tarq_agent::main", Level::debug, false},
      {"debug", "tarq_agent::heartbeat", Level::debug, true},
      {"nonsense", "tarq_agent::main", Level::debug, false},  // invalid → info
      {"nonsense", "tarq_agent::main", Level::info, true},
      {"", "tarq_agent::main", Level::info, true},
      {"warn", "tarq_agent::main", Level::info, false},
      {"warn,tarq_agent::commands=debug", "tarq_agent::commands", Level::debug, true},
      {"warn,tarq_agent::commands=debug", "tarq_agent::commands::inner", Level::debug, true},
      {"warn,tarq_agent::commands=debug", "tarq_agent::commandsx", Level::debug, false},
      {"warn,tarq_agent::commands=debug", "tarq_agent::main", Level::info, false},
      {"tarq_agent::commands=debug", "tarq_agent::main", Level::info, true},
      {"tarq_agent=off", "tarq_agent::main", Level::error, false},
      {"info,tarq_agent::main=bogus", "tarq_agent::main", Level::debug, false},
      {"TRACE", "x", Level::trace, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelFilter::from_env_value(c.env).enabled(c.target, c.level), c.enabled)
        << (c.env ? c.env : "(unset)") << " " << c.target;
  }
}

TEST(LogLine, LayoutAndFieldQuoting) {
  // The time is in microseconds since the Unix epoch: 1700000000 seconds give 22:13:20 and the
  // remaining 123456 become the fraction. `WARN` is padded to five characters, hence two spaces
  // before it. A value is quoted when it is empty or holds a space, a quote, an equals sign or a
  // newline; quotes and newlines inside are escaped.
  const auto line = format_line(1'700'000'000'123'456, Level::warn, "tarq_agent::x", "hello there",
                                {{"plain", "abc"},
                                 {"spaced", "a b"},
                                 {"quoted", "say \"hi\""},
                                 {"eq", "a=b"},
                                 {"empty", ""},
                                 {"newline", "a\nb"},
                                 {"n", 42},
                                 {"neg", -3},
                                 {"flag", true}},
                                false);
  EXPECT_EQ(line,
            "2023-11-14T22:13:20.123456Z  WARN tarq_agent::x: hello there plain=abc "
            "spaced=\"a b\" quoted=\"say \\\"hi\\\"\" eq=\"a=b\" empty=\"\" newline=\"a\\nb\" "
            "n=42 neg=-3 flag=true");
}

TEST(LogLine, ColourOnlyWhenAsked) {
  const auto plain = format_line(0, Level::info, "t", "m", {{"k", "v"}}, false);
  const auto coloured = format_line(0, Level::info, "t", "m", {{"k", "v"}}, true);
  // The escape byte starts each colour sequence, so its absence rules out colour anywhere in the
  // line.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[32m"), std::string::npos);
}

}  // namespace
}  // namespace tarq::log
