/*
 * Runs the real relay and two agents as separate processes and follows files, signed workflows and
 * commands between them. Each test starts with both agents online and each watching a folder for
 * the other, so dropping a file is enough to start a transfer. Progress is read from outside,
 * through the agents' logs, the relay's admin interface and the agents' metrics, by polling until
 * an expected sign appears. Steps that depend on a restart or a trigger first wait for that sign,
 * because acting earlier would race with the process under test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/agent_stand.hpp"
#include "support/exposition_check.hpp"
#include "support/host_platform.hpp"
#include "support/http_probe.hpp"
#include "support/relay_device.hpp"
#include "support/temp_dir.hpp"

namespace tarq::test {
namespace {

// A relay and two linked agents, each sending what lands in its watch folder to the other
// and saving what arrives, both serving their figures for monitoring.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::data_folder_follows_environment())
      GTEST_SKIP() << test::kFixedDataFolder;
    // The relay comes first because both agents are given its URL when they are constructed. All
    // three keep their files in separate folders under one temporary root.
    relay_ = std::make_unique<RelayProcess>(root_ / "relay");
    const AgentOptions monitored{.prometheus_enabled = true};
    a_ = std::make_unique<AgentProcess>(root_ / "a", relay_->url(), monitored);
    b_ = std::make_unique<AgentProcess>(root_ / "b", relay_->url(), monitored);
    a_->start();
    b_->start();
    // Both agents have to be online before the watch folders are set, since those are sent to them
    // as commands through the relay.
    ASSERT_TRUE(wait_online(*relay_, *a_)) << a_->log();
    ASSERT_TRUE(wait_online(*relay_, *b_)) << b_->log();
    watch(*a_, *b_);
    watch(*b_, *a_);
  }

  void watch(AgentProcess& from, const AgentProcess& to) {
    const auto folders = nlohmann::json::array(
        {{{"path", from.watch_dir().string()}, {"recipient_agent_id", to.agent_id()}}});
    // The folder list goes out as a command by way of the relay, so this also needs the agent to
    // be connected.
    const auto result =
        relay_->command(from.agent_id(), "set_watch_folders", {{"folders", folders}});
    // An answer without an "ok" field counts as a failure because the default is false.
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
  }

  // Drops a file into `from`'s watch folder and waits until `to` has saved it.
  void expect_delivered(AgentProcess& from, AgentProcess& to, const std::string& name,
                        std::uint64_t size, std::uint32_t seed) {
    const auto sent = from.watch_dir() / name;
    write_random_file(sent, size, seed);
    // The log is read afresh on every attempt. Each "auto-saved" entry is cut out up to its line
    // end and must itself contain the name, so a mention of the file on some other line does not
    // count. On an unfinished last line the search finds no line end, and substr then takes all
    // that is left.
    const auto saved_line = [&] {
      const auto log = to.log();
      for (auto at = log.find("auto-saved"); at != std::string::npos;
           at = log.find("auto-saved", at + 1)) {
        const auto line = log.substr(at, log.find('\n', at) - at);
        if (line.find(name) != std::string::npos)
          return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually(saved_line, {&from.process(), &to.process()}))
        << "sender:\n"
        << from.log() << "\nreceiver:\n"
        << to.log();
    // The hashes are compared only after the receiver has logged the save, so a file still being
    // written is not mistaken for a damaged one.
    EXPECT_EQ(file_sha256(to.save_dir() / name), file_sha256(sent));
  }

  // Signs `document` with agent A's key and assigns it to `agent` on the relay.
  void assign_signed_workflow(const AgentProcess& agent, const nlohmann::json& document) {
    // The document's id doubles as the file name and as the workflow id on the relay, so it has to
    // be usable as both.
    const auto id = document["id"].get<std::string>();
    write_text(root_ / (id + ".json"), document.dump());
    // The agent's own binary does the signing. Running it in agent A's environment is what makes
    // it use A's key.
    const auto signing = run_child({agent_binary(), "sign", (root_ / (id + ".json")).string(),
                                    "--out", (root_ / (id + ".signed.json")).string()},
                                   a_->environment());
    ASSERT_EQ(signing.status, 0) << signing.err;
    const auto config = nlohmann::json::parse(read_text(root_ / (id + ".signed.json")));
    ASSERT_EQ(
        relay_
            ->admin("POST", "/admin/workflows",
                    nlohmann::json{
                        {"agentId", agent.agent_id()}, {"workflowId", id}, {"config", config}})
            .status,
        200u);
  }

  // Members are destroyed in reverse order, so both agents and then the relay go before the folder
  // they work in is removed. Keep the root first.
  TempDir root_;
  std::unique_ptr<RelayProcess> relay_;
  std::unique_ptr<AgentProcess> a_;
  std::unique_ptr<AgentProcess> b_;
};

TEST_F(EndToEnd, BothAgentsLinkAndFilesTravelEachWay) {
  EXPECT_NE(a_->agent_id(), b_->agent_id());
  // A set makes the comparison independent of the order in which the relay lists its agents.
  std::set<std::string> listed;
  for (const auto& row : json_of(relay_->admin("GET", "/admin/agents")))
    listed.insert(row["agentId"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{a_->agent_id(), b_->agent_id()}));

  // The sizes are chosen apart: 3 * 1024 * 1024 + 17 = 3145745 bytes is no round number, and the
  // other direction carries a single byte.
  expect_delivered(*a_, *b_, "to-b.bin", 3 * 1024 * 1024 + 17, 1);
  expect_delivered(*b_, *a_, "to-a.bin", 1, 2);
  // A second link is never needed: a restarted agent keeps its identity.
  const auto id = a_->agent_id();
  EXPECT_EQ(a_->stop(), 0);
  a_->start();
  // The first and the last match coincide while the log holds one such message. A second link
  // would add a later one and set them apart.
  EXPECT_EQ(a_->log().find("device linked"), a_->log().rfind("device linked"));
  ASSERT_TRUE(wait_online(*relay_, *a_)) << a_->log();
  expect_delivered(*b_, *a_, "again.bin", 4096, 3);
  // The name of this agent on the relay must be the one from before the restart.
  EXPECT_EQ(a_->agent_id(), id);
}

// The envelope is corrupted on the relay while the receiver is away; when it comes back it
// refuses the bytes, saves nothing and tells the relay why.
TEST_F(EndToEnd, ATamperedEnvelopeIsRefusedAndReported) {
  // With the receiver stopped, the envelope stays on the relay unfetched, which leaves time to
  // alter it.
  EXPECT_EQ(b_->stop(), 0);
  write_random_file(a_->watch_dir() / "tampered.bin", 256 * 1024, 4);
  std::string msg_id;
  // Besides answering whether the message is there, this stores its id, which is needed to find
  // the file and to recognise the report later.
  const auto stored = [&] {
    for (const auto& row : json_of(relay_->admin("GET", "/admin/messages"))) {
      if (row.value("receiverId", "") == b_->agent_id())
        msg_id = row["msgId"].get<std::string>();
    }
    return !msg_id.empty();
  };
  ASSERT_TRUE(eventually(stored, {&a_->process(), &relay_->process()}))
      << relay_->admin("GET", "/admin/messages").body << "\n"
      << a_->log();
  // The relay keeps an envelope under its message id, so the path can be put together from the id
  // alone.
  const auto envelope = root_ / "relay/messages" / (msg_id + ".pqc");
  {
    // Opening for both reading and writing keeps the existing content; writing alone would empty
    // the file. The surrounding block closes the stream, and so flushes it, before the receiver
    // starts.
    std::fstream file(envelope, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file) << envelope;
    const auto middle = static_cast<std::streamoff>(std::filesystem::file_size(envelope) / 2);
    file.seekg(middle);
    // XOR with a value other than zero always changes the byte, and the file keeps its length, so
    // only the content can give the change away.
    const char byte = static_cast<char>(file.get() ^ 0x5a);
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing. Without this the changed byte could not be put back in its own place.
    file.seekp(middle);
    file.put(byte);
  }

  b_->start();
  const auto reported = [&] {
    for (const auto& row : json_of(relay_->admin("GET", "/admin/reports"))) {
      // The report body is searched as text, so its layout does not matter. Requiring the message
      // id as well ties the report to the altered envelope and not to some other failure.
      if (row.value("agentId", "") == b_->agent_id() &&
          row["body"].dump().find("auto_save_failed") != std::string::npos &&
          row["body"].dump().find(msg_id) != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(reported, {&b_->process(), &relay_->process()})) << b_->log();
  // The report and the log entry may appear in either order, so the log is waited for on its own.
  const auto logged = [&] { return b_->log().find("auto-save failed") != std::string::npos; };
  EXPECT_TRUE(eventually(logged, {&b_->process()})) << b_->log();
  // Nothing at all is left in the save folder, not even a partial file.
  EXPECT_TRUE(!std::filesystem::exists(b_->save_dir()) ||
              std::filesystem::is_empty(b_->save_dir()));
  // The next honest transfer still arrives.
  expect_delivered(*a_, *b_, "honest.bin", 1000, 5);
}

TEST_F(EndToEnd, AgentsReconnectAfterARelayRestartAndTheNextTransferArrives) {
  expect_delivered(*a_, *b_, "before.bin", 10000, 6);
  // The agents hold the URL they were constructed with, so the new relay has to listen on the same
  // port. The number is taken before the old process object is replaced.
  const auto port = relay_->port();
  EXPECT_EQ(relay_->stop(), 0);
  // Both agents must have noticed the loss first. That way being online again further down is a
  // real reconnection.
  ASSERT_TRUE(eventually(
      [&] {
        return a_->log().find("ws disconnected") != std::string::npos &&
               b_->log().find("ws disconnected") != std::string::npos;
      },
      {&a_->process(), &b_->process()}));
  // The new process is launched before the assignment destroys the old object, which works because
  // the old relay has already been stopped and its port is free. The same folder brings back the
  // agents and their tokens.
  relay_ = std::make_unique<RelayProcess>(root_ / "relay", port);
  ASSERT_TRUE(wait_online(*relay_, *a_)) << a_->log();
  ASSERT_TRUE(wait_online(*relay_, *b_)) << b_->log();
  expect_delivered(*a_, *b_, "after.bin", 20000, 7);
  expect_delivered(*b_, *a_, "reply.bin", 30000, 8);
}

// A workflow signed with agent A's key is assigned to agent B on the relay; B fetches it and
// runs it on command, and refuses a copy changed after signing.
TEST_F(EndToEnd, ASignedWorkflowFetchedFromTheRelayRunsOnCommand) {
  const auto source = root_ / "report.txt";
  write_text(source, "quarterly figures\n");
  // The folder is not created here. The trailing slash added to it below marks the destination as
  // a folder, and the result is expected inside it under the source's own name.
  const auto archive = root_ / "archive";
  const nlohmann::json document = {
      {"id", "archive-report"},
      {"name", "Archive the report"},
      {"triggers", {{{"type", "manual"}}}},
      {"steps",
       {{{"id", 1},
         {"type", "archive"},
         {"params", {{"source", source.string()}, {"destination", archive.string() + "/"}}}}}}};
  write_text(root_ / "workflow.json", document.dump());
  const auto signing = run_child({agent_binary(), "sign", (root_ / "workflow.json").string(),
                                  "--out", (root_ / "signed.json").string()},
                                 a_->environment());
  ASSERT_EQ(signing.status, 0) << signing.err;
  const auto signed_document = nlohmann::json::parse(read_text(root_ / "signed.json"));
  // The copy keeps the signature made over the original, while its id and name change. It stays
  // well-formed JSON, so what is wrong with it is the signature alone.
  auto altered = signed_document;
  altered["id"] = "altered-report";
  altered["name"] = "Archive something else";

  // The relay accepts both with 200, including the altered one. Checking the signature is left to
  // the agent that runs the workflow.
  for (const auto& [id, config] :
       {std::pair{"archive-report", signed_document}, std::pair{"altered-report", altered}}) {
    ASSERT_EQ(relay_
                  ->admin("POST", "/admin/workflows",
                          nlohmann::json{
                              {"agentId", b_->agent_id()}, {"workflowId", id}, {"config", config}})
                  .status,
              200u);
  }
  // The agent fetches its workflows as it boots.
  EXPECT_EQ(b_->stop(), 0);
  b_->start();
  ASSERT_TRUE(wait_online(*relay_, *b_)) << b_->log();

  const auto ran =
      relay_->command(b_->agent_id(), "run_workflow", {{"workflow_id", "archive-report"}});
  ASSERT_TRUE(ran.value("ok", false)) << ran.dump() << "\n" << b_->log();
  // "ok" tells that the command was carried out, while the status inside the output tells how the
  // workflow itself ended.
  EXPECT_EQ(ran["output"]["status"], "completed") << ran.dump();
  EXPECT_EQ(read_text(archive / "report.txt"), "quarterly figures\n");

  const auto refused =
      relay_->command(b_->agent_id(), "run_workflow", {{"workflow_id", "altered-report"}});
  // The default is true here, so an answer without the field fails the test instead of passing for
  // a refusal.
  EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
  // The reason is checked too, because a workflow that had never reached the agent would be
  // refused as well.
  EXPECT_NE(refused.value("error", "").find("signature failed verification"), std::string::npos)
      << refused.dump();
}

// What an agent's /metrics says now, read strictly.
Exposition scrape(AgentProcess& agent) {
  const auto port = agent.local_api_port();
  const auto response = http_exchange(port, http_request("GET", "/metrics", port));
  EXPECT_EQ(response.status, 200) << response.body;
  auto exposition = parse_exposition(response.body);
  EXPECT_TRUE(exposition.faults.empty()) << ::testing::PrintToString(exposition.faults) << "\n"
                                         << response.body;
  return exposition;
}

// How far one series moved between two scrapes; a series missing from either is a fault.
double moved(const Exposition& before, const Exposition& after, const std::string& name,
             const std::map<std::string, std::string>& labels = {}) {
  const auto* first = before.find(name, labels);
  const auto* last = after.find(name, labels);
  EXPECT_TRUE(first != nullptr && last != nullptr)
      << name << ::testing::PrintToString(labels) << " is not in both scrapes";
  return first != nullptr && last != nullptr ? last->value - first->value : -1;
}

// The counters that a transfer, relay commands and a triggered workflow run must move, read
// from both agents' /metrics around them.
TEST_F(EndToEnd, CountersMoveAfterATransferACommandAndARun) {
  const auto source = root_ / "ledger.txt";
  write_text(source, "ledger\n");
  const auto trigger_dir = root_ / "drop";
  const auto archive = root_ / "archive";
  // Signed with A's key but assigned to B, so B has to accept a signature that another agent made.
  assign_signed_workflow(
      *b_,
      {{"id", "archive-on-drop"},
       {"name", "Archive the ledger when a file is dropped"},
       {"triggers", {{{"type", "file_watch"}, {"path", trigger_dir.string()}}}},
       {"steps",
        {{{"id", 1},
          {"type", "archive"},
          {"params", {{"source", source.string()}, {"destination", archive.string() + "/"}}}}}}});
  // The agent fetches its workflows as it boots; its figures start from there.
  EXPECT_EQ(b_->stop(), 0);
  b_->start();
  ASSERT_TRUE(wait_online(*relay_, *b_)) << b_->log();
  // The trigger must be watching before the baseline is read and the file dropped. A file that
  // arrived earlier might not count as new.
  ASSERT_TRUE(
      eventually([&] { return b_->log().find("file-watch trigger online") != std::string::npos; },
                 {&b_->process()}))
      << b_->log();

  // The baselines are taken after B's restart, so the differences below do not span a process
  // whose counters began anew.
  const auto a_before = scrape(*a_);
  const auto b_before = scrape(*b_);

  // 200 * 1024 + 3 = 204803 bytes. The byte counters must move by exactly this, so they count the
  // file's own size and not that of its envelope.
  constexpr std::uint64_t kSize = 200 * 1024 + 3;
  expect_delivered(*a_, *b_, "counted.bin", kSize, 9);
  EXPECT_TRUE(relay_->command(b_->agent_id(), "get_status").value("ok", false));
  // The folder does not exist, so the command reaches the agent and fails there. That is what
  // moves the "failed" outcome counter.
  const auto refused = relay_->command(b_->agent_id(), "list_directory",
                                       {{"path", (root_ / "no-such-folder").string()}});
  EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
  write_text(trigger_dir / "go.txt", "go\n");
  // The file is only dropped above; the agent notices it in its own time, so the second scrape
  // waits for the log to say that the trigger fired.
  ASSERT_TRUE(
      eventually([&] { return b_->log().find("file-watch trigger fired") != std::string::npos; },
                 {&b_->process()}))
      << b_->log();

  const auto a_after = scrape(*a_);
  const auto b_after = scrape(*b_);
  EXPECT_EQ(moved(a_before, a_after, "tarq_agent_files_sent_total"), 1);
  EXPECT_EQ(moved(a_before, a_after, "tarq_agent_transfer_sent_bytes_total"), kSize);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_files_received_total"), 1);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_transfer_received_bytes_total"), kSize);
  // Expecting 0 still requires the series to be in both scrapes, so both directions must be
  // exported even though nothing has failed.
  for (const auto* direction : {"send", "receive"}) {
    EXPECT_EQ(moved(a_before, a_after, "tarq_agent_files_failed_total", {{"direction", direction}}),
              0);
    EXPECT_EQ(moved(b_before, b_after, "tarq_agent_files_failed_total", {{"direction", direction}}),
              0);
  }
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_commands_total",
                  {{"op", "get_status"}, {"outcome", "ok"}}),
            1);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_commands_total",
                  {{"op", "list_directory"}, {"outcome", "failed"}}),
            1);
  // The failed command must be counted under its own outcome only and not as a success too.
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_commands_total",
                  {{"op", "list_directory"}, {"outcome", "ok"}}),
            0);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_trigger_firings_total", {{"kind", "file_watch"}}),
            1);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_workflow_runs_total", {{"status", "completed"}}),
            1);
  // The workflow has a single step that succeeds at its first try, so one run makes one attempt.
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_step_attempts_total", {{"outcome", "succeeded"}}),
            1);
  EXPECT_EQ(moved(b_before, b_after, "tarq_agent_step_attempts_total", {{"outcome", "failed"}}), 0);
  // The counters alone could move without any work being done, so the archived file is read as
  // well.
  EXPECT_EQ(read_text(archive / "ledger.txt"), "ledger\n");
}

}  // namespace
}  // namespace tarq::test
