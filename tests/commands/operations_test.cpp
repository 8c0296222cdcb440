// Every operation's answers and refusals, as the relay receives them: each row is one
// command sent through the event channel, and its result is the body the loopback relay
// recorded. The rows run one after another on one agent, so later rows see what earlier
// ones changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "command_harness.hpp"
#include "platform/drive_roots.hpp"
#include "settings/config.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"

namespace tarq::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands for a member whose value the row does not fix (run ids, figures of the machine).
const json kAny = "<any>";

struct Row {
  std::string op;
  json args;
  // The output with exactly these members (kAny: any value), or null for a failure.
  json output;
  std::string error;  // for a failure: the exact error text
};

void expect_result(const json& posted, const Row& row, const std::string& where) {
  if (row.output.is_null()) {
    EXPECT_EQ(posted, (json{{"ok", false}, {"output", nullptr}, {"error", row.error}})) << where;
    return;
  }
  EXPECT_EQ(posted["ok"], true) << where;
  EXPECT_EQ(posted["error"], nullptr) << where;
  const auto& output = posted["output"];
  ASSERT_TRUE(output.is_object()) << where << ": " << posted;
  std::set<std::string> keys, expected_keys;
  for (const auto& [key, value] : output.items())
    keys.insert(key);
  for (const auto& [key, value] : row.output.items()) {
    expected_keys.insert(key);
    if (value != kAny && output.contains(key)) {
      EXPECT_EQ(output[key], value) << where << ": member " << key;
    }
  }
  EXPECT_EQ(keys, expected_keys) << where;
}

TEST(CommandOperationsTest, AnswersAndErrorTextsOfEveryOperation) {
  CommandHarness agent;
  test::LogCapture log;
  const fs::path listed = agent.dir / "listed";
  fs::create_directories(listed / "sub");
  fs::create_directories(listed / "Apps");
  fs::create_directories(listed / ".git");
  for (const char* name : {"b.txt", "a", ".env"})
    std::ofstream(listed / name) << "x";
  // Where names differ by case alone they are two files, and the upper case sorts first.
  const bool case_sensitive = !fs::exists(listed / "B.txt");
  if (case_sensitive)
    std::ofstream(listed / "B.txt") << "x";
  const bool linked = test::make_symlink(listed / "sub", listed / "link-to-sub", true);
  const std::string home = agent.profile_dir.string();
  const std::string missing = (agent.dir / "missing").string();
  const auto entry = [](std::string name, bool is_dir, const fs::path& path) {
    return json{{"name", name}, {"is_dir", is_dir}, {"full_path", path.string()}};
  };
  json listed_entries = {entry("Apps", true, listed / "Apps"), entry("sub", true, listed / "sub")};
  if (case_sensitive)
    listed_entries.push_back(entry("B.txt", false, listed / "B.txt"));
  listed_entries.push_back(entry("a", false, listed / "a"));
  listed_entries.push_back(entry("b.txt", false, listed / "b.txt"));
  if (linked)
    listed_entries.push_back(entry("link-to-sub", false, listed / "link-to-sub"));
  // The profile's folders, then each drive where the system has drive letters.
  json starting_entries = {entry("Home", true, agent.profile_dir),
                           entry("Desktop", true, agent.profile_dir / "Desktop"),
                           entry("Documents", true, agent.profile_dir / "Documents")};
  for (const char letter : platform::drive_letters()) {
    const std::string drive(1, letter);
    starting_entries.push_back(entry(drive + ": drive", true, drive + ":\\"));
  }
  const json starting_points = {{"path", ""}, {"parent", nullptr}, {"entries", starting_entries}};

  const std::vector<Row> rows = {
      {"ping", 42, {{"pong", true}, {"ts", 1'700'000'000'123}, {"echo", 42}}},
      {"ping",
       {{"nested", {1, 2}}},
       {{"pong", true}, {"ts", kAny}, {"echo", {{"nested", {1, 2}}}}}},
      {"foo", json::object(), nullptr, "no such op `foo`"},

      {"run_workflow", json::object(), nullptr, "run_workflow: `workflow_id` required (string)"},
      {"run_workflow",
       {{"workflow_id", 7}},
       nullptr,
       "run_workflow: `workflow_id` required (string)"},
      {"run_workflow", "rec", nullptr, "run_workflow: `workflow_id` required (string)"},
      {"run_workflow",
       {{"workflow_id", "rec"}, {"vars", {1, 2}}},
       nullptr,
       "run_workflow: `vars` must be an object"},
      {"run_workflow",
       {{"workflow_id", "nope"}},
       nullptr,
       "run workflow `nope`: unknown workflow `nope`"},
      {"run_workflow",
       {{"workflow_id", "rec"}, {"vars", {{"who", "relay"}, {"n", 2}}}},
       {{"workflow_id", "rec"},
        {"run_id", kAny},
        {"status", "completed"},
        {"completed_steps", 1},
        {"failed_step", nullptr}}},
      {"run_workflow",
       {{"workflow_id", "rec"}, {"vars", nullptr}},
       {{"workflow_id", "rec"},
        {"run_id", kAny},
        {"status", "completed"},
        {"completed_steps", 1},
        {"failed_step", nullptr}}},

      {"pause_workflow",
       {{"id", "rec"}},
       nullptr,
       "pause_workflow: `workflow_id` required (string)"},
      {"pause_workflow",
       {{"workflow_id", "rec"}},
       {{"workflow_id", "rec"}, {"paused", true}, {"newly_paused", true}}},
      {"pause_workflow",
       {{"workflow_id", "rec"}},
       {{"workflow_id", "rec"}, {"paused", true}, {"newly_paused", false}}},
      {"get_workflows",
       nullptr,
       {{"workflows",
         {{{"id", "rec"},
           {"name", "rec"},
           {"description", ""},
           {"step_count", 1},
           {"requires_signature", false},
           {"signed", false},
           {"paused", true}},
          {{"id", "slow"},
           {"name", "slow"},
           {"description", ""},
           {"step_count", 1},
           {"requires_signature", false},
           {"signed", false},
           {"paused", false}}}}}},
      {"resume_workflow", nullptr, nullptr, "resume_workflow: `workflow_id` required (string)"},
      {"resume_workflow",
       {{"workflow_id", "never-paused"}},
       {{"workflow_id", "never-paused"}, {"paused", false}, {"was_paused", false}}},
      {"resume_workflow",
       {{"workflow_id", "rec"}},
       {{"workflow_id", "rec"}, {"paused", false}, {"was_paused", true}}},

      {"get_config",
       nullptr,
       {{"relay_url", "https://relay.test"},
        {"local_port", 49820},
        {"auto_save", {{"enabled", false}, {"folder", nullptr}}},
        {"watch_folders", json::array()},
        {"monitor",
         {{"grafana_webhook", "https://grafana.test/hook"},
          {"generic_webhook", nullptr},
          {"prometheus_enabled", false}}}}},

      {"set_watch_folders", json::object(), nullptr,
       "set_watch_folders: `folders` (array) required"},
      {"set_watch_folders",
       {{"folders", {{"path", "/in"}}}},
       nullptr,
       "set_watch_folders: `folders` (array) required"},
      {"set_watch_folders",
       {{"folders", {{{"path", "/in"}, {"recipient_agent_id", "r1"}}, {{"path", "/out"}}}}},
       nullptr,
       "folder[1]: `recipient_agent_id` (string) required"},
      {"set_watch_folders",
       {{"folders", {{{"path", 5}, {"recipient_agent_id", "r1"}}}}},
       nullptr,
       "folder[0]: `path` (string) required"},
      {"set_watch_folders",
       {{"folders", json::array({"not an object"})}},
       nullptr,
       "folder[0]: `path` (string) required"},
      {"set_watch_folders",
       {{"folders",
         {{{"path", "/in"}, {"recipient_agent_id", "r1"}},
          {{"path", "/pdf"}, {"recipient_agent_id", "r2"}, {"filter", "*.pdf"}}}}},
       {{"ok", true},
        {"active", 2},
        {"folders",
         {{{"path", "/in"}, {"recipient_agent_id", "r1"}, {"filter", "*"}},
          {{"path", "/pdf"}, {"recipient_agent_id", "r2"}, {"filter", "*.pdf"}}}}}},

      {"set_auto_save", json::object(), nullptr, "set_auto_save: `enabled` (bool) required"},
      {"set_auto_save", {{"enabled", "yes"}}, nullptr, "set_auto_save: `enabled` (bool) required"},
      {"set_auto_save",
       {{"enabled", true}},
       nullptr,
       "set_auto_save: `folder` required when enabled=true"},
      {"set_auto_save",
       {{"enabled", true}, {"folder", nullptr}},
       nullptr,
       "set_auto_save: `folder` required when enabled=true"},
      {"set_auto_save",
       {{"enabled", true}, {"folder", ""}},
       nullptr,
       "set_auto_save: `folder` must be a string"},
      {"set_auto_save",
       {{"enabled", false}, {"folder", 3}},
       nullptr,
       "set_auto_save: `folder` must be a string"},
      {"set_auto_save",
       {{"enabled", false}},
       {{"ok", true}, {"enabled", false}, {"folder", nullptr}}},
      {"set_auto_save",
       {{"enabled", true}, {"folder", "/inbox"}},
       {{"ok", true}, {"enabled", true}, {"folder", "/inbox"}}},
      {"get_config",
       json::object(),
       {{"relay_url", "https://relay.test"},
        {"local_port", 49820},
        {"auto_save", {{"enabled", true}, {"folder", "/inbox"}}},
        {"watch_folders",
         {{{"path", "/in"}, {"recipient_agent_id", "r1"}, {"filter", "*"}},
          {{"path", "/pdf"}, {"recipient_agent_id", "r2"}, {"filter", "*.pdf"}}}},
        {"monitor",
         {{"grafana_webhook", "https://grafana.test/hook"},
          {"generic_webhook", nullptr},
          {"prometheus_enabled", false}}}}},

      {"list_directory",
       {{"path", listed.string()}},
       {{"path", listed.string()},
        {"parent", agent.dir.path().string()},
        {"entries", listed_entries}}},
      {"list_directory",
       {{"path", listed.string() + "/"}},
       {{"path", listed.string() + "/"}, {"parent", agent.dir.path().string()}, {"entries", kAny}}},
      {"list_directory", {{"path", "/"}}, {{"path", "/"}, {"parent", nullptr}, {"entries", kAny}}},
      {"list_directory",
       {{"path", missing}},
       nullptr,
       "read_dir " + missing + ": No such file or directory"},
      {"list_directory", nullptr, starting_points},
      {"list_directory", {{"path", ""}}, starting_points},
      {"list_directory", {{"path", 9}}, starting_points},

      {"get_status",
       nullptr,
       {{"agent_id", "agent-1"},
        {"version", "0.1.0"},
        {"ts", 1'700'000'000'123},
        {"os", kAny},
        {"cpu_percent", kAny},
        {"mem_used_mb", kAny},
        {"mem_total_mb", kAny},
        {"disk_free_mb", kAny},
        {"uptime_sec", kAny},
        {"workflow_count", 2},
        {"paused_ids", json::array()},
        {"recent_runs", kAny}}},
  };

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const std::string cmd_id = "c" + std::to_string(i);
    agent.run({ws::Command{cmd_id, row.op, row.args}});
    expect_result(agent.result_of(cmd_id), row, "row " + std::to_string(i) + " " + row.op);
  }
  const auto text = log.text();
  EXPECT_NE(text.find("command received cmd_id=c2 op=foo"), std::string::npos) << text;
  EXPECT_NE(text.find("command failed cmd_id=c2 op=foo dur_ms="), std::string::npos);
  EXPECT_NE(text.find("error=\"no such op `foo`\""), std::string::npos);
  EXPECT_NE(text.find("command ok cmd_id=c0 op=ping dur_ms="), std::string::npos);

  // The runs received their variables; the refused folder lists never reached the
  // supervisor, the accepted one did, and the file holds the last settings.
  const auto runs = agent.recorder->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].vars, (std::map<std::string, json>{{"who", "relay"}, {"n", 2}}));
  EXPECT_TRUE(runs[1].vars.empty());
  ASSERT_EQ(agent.replacements().size(), 1u);
  EXPECT_EQ(agent.replacements()[0].size(), 2u);
  const auto persisted = settings::load_config_from(agent.config_file);
  EXPECT_EQ(persisted.auto_save, (settings::AutoSave{true, "/inbox"}));
  EXPECT_EQ(persisted.watch_folders, agent.settings.config->value.watch_folders);
  EXPECT_EQ(agent.settings.auto_save->value, (settings::AutoSave{true, "/inbox"}));

  // The status lists the recent runs with the members of the run listing.
  const auto status = agent.result_of("c" + std::to_string(rows.size() - 1))["output"];
  ASSERT_EQ(status["recent_runs"].size(), 2u);
  for (const auto& run : status["recent_runs"]) {
    std::set<std::string> keys;
    for (const auto& [key, value] : run.items())
      keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"run_id", "workflow_id", "status", "started_at_ms",
                                           "finished_at_ms", "current_step", "reason"}));
    EXPECT_EQ(run["status"], "completed");
  }
  EXPECT_GT(status["mem_total_mb"].get<std::uint64_t>(), 0u);
  EXPECT_GE(status["mem_total_mb"], status["mem_used_mb"]);
}

TEST(CommandOperationsTest, StatusOfARunStoreThatCannotListFailsWithListRuns) {
  CommandHarness agent;
  test::SqliteFile(agent.dir / "runs.sqlite3").exec("DROP TABLE kv");
  agent.run({ws::Command{"status", "get_status", nullptr}});
  const auto result = agent.result_of("status");
  EXPECT_EQ(result["ok"], false) << result;
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("list_runs: ")) << result;
  EXPECT_NE(result["error"].get<std::string>().find("kv"), std::string::npos) << result;
}

}  // namespace
}  // namespace tarq::commands
