/*
 * Sends requests from http_request and webhook_out steps to a local server and checks three sides:
 * what the server received, what the step returned and what it stored in the RunContext. The
 * server picks its reply by the request's path, so the URL in a step's params decides which case
 * is tested. Steps are driven one at a time on a shared io_context. The last test builds its steps
 * through the registry instead, to see whether requests pass through a proxy.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "base/error.hpp"
#include "support/test_http_server.hpp"
#include "support/test_proxy.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/registry.hpp"

namespace tarq::workflow::steps {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;

// One runtime for the whole test program, so that it outlives every step's pooled
// connections.
StepResult run(Step& step, RunContext& context) {
  static boost::asio::io_context runtime;
  // An io_context that has run out of work stays stopped. Without the restart, the second call's
  // run() would return at once and the future would never become ready.
  runtime.restart();
  auto future = boost::asio::co_spawn(runtime, step.run(context), boost::asio::use_future);
  runtime.run();
  // get() rethrows whatever the coroutine threw, which is how a step's failure reaches the caller.
  return future.get();
}

// Takes a step that is already built, so errors in the params are not caught here but in
// build_failure.
std::string failure(Step& step, RunContext& context) {
  try {
    run(step, context);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The builder is a parameter because each kind of step has its own build function.
template <class Build>
std::string build_failure(Build build, const json& params) {
  try {
    build(params);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Answers with the status, body and headers that the request's path asks for.
Reply answer(const ReceivedRequest& request) {
  // A path that none of the branches name gets the default status, 200, with "plain text".
  Reply reply;
  if (request.target == "/missing") {
    reply.status = 404;
    reply.body = "nothing here";
  } else if (request.target == "/broken") {
    reply.status = 500;
    reply.body = "down";
  } else if (request.target == "/json") {
    // The blanks around the value show that they do not stop the body from being parsed, and the
    // leading one counts towards a body limit.
    reply.body = " {\"a\": [1, 2]} \n";
  } else if (request.target == "/headers") {
    // The last value holds two bytes outside ASCII, which makes it a header value that is not
    // plain visible text.
    reply.headers = {{"X-Repeated", "first"}, {"X-Repeated", "last"}, {"X-Binary", "caf\xC3\xA9"}};
  } else if (request.target == "/slow") {
    // Far longer than the one-second limit of the test that asks for this path, so the limit is
    // what ends the request.
    reply.delay = 10s;
  } else {
    reply.body = "plain text";
  }
  return reply;
}

TEST(HttpRequestStep, SendsTheMethodUpperCasedAndShowsItAsGiven) {
  TestHttpServer server(answer);
  auto step = build_http_request_step({{"url", server.url("/echo")},
                                       {"method", "post"},
                                       {"headers", {{"X-Token", "t"}}},
                                       {"body_json", {{"k", 1}}}});
  RunContext context;
  const auto result = std::get<json>(run(*step, context));
  const auto received = server.requests().at(0);
  // The method is upper-cased on the wire only; the result further down still shows "post" as it
  // was given.
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, R"({"k":1})");
  // The params set no content type, so this one comes from the step because of `body_json`.
  EXPECT_EQ(received.headers.at("content-type"), "application/json");
  EXPECT_EQ(received.headers.at("x-token"), "t");
  EXPECT_EQ(result["method"], "post");
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["body_text"], "plain text");
  // A body that does not parse as JSON is no error: `body_json` is null and the text remains
  // available.
  EXPECT_TRUE(result["body_json"].is_null());
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(result["url"], server.url("/echo"));
  EXPECT_EQ(context.vars.at("http_response"), result);
}

TEST(HttpRequestStep, TextBodyGoesWithoutAContentType) {
  TestHttpServer server(answer);
  auto step = build_http_request_step(
      {{"url", server.url("/echo")}, {"method", "PUT"}, {"body_text", "raw"}});
  RunContext context;
  run(*step, context);
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.body, "raw");
  // A text body could be of any type, so the step adds no header and a caller who needs one has to
  // pass it in `headers`.
  EXPECT_EQ(received.headers.count("content-type"), 0u);
}

TEST(HttpRequestStep, ErrorStatusFailsAfterWritingTheResultUnlessAllowed) {
  TestHttpServer server(answer);
  const std::string url = server.url("/missing");
  RunContext context;
  auto strict = build_http_request_step({{"url", url}});
  EXPECT_EQ(failure(*strict, context), "http_request GET " + url + " returned 404 Not Found");
  // The step threw, yet the response is stored, so the status and body can still be read from the
  // context after the failure.
  EXPECT_EQ(context.vars.at("http_response")["status"], 404);
  EXPECT_EQ(context.vars.at("http_response")["body_text"], "nothing here");

  auto lenient = build_http_request_step({{"url", url}, {"fail_on_error_status", false}});
  RunContext second;
  EXPECT_EQ(std::get<json>(run(*lenient, second))["status"], 404);
}

TEST(HttpRequestStep, ParsesAJsonBodyAndCutsALongOne) {
  TestHttpServer server(answer);
  RunContext context;
  auto parsed = build_http_request_step({{"url", server.url("/json")}});
  EXPECT_EQ(std::get<json>(run(*parsed, context))["body_json"], json({{"a", {1, 2}}}));

  // Five bytes of the body are the blank, the brace and the three characters of "a" with its
  // quotes. The remainder is no complete JSON value, so `body_json` is null.
  auto cut = build_http_request_step({{"url", server.url("/json")}, {"max_body_bytes", 5}});
  const auto result = std::get<json>(run(*cut, context));
  EXPECT_EQ(result["body_text"], " {\"a\"");
  EXPECT_EQ(result["truncated"], true);
  EXPECT_TRUE(result["body_json"].is_null());
}

TEST(HttpRequestStep, BodyNestedTooDeeplyIsNotJson) {
  // 100000 nested arrays are well-formed JSON, but a parser that recurses once per level could
  // exhaust the stack. The step reports such a body as text only, and since all 200000 bytes are
  // kept, `truncated` stays false.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  TestHttpServer server([&deep](const ReceivedRequest&) {
    Reply reply;
    reply.body = deep;
    return reply;
  });
  auto step = build_http_request_step({{"url", server.url("/deep")}});
  RunContext context;
  const auto result = std::get<json>(run(*step, context));
  EXPECT_TRUE(result["body_json"].is_null());
  EXPECT_EQ(result["body_text"], deep);
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(context.vars.at("http_response"), result);
}

TEST(HttpRequestStep, CollectsVisibleResponseHeadersLowerCasedLastWins) {
  TestHttpServer server(answer);
  auto step = build_http_request_step({{"url", server.url("/headers")}});
  RunContext context;
  const auto headers = std::get<json>(run(*step, context))["headers"];
  // Names are lower-cased and a repeated header keeps its last value, because a JSON object holds
  // one value for a name.
  EXPECT_EQ(headers["x-repeated"], "last");
  // A value with bytes outside visible ASCII is left out altogether instead of being converted.
  EXPECT_FALSE(headers.contains("x-binary"));
  EXPECT_EQ(headers["content-length"], "0");
}

TEST(HttpRequestStep, TimeLimitFailsTheSendAndWritesNothing) {
  TestHttpServer server(answer);
  const std::string url = server.url("/slow");
  auto step = build_http_request_step({{"url", url}, {"timeout_sec", 1}});
  RunContext context;
  EXPECT_EQ(failure(*step, context), "send GET " + url + ": timed out after 1s");
  // No response arrived in time, so nothing is stored, in contrast to an error status, where there
  // is a result to keep.
  EXPECT_EQ(context.vars.count("http_response"), 0u);
}

TEST(HttpRequestStep, RefusesBadMethodsHeadersAndParams) {
  RunContext context;
  // The method, header names and header values are checked when the step runs, not when it is
  // built. The messages are about the text and not about connecting, so these checks come before
  // any connection is tried. Byte 0x20 is the space and 0x0a the line feed.
  auto bad_method = build_http_request_step({{"url", "http://127.0.0.1:1/"}, {"method", "ge t"}});
  EXPECT_EQ(failure(*bad_method, context), "invalid HTTP method `ge t`: contains the byte 0x20");
  auto bad_name =
      build_http_request_step({{"url", "http://127.0.0.1:1/"}, {"headers", {{"a b", "1"}}}});
  EXPECT_EQ(failure(*bad_name, context), "invalid header name `a b`: contains the byte 0x20");
  auto bad_value =
      build_http_request_step({{"url", "http://127.0.0.1:1/"}, {"headers", {{"X", "1\n2"}}}});
  EXPECT_EQ(failure(*bad_value, context), "invalid header value for `X`: contains the byte 0x0a");
  auto bad_url = build_http_request_step({{"url", "nowhere"}});
  EXPECT_EQ(failure(*bad_url, context).rfind("send GET nowhere: invalid URL `nowhere`", 0), 0u);

  EXPECT_EQ(build_failure(build_http_request_step, {{"url", ""}}),
            "http_request requires non-empty `url`");
  EXPECT_EQ(build_failure(build_http_request_step,
                          {{"url", "http://x/"}, {"body_json", 1}, {"body_text", "t"}}),
            "http_request: set body_json OR body_text, not both");
  // A null `body_json` counts as not set, so it does not clash with `body_text`.
  EXPECT_EQ(build_failure(build_http_request_step,
                          {{"url", "http://x/"}, {"body_json", nullptr}, {"body_text", "t"}}),
            "no error");
  EXPECT_EQ(build_failure(build_http_request_step, json::object()),
            "parse http_request params: missing field `url`");
}

TEST(WebhookOutStep, DefaultNoticeCarriesTheRunAndItsVariables) {
  TestHttpServer server(answer);
  RunContext context{
      "wf-1", "0123456789abcdef0123456789abcdef", {{"last", {{"n", 1}}}, {"files", json::array()}}};

  // Without `include_vars` every variable goes into the notice, at the top level beside the two
  // ids.
  auto all = build_webhook_out_step({{"url", server.url("/hook")}});
  const auto result = std::get<json>(run(*all, context));
  EXPECT_EQ(json::parse(server.requests().at(0).body),
            json({{"workflow_id", "wf-1"},
                  {"run_id", "0123456789abcdef0123456789abcdef"},
                  {"last", {{"n", 1}}},
                  {"files", json::array()}}));
  EXPECT_EQ(server.requests().at(0).method, "POST");
  EXPECT_EQ(server.requests().at(0).headers.at("content-type"), "application/json");
  // The duration differs from run to run, so the expected object borrows it from the result. The
  // comparison still fixes the exact set of keys and all the other values.
  EXPECT_EQ(result, json({{"body", "plain text"},
                          {"duration_ms", result["duration_ms"]},
                          {"method", "POST"},
                          {"status", 200},
                          {"url", server.url("/hook")}}));
  EXPECT_EQ(context.vars.at("webhook_response"), result);

  // An empty list means no variables, which is different from leaving the parameter out. The
  // context now also holds `webhook_response` from the first run, and that must not appear either.
  auto none =
      build_webhook_out_step({{"url", server.url("/hook")}, {"include_vars", json::array()}});
  run(*none, context);
  EXPECT_EQ(json::parse(server.requests().at(1).body),
            json({{"workflow_id", "wf-1"}, {"run_id", "0123456789abcdef0123456789abcdef"}}));

  // A listed variable with the name of a built-in field replaces that field, and a listed name
  // with no variable behind it is skipped without an error.
  context.vars["workflow_id"] = "replaced";
  auto some = build_webhook_out_step(
      {{"url", server.url("/hook")}, {"include_vars", {"workflow_id", "absent", "last"}}});
  run(*some, context);
  EXPECT_EQ(json::parse(server.requests().at(2).body),
            json({{"workflow_id", "replaced"},
                  {"run_id", "0123456789abcdef0123456789abcdef"},
                  {"last", {{"n", 1}}}}));
}

TEST(WebhookOutStep, SendsAGivenBodyAndFailsOnErrorStatus) {
  TestHttpServer server(answer);
  const std::string url = server.url("/broken");
  auto step = build_webhook_out_step({{"url", url}, {"method", "patch"}, {"body", {1, 2}}});
  RunContext context;
  EXPECT_EQ(failure(*step, context), "webhook_out " + url + " returned 500 Internal Server Error");
  EXPECT_EQ(server.requests().at(0).method, "PATCH");
  // A given body is sent as it is, without the ids or variables of the default notice.
  EXPECT_EQ(server.requests().at(0).body, "[1,2]");
  EXPECT_EQ(context.vars.at("webhook_response")["body"], "down");
  EXPECT_EQ(context.vars.at("webhook_response")["method"], "patch");
}

TEST(WebhookOutStep, UnreachableHostFailsWithMethodAndUrl) {
  boost::asio::io_context scratch;
  // Port 0 lets the system choose a free port. Once the acceptor is closed nothing listens there,
  // so the connection is refused.
  boost::asio::ip::tcp::acceptor probe(scratch, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string url = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/";
  probe.close();
  auto step = build_webhook_out_step({{"url", url}, {"method", "PUT"}});
  RunContext context;
  // Only the start of the message is compared, because the port and the system's reason follow.
  EXPECT_EQ(failure(*step, context).rfind("PUT " + url + ": connect to 127.0.0.1:", 0), 0u);
  EXPECT_EQ(build_failure(build_webhook_out_step, {{"url", ""}}),
            "webhook_out requires non-empty `url`");
}

// Both kinds that call outside URLs go through the proxy the registry was given, unless the
// no-proxy list exempts the host.
TEST(HttpSteps, GoThroughTheRegistrysProxyUnlessExempt) {
  TestHttpServer server(answer);
  test::TestConnectProxy proxy;
  for (const auto* kind : {"http_request", "webhook_out"}) {
    for (const bool exempt : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (exempt ? " exempt" : " proxied"));
      // The proxy and the server serve all four rounds and keep their request lists, so each round
      // compares the count with the one before it and looks at the newest entry.
      const auto before = proxy.requests().size();
      const auto registry = new_step_registry(net::ProxySettings::from_environment(
          {{"http_proxy", proxy.url()}, {"no_proxy", exempt ? "127.0.0.1" : ""}}));
      auto step = registry.build(kind, {{"url", server.url("/through")}});
      RunContext context;
      run(*step, context);
      EXPECT_EQ(server.requests().back().target, "/through");
      const auto tunnels = proxy.requests();
      // Must be an ASSERT: calling back() on an empty list below would be undefined behaviour.
      ASSERT_EQ(tunnels.size(), before + (exempt ? 0 : 1));
      if (!exempt) {
        // Even for a plain http URL the step asks the proxy for a tunnel to the host and port, and
        // the request itself then travels inside it.
        EXPECT_EQ(tunnels.back().request_line,
                  "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
      }
    }
  }
}

}  // namespace
}  // namespace tarq::workflow::steps
