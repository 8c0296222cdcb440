/*
 * Runs the real agent binary as a child process against a temporary data folder and checks one
 * whole boot from outside. The folder is filled before the child starts, the test waits for the
 * running message, interrupts the child, and then judges exit status, log output and the files
 * left on disk.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/link_relay.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::boot {
namespace {

TEST(AgentCatalogue, BootLoadsTheWorkflowsAndOpensTheRunStore) {
  if (!test::data_folder_follows_environment())
    GTEST_SKIP() << test::kFixedDataFolder;
  test::TempDir home;
  test::store_linked_identity(home / "TARQ");
  test::write_text(home / "TARQ/workflows/a.json",
                   R"({"id":"a","name":"A","steps":[{"id":1,"type":"notify"}]})");
  // A lone brace is cut-off JSON, so this file yields the parse warning while the boot goes on. It
  // is also why two files give loaded=1 below.
  test::write_text(home / "TARQ/workflows/broken.json", "{");
  test::ChildProcess agent(
      {test::agent_binary(), "run"},
      {{"XDG_DATA_HOME", home.path().string()}, {"NO_COLOR", "1"}, {"TARQ_LOG", std::nullopt}});
  ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
  // Sent after the running message has been seen, so the interrupt meets a booted agent and status
  // 0 stands for an orderly stop.
  agent.send_signal(SIGINT);
  const auto result = agent.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("workflow file parse failed"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("workflow catalogue loaded and triggers started loaded=1 cron_jobs=0 "
                            "file_watchers=0 incoming=0 startup=0 webhook_in=0 manual=0 dir=" +
                            (home / "TARQ/workflows").string()),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(std::filesystem::exists(home / "TARQ/workflow-runs.sqlite3"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "TARQ/workflows-cache"));
}

}  // namespace
}  // namespace tarq::workflow::boot
