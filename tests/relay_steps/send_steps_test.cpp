#include "relay_steps/send_steps.hpp"

#include <gtest/gtest.h>

#include "relay_steps/relay_steps.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/relay_stand_in.hpp"
#include "support/run_step.hpp"
#include "support/temp_dir.hpp"
#include "workflow/workflow_config.hpp"

namespace tarq::relay_steps {
namespace {

using nlohmann::json;
using test::TempDir;
using workflow::steps::RunContext;

// gtest constructs a new fixture for each test, so uploads and context variables start empty and
// the first message id can be expected as `msg-1`.
class SendStepsTest : public ::testing::Test {
 protected:
  SendStepsTest() {
    // Only these two names are added. Tests use `nobody` for a recipient whose lookup has to fail,
    // so don't add an agent of that name.
    relay.add_agent("bob");
    relay.add_agent("carol");
    register_relay_steps(registry, relay.client(), "alice");
    test::write_text(dir / "a.txt", "first");
    test::write_text(dir / "b.txt", "second");
  }

  // Returns the exception's text, or "built" when the params are accepted, so one EXPECT_EQ form
  // covers both outcomes.
  std::string build_failure(std::string_view kind, const json& params) const {
    try {
      registry.build(kind, params);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "built";
  }
  // An entry needs nothing but `path`, and the file need not exist: `missing.txt` is never written
  // and serves as the unreadable one.
  json file(const std::string& name) const { return {{"path", (dir / name).string()}}; }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;
  test::RelayStandIn relay;
  // Declared after `relay`, so it is destroyed first, while the relay its steps were registered
  // with still exists.
  workflow::steps::StepRegistry registry;
  RunContext context{"wf", "run", {}};
};

TEST_F(SendStepsTest, KindsAndTheirParams) {
  EXPECT_TRUE(registry.contains("send"));
  EXPECT_TRUE(registry.contains("fan_out_send"));
  // fan_out_send reaches several agents, so only signed workflows may use it.
  EXPECT_TRUE(workflow::is_exec_capable("fan_out_send"));
  EXPECT_FALSE(workflow::is_exec_capable("send"));

  // The key is present here but its list is empty, which gives a message of its own; an absent key
  // is reported as a parse error below.
  EXPECT_EQ(build_failure("fan_out_send", {{"recipient_agent_ids", json::array()}}),
            "fan_out_send: recipient_agent_ids must be non-empty");
  EXPECT_EQ(build_failure("send", json::object()),
            "parse send params: missing field `recipient_agent_id`");
  EXPECT_EQ(build_failure("fan_out_send", json::object()),
            "parse fan_out_send params: missing field `recipient_agent_ids`");
  // Only the start of the message is compared: `rfind(text, 0)` can match at position 0 alone, so
  // a result of 0 means "begins with".
  EXPECT_EQ(build_failure("send", nullptr).rfind("parse send params: invalid type: null", 0), 0u);
  // An empty recipient is left for the relay to refuse.
  EXPECT_EQ(build_failure("send", {{"recipient_agent_id", ""}}), "built");
  // Params may also be an array of bare values. `files` and `sent` are the variable names that
  // `send` uses by default in the next test.
  EXPECT_EQ(build_failure("send", json::array({"files", "sent", "bob"})), "built");
}

TEST_F(SendStepsTest, SendRecordsEachFileAndSucceedsWhenOneArrives) {
  test::LogCapture log;
  context.vars["files"] = json::array({file("a.txt"), file("missing.txt")});
  // Neither variable is named, so the step reads `files` and writes `sent`.
  auto step = registry.build("send", {{"recipient_agent_id", "bob"}});

  const auto output = test::step_output(*step, context);

  // One of two files arrives: sent 1 + failed 1 = total 2. A single delivery is enough for the
  // step to succeed.
  EXPECT_EQ(
      output,
      (json{
          {"failed", 1}, {"output_var", "sent"}, {"recipient", "bob"}, {"sent", 1}, {"total", 2}}));
  const auto& sent = context.vars.at("sent");
  ASSERT_EQ(sent.size(), 2u);
  // Entries keep the input order. A delivered file carries `msg_id`, a failed one carries `error`
  // in its place.
  EXPECT_EQ(sent[0], (json{{"msg_id", "msg-1"}, {"ok", true}, {"path", path("a.txt")}}));
  EXPECT_EQ(sent[1], (json{{"error", "read " + path("missing.txt") + ": " +
                                         test::system_text(test::SystemFailure::kMissingFile)},
                           {"ok", false},
                           {"path", path("missing.txt")}}));
  EXPECT_EQ(relay.open(relay.uploads().at(0)), "first");
  const auto text = log.text();
  EXPECT_NE(text.find("send step starting input_var=files count=2 recipient=bob"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("send delivered msg_id=msg-1 path=" + path("a.txt") + " recipient=bob"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WARN"), std::string::npos);
  EXPECT_NE(text.find("send failed error="), std::string::npos) << text;
}

TEST_F(SendStepsTest, SendOfNothingDeliveredFailsWithTheListWritten) {
  context.vars["in"] = json::array({file("a.txt"), file("b.txt")});
  auto step = registry.build(
      "send", {{"input_var", "in"}, {"output_var", "out"}, {"recipient_agent_id", "nobody"}});

  // With 0 of 2 delivered the step fails, yet `out` is already written, so the reason for each
  // file can still be read from the context.
  EXPECT_EQ(test::step_failure(*step, context), "send: 0/2 files delivered to `nobody`");
  ASSERT_EQ(context.vars.at("out").size(), 2u);
  EXPECT_EQ(
      context.vars.at("out")[0]["error"].get<std::string>().rfind("lookup recipient nobody", 0),
      0u);
  // The lookup of the recipient fails before anything is uploaded, although both files are
  // readable.
  EXPECT_EQ(relay.upload_count(), 0u);
}

TEST_F(SendStepsTest, SendOfAnEmptyListSucceeds) {
  test::LogCapture log;
  context.vars["files"] = json::array();
  auto step = registry.build("send", {{"recipient_agent_id", "bob"}});

  // Zero deliveries are a failure only when there was something to deliver. With no files the step
  // succeeds and still writes an empty array to `sent`.
  EXPECT_EQ(test::step_output(*step, context)["total"], 0);
  EXPECT_EQ(context.vars.at("sent"), json::array());
  EXPECT_NE(log.text().find("send step starting input_var=files count=0"), std::string::npos);
}

TEST_F(SendStepsTest, MalformedListsStopTheStepsBeforeTheirVariable) {
  const json encrypted_entry = {{"encrypted_path", path("a.txt.pqc")}};
  // The two steps word the same fault differently (`is missing or not` against `missing or not`),
  // so the expected texts can't be shared between the kinds.
  const struct {
    std::string kind;
    json params;
    json files;  // null: no variable at all
    std::string error;
  } cases[] = {
      {"send",
       {{"recipient_agent_id", "bob"}},
       nullptr,
       "send: input_var `files` is missing or not an array"},
      {"send",
       {{"recipient_agent_id", "bob"}},
       json::object(),
       "send: input_var `files` is missing or not an array"},
      {"send",
       {{"recipient_agent_id", "bob"}},
       json::array({encrypted_entry}),
       "send: file entry missing `path`: " + encrypted_entry.dump()},
      {"fan_out_send",
       {{"recipient_agent_ids", {"bob"}}},
       nullptr,
       "fan_out_send: input_var `files` missing or not an array"},
      {"fan_out_send",
       {{"recipient_agent_ids", {"bob"}}},
       json::array({json::array({1})}),
       "fan_out_send: file entry missing `path`: [1]"},
  };
  for (const auto& c : cases) {
    // A new context for each case, so that a variable written in one case can't be mistaken for
    // the output of the next.
    RunContext run{"wf", "run", {}};
    if (!c.files.is_null())
      run.vars["files"] = c.files;
    auto step = registry.build(c.kind, c.params);
    EXPECT_EQ(test::step_failure(*step, run), c.error);
    // Unlike a run in which nothing was delivered, a malformed list leaves no output variable.
    // Both default names are checked because the table mixes the two kinds.
    EXPECT_FALSE(run.vars.contains("sent") || run.vars.contains("fanout")) << c.error;
  }
}

TEST_F(SendStepsTest, FanOutSendsEachFileToEachRecipientInOrder) {
  test::LogCapture log;
  context.vars["files"] = json::array({file("a.txt"), file("b.txt")});
  auto step = registry.build("fan_out_send", {{"recipient_agent_ids", {"bob", "nobody", "carol"}}});

  const auto output = test::step_output(*step, context);

  // 2 files x 3 recipients = 6 pairs. Both pairs with `nobody` fail, which leaves 4 delivered.
  EXPECT_EQ(output, (json{{"delivered", 4},
                          {"failed", 2},
                          {"files", 2},
                          {"output_var", "fanout"},
                          {"recipients", 3},
                          {"total", 6}}));
  const auto& entries = context.vars.at("fanout");
  ASSERT_EQ(entries.size(), 6u);
  // The file is the outer loop and the recipient the inner one, so the entry index is file * 3 +
  // recipient: entry 3 is `b.txt` for `bob`.
  const std::pair<std::string, std::string> order[] = {{"a.txt", "bob"},    {"a.txt", "nobody"},
                                                       {"a.txt", "carol"},  {"b.txt", "bob"},
                                                       {"b.txt", "nobody"}, {"b.txt", "carol"}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(entries[i]["path"], path(order[i].first));
    EXPECT_EQ(entries[i]["recipient"], order[i].second);
    EXPECT_EQ(entries[i]["ok"], order[i].second != "nobody");
  }
  EXPECT_EQ(
      entries[0],
      (json{{"msg_id", "msg-1"}, {"ok", true}, {"path", path("a.txt")}, {"recipient", "bob"}}));
  EXPECT_TRUE(entries[1].contains("error"));
  const auto uploads = relay.uploads();
  // Failed pairs upload nothing, so upload indexes differ from entry indexes. The four uploads are
  // a/bob, a/carol, b/bob and b/carol, which puts `carol` at 1 and the text of `b.txt` at 3.
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_EQ(uploads[1].fields.at("receiverId"), "carol");
  EXPECT_EQ(relay.open(uploads[3]), "second");
  EXPECT_EQ(log.text().find("send "), std::string::npos) << "fan_out_send logs nothing";
}

TEST_F(SendStepsTest, FanOutOfNothingDeliveredFails) {
  context.vars["files"] = json::array({file("missing.txt")});
  auto step = registry.build("fan_out_send", {{"recipient_agent_ids", {"bob", "carol"}}});

  EXPECT_EQ(test::step_failure(*step, context),
            "fan_out_send: 0/2 (file, recipient) pairs delivered");
  // One unreadable file gives an entry for each recipient, here 1 x 2 = 2, not a single entry for
  // the file.
  EXPECT_EQ(context.vars.at("fanout").size(), 2u);

  RunContext empty{"wf", "run", {{"files", json::array()}}};
  EXPECT_EQ(test::step_output(*step, empty)["total"], 0);
}

}  // namespace
}  // namespace tarq::relay_steps
