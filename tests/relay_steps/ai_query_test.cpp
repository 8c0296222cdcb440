/*
 * Runs the ai_query step against a local HTTP server and checks what it sends, what it stores and
 * how it fails. A test sets `reply`, builds a step through the registry and runs it on the
 * fixture's io_context; the server records the request and the step writes its answer into
 * `context.vars`. Parameters are checked when a step is built and the service's answer when it
 * runs, so there is one helper for each kind of failure.
 */
#include "relay_steps/ai_query.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "relay_steps/relay_steps.hpp"
#include "support/test_http_server.hpp"
#include "workflow/steps/registry.hpp"

namespace tarq::relay_steps {
namespace {

using nlohmann::json;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;
using workflow::steps::RunContext;
using workflow::steps::Step;
using workflow::steps::StepRegistry;
using workflow::steps::StepResult;

// The relay's AI service on a loopback server, answering every query with `reply`, and the
// step kinds registered as the agent registers them when it is online.
class AiQueryStepTest : public ::testing::Test {
 protected:
  // The handler reads `reply` anew for each request, so a test can set it after construction and
  // change it between runs.
  AiQueryStepTest()
      : server_([this](const ReceivedRequest&) { return reply; }),
        relay_(std::make_shared<const api::RelayClient>(server_.url(""), "token-1")) {
    register_relay_steps(registry_, relay_, "agent-7");
  }

  std::unique_ptr<Step> build(const json& params) { return registry_.build("ai_query", params); }

  // Turns the outcome into text, with "built" for success, so that accepted and refused parameters
  // fit in one table.
  std::string build_failure(const json& params) {
    try {
      build(params);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "built";
  }

  // Blocks until the step has finished; get() then returns its result or rethrows what it threw.
  StepResult run(Step& step) {
    auto future = boost::asio::co_spawn(io_, step.run(context), boost::asio::use_future);
    // An io_context that has run out of work stays stopped. Without the restart a second run()
    // would return at once and get() would wait forever.
    io_.restart();
    io_.run();
    return future.get();
  }

  std::string failure(Step& step) {
    try {
      run(step);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }

  ReceivedRequest only_request() {
    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    // The expectation above does not end the function, so an empty list has to be handled before
    // front() is called.
    return requests.empty() ? ReceivedRequest{} : requests.front();
  }

  Reply reply;
  RunContext context{"wf-1", "run-1", {}};
  boost::asio::io_context io_;  // outlives the client's pooled connections

 private:
  // The order matters: `relay_` is built from the server's URL, and `reply` is declared earlier so
  // that it outlives the server whose handler reads it.
  TestHttpServer server_;
  std::shared_ptr<const api::RelayClient> relay_;
  StepRegistry registry_;
};

TEST_F(AiQueryStepTest, SendsTheRenderedPromptsAndStoresTheAnswer) {
  reply.body = R"({"ok":true,"text":"{\"n\":1}","value":{"n":1},"model":"m1-2025","mode":"json",)"
               R"("usage":{"tokens":9}})";
  context.vars = {{"trigger.filename", "a.csv"}, {"role", "terse"}, {"last", 4}};
  // Placeholders work with or without inner spaces. No variable is called `who`, so that one must
  // reach the service unchanged.
  auto step = build({{"prompt", "Summarise {{ trigger.filename }} for {{who}}"},
                     {"system", "You are {{ role }} ({{last}})"},
                     {"mode", "json"},
                     {"model", "m1"},
                     {"max_tokens", 200},
                     {"output_var", "summary"}});

  const auto result = run(*step);

  const auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ai/query");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer token-1");
  // Compared as text, so the order of the keys counts too. `output_var` is absent because it
  // concerns only where the answer is stored.
  EXPECT_EQ(request.body,
            R"js({"prompt":"Summarise a.csv for {{who}}","system":"You are terse (4)",)js"
            R"js("mode":"json","model":"m1","max_tokens":200})js");
  // The model is the one the service named, "m1-2025", not the requested "m1", and the reply's
  // `usage` is left out.
  EXPECT_EQ(std::get<json>(result), json({{"mode", "json"},
                                          {"model", "m1-2025"},
                                          {"output_var", "summary"},
                                          {"text", "{\"n\":1}"},
                                          {"value", {{"n", 1}}}}));
  // The parsed value goes under the chosen name and the raw text under the same name with `_text`
  // added.
  EXPECT_EQ(context.vars.at("summary"), json({{"n", 1}}));
  EXPECT_EQ(context.vars.at("summary_text"), "{\"n\":1}");
}

TEST_F(AiQueryStepTest, DefaultsAskForTextAndWriteTheAiResponseVariables) {
  reply.body = R"({"ok":true,"text":"yes","value":true,"model":"m","mode":"boolean"})";
  auto step = build({{"prompt", "Is it {{ nothing }}?"}});

  run(*step);

  // Optional parameters that were not given are left out of the body instead of being sent as
  // null; only `mode` gets a default.
  EXPECT_EQ(only_request().body, R"({"prompt":"Is it {{ nothing }}?","mode":"text"})");
  // The value keeps its JSON type: a boolean is stored, not the text "yes".
  EXPECT_EQ(context.vars.at("ai_response"), true);
  EXPECT_EQ(context.vars.at("ai_response_text"), "yes");
}

TEST_F(AiQueryStepTest, AFailedAnswerOrCallFailsTheStepAndStoresNothing) {
  const struct {
    Reply reply;
    std::string failure_start;
    std::string failure_end;
  } cases[] = {
      {{200, {}, R"({"ok":false,"text":"quota used up","value":null,"model":"m","mode":"text"})"},
       "ai_query (mode=text): the AI service answered ok=false: quota used up",
       "quota used up"},
      {{503, {}, "busy"}, "ai_query (mode=text): ai_query failed: 503", "busy"},
      {{200, {}, R"({"ok":true})"}, "ai_query (mode=text): parse ai_query response", ""},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    // Cleared first, so anything found after the run must have been stored by this failed step.
    context.vars.clear();
    auto step = build({{"prompt", "hello"}});
    const std::string text = failure(*step);
    // Start and end are checked apart, which leaves room for wording in between that the table
    // does not fix.
    EXPECT_EQ(text.rfind(c.failure_start, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(c.failure_end)) << text;
    EXPECT_TRUE(context.vars.empty()) << text;
  }
}

// Covers the order of the checks as well: with a blank prompt and a bad mode, the prompt is
// reported. Modes are case-sensitive, so "JSON" is refused. 4294967296 is one more than an
// unsigned 32-bit integer can hold. The last case shows that an array of values is accepted in
// place of an object.
TEST_F(AiQueryStepTest, RefusesParamsItCannotUse) {
  const struct {
    json params;
    std::string failure;
  } cases[] = {
      {{{"prompt", " \t\n"}}, "ai_query: `prompt` is required and must be non-empty"},
      {{{"prompt", "   "}, {"mode", "nonsense"}},
       "ai_query: `prompt` is required and must be non-empty"},
      {{{"prompt", "p"}, {"mode", "JSON"}},
       "ai_query: `mode` must be one of text|boolean|json (got `JSON`)"},
      {{{"mode", "text"}}, "parse ai_query params: missing field `prompt`"},
      {{{"prompt", "p"}, {"max_tokens", 4294967296}},
       "parse ai_query params: invalid value: integer `4294967296`, expected u32"},
      {nullptr, "parse ai_query params: invalid type: null, expected struct AiQueryParams"},
      {json::array({"p", nullptr, "boolean"}), "built"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_failure(c.params), c.failure) << c.params.dump();
}

TEST(RelayStepRegistration, AddsTheRelayKindsOnlyWhenCalled) {
  auto registry = workflow::steps::new_step_registry();
  EXPECT_FALSE(registry.contains("ai_query"));
  // Only the registration is tested and no step is run, so no server has to listen at this
  // address.
  register_relay_steps(
      registry, std::make_shared<const api::RelayClient>("http://127.0.0.1:9", "t"), "agent-7");
  EXPECT_TRUE(registry.contains("ai_query"));
  EXPECT_TRUE(registry.contains("notify"));
}

}  // namespace
}  // namespace tarq::relay_steps
