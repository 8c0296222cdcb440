/*
 * Checks how settings are read from TOML text, loaded from a file and written back. Most parsing
 * tests start from one complete document and remove or change a single line, so an error can be
 * traced to that line. The file tests work in a temporary folder and cover an absent file, paths
 * that can't be read or parsed, and a write followed by a load that has to give an equal `Config`.
 * The last test fixes the exact layout of the written text.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::settings {
namespace {

const std::string kFull = R"(relay_url = "https://relay.example.net"
local_port = 50000
unknown_top = 1

[auto_save]
enabled = true
folder = "/srv/in"

[[watch_folders]]
path = "/srv/out"
recipient_agent_id = "agent-2"
filter = "*.pdf"
colour = "blue"

[monitor]
grafana_webhook = "https://g.example/hook"
generic_webhook = "https://x.example/hook"
prometheus_enabled = true
)";

// Removes the first match only: "enabled = true" takes the line under [auto_save], not the tail of
// `prometheus_enabled = true` further down. If the line is absent, `erase` gets npos and throws
// std::out_of_range, so a mistyped line can't leave the text unchanged unnoticed.
std::string without_line(std::string text, const std::string& line) {
  const auto at = text.find(line + "\n");
  text.erase(at, line.size() + 1);
  return text;
}

// Changes the first match only; like `without_line`, it throws when `from` does not occur.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Gives "" when the text parses. No expected message is empty, so a case that is wrongly accepted
// fails its search.
std::string load_error(const std::string& text) {
  try {
    parse_config(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ConfigLoad, ReadsEveryKeyAndIgnoresUnknownOnes) {
  const Config config = parse_config(kFull);
  EXPECT_EQ(config.relay_url, "https://relay.example.net");
  EXPECT_EQ(config.local_port, 50000);
  EXPECT_EQ(config.auto_save, (AutoSave{true, "/srv/in"}));
  ASSERT_EQ(config.watch_folders.size(), 1u);
  EXPECT_EQ(config.watch_folders[0], (WatchFolder{"/srv/out", "agent-2", "*.pdf"}));
  EXPECT_EQ(config.monitor.grafana_webhook, "https://g.example/hook");
  EXPECT_TRUE(config.monitor.prometheus_enabled);
}

TEST(ConfigLoad, OptionalKeysMayBeAbsent) {
  // The cuts build on one another, so the three optional keys are absent together while their
  // tables and required keys stay.
  std::string text = without_line(kFull, R"(folder = "/srv/in")");
  text = without_line(text, R"(grafana_webhook = "https://g.example/hook")");
  text = without_line(text, R"(generic_webhook = "https://x.example/hook")");
  const Config config = parse_config(text);
  EXPECT_FALSE(config.auto_save.folder);
  EXPECT_FALSE(config.monitor.grafana_webhook);
  EXPECT_FALSE(config.monitor.generic_webhook);
}

TEST(ConfigLoad, RequiredKeysAndTypesAreEnforced) {
  // The first case cuts the text off at [monitor]. Removing just the header would hand the keys
  // below it to the [[watch_folders]] table above, as TOML gives a key to the last header before
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {without_line(kFull, "[monitor]").substr(0, kFull.find("[monitor]")),
       "missing field `monitor`"},
      {without_line(kFull, R"(relay_url = "https://relay.example.net")"),
       "missing field `relay_url`"},
      {without_line(kFull, "local_port = 50000"), "missing field `local_port`"},
      {without_line(kFull, "enabled = true"), "missing field `enabled`"},
      {without_line(kFull, "prometheus_enabled = true"), "missing field `prometheus_enabled`"},
      {without_line(kFull, R"(path = "/srv/out")"), "missing field `path`"},
      {without_line(kFull, R"(recipient_agent_id = "agent-2")"),
       "missing field `recipient_agent_id`"},
      {without_line(kFull, R"(filter = "*.pdf")"), "missing field `filter`"},
      {replaced(kFull, "[[watch_folders]]", "[[other]]"), "missing field `watch_folders`"},
      {replaced(kFull, "local_port = 50000", "local_port = 70000"),
       "invalid value: integer `70000`, expected u16 for key `local_port` at line 2"},
      {replaced(kFull, "local_port = 50000", "local_port = -1"), "invalid value: integer `-1`"},
      {replaced(kFull, "local_port = 50000", "local_port = \"80\""),
       "invalid type: string, expected u16 for key `local_port`"},
      {replaced(kFull, "enabled = true", "enabled = 1"),
       "invalid type: integer, expected a boolean"},
      {"relay_url = [", "TOML parse error at line 1"},
  };
  // 70000 is above 65535, the largest u16, and -1 is below 0, so both are reported as invalid
  // values; a quoted "80" is an invalid type. Messages are searched, not compared whole, because
  // many cases state just a part.
  for (const auto& [text, expected] : cases) {
    EXPECT_NE(load_error(text).find(expected), std::string::npos)
        << "expected: " << expected << "\ngot: " << load_error(text);
  }
}

TEST(ConfigFile, AbsentFileGivesDefaultsAndWritesNothing) {
  test::TempDir dir;
  const auto path = dir / "TARQ/agent.toml";
  const Config config = load_config_from(path);
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(config.local_port, 49820);
  EXPECT_FALSE(config.auto_save.enabled);
  // Loading must not create even the parent folder; that is left to `persist_config_to`.
  EXPECT_FALSE(std::filesystem::exists(dir / "TARQ"));
}

TEST(ConfigFile, UnreadableFileNamesThePath) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "agent.toml");  // a folder cannot be read as text
  try {
    load_config_from(dir / "agent.toml");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    // The front of the chain is the outermost context, which names the action and the path.
    EXPECT_EQ(e.chain().front(), "read " + (dir / "agent.toml").string());
  }
}

TEST(ConfigFile, ParseErrorsAndFilesThatAreNoDocumentNameThePath) {
  test::TempDir dir;
  const auto path = dir / "agent.toml";
  struct Case {
    std::function<void()> make;
    std::string context;
    std::string cause;
  };
  // The last case is one byte over the limit: 16 * 1024 * 1024 = 16777216, plus 1. A run of '#' is
  // a valid TOML comment, so size is the only reason to refuse it.
  const Case cases[] = {
      {[&] { test::write_text(path, "relay_url = [[["); }, "parse ", "TOML parse error"},
      // A pipe would block the read; Windows has none, and a folder is no regular file either.
      {[&] {
         if (!test::make_fifo(path))
           std::filesystem::create_directory(path);
       },
       "read ", "not a regular file"},
      {[&] { test::write_text(path, std::string(16 * 1024 * 1024 + 1, '#')); }, "read ",
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, be it a file, a pipe or an empty folder. On the first pass
    // nothing is there, and `remove` then just returns false.
    std::filesystem::remove(path);
    c.make();
    try {
      load_config_from(path);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "expected an error for " << c.cause;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain().front(), c.context + path.string());
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigFile, PersistCreatesTheFolderAndReloadsToTheSameConfig) {
  test::TempDir dir;
  const auto path = dir / "deep/TARQ/agent.toml";
  Config config = parse_config(kFull);
  // The backslash and the quotes have to be escaped on writing; put into a TOML string as they
  // are, they would not load back to the same path.
  config.watch_folders.push_back({"C:\\in \"q\"", "agent-3", "*"});
  persist_config_to(path, config);
  EXPECT_EQ(load_config_from(path), config);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(ConfigFile, WrittenFileHoldsOnlyKnownKeysInOrder) {
  test::TempDir dir;
  Config config;
  config.auto_save.enabled = true;
  persist_config_to(dir / "agent.toml", config);
  // An empty folder list is written as `watch_folders = []`, because the key is required on
  // loading. It stands before the first table header, since after [auto_save] it would belong to
  // that table. Unset optional keys such as `folder` get no line.
  EXPECT_EQ(test::read_text(dir / "agent.toml"),
            "relay_url = \"https://relay.tarq.example\"\n"
            "local_port = 49820\n"
            "watch_folders = []\n"
            "\n[auto_save]\n"
            "enabled = true\n"
            "\n[monitor]\n"
            "prometheus_enabled = false\n");
  EXPECT_EQ(load_config_from(dir / "agent.toml"), config);

  config.watch_folders.push_back({"/a", "b", "*.c"});
  config.monitor.generic_webhook = "https://x";
  const auto text = serialize_config(config);
  const auto order = {"relay_url",          "local_port",
                      "[auto_save]",        "enabled",
                      "[[watch_folders]]",  "path",
                      "recipient_agent_id", "filter",
                      "[monitor]",          "generic_webhook",
                      "prometheus_enabled"};
  // Each search starts where the previous match began, so a key that appears only earlier in the
  // text is not found.
  std::size_t last = 0;
  for (const std::string key : order) {
    const auto at = text.find(key, last);
    ASSERT_NE(at, std::string::npos) << key << " in\n" << text;
    last = at;
  }
  // The `[]` form has to give way to [[watch_folders]] once there is an entry, as TOML does not
  // allow both for one key.
  EXPECT_EQ(text.find("watch_folders = []"), std::string::npos);
  EXPECT_EQ(text.find("grafana_webhook"), std::string::npos);
}

}  // namespace
}  // namespace tarq::settings
