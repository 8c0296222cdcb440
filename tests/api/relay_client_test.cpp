/*
 * Drives RelayClient and LinkClient against a local HTTP server and checks both directions: the
 * exact method, target, headers and body that each call sends, and how each reply turns into a
 * value or an error text. A test sets the reply with relay.answer, runs one call to its end
 * through run_async, then reads back the request the server recorded. Error texts are compared in
 * detail, including the JSON column, so a change of wording in the client shows up here. The
 * transport tests use a port with no listener instead, and the last test calls the record encoder
 * without a server.
 */
#include "api/relay_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "api/relay_records.hpp"
#include "base/error.hpp"
#include "settings/version.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/memory_sink.hpp"
#include "support/run_async.hpp"
#include "support/test_http_server.hpp"
#include "util/base64.hpp"

namespace tarq::api {
namespace {

using test::MemorySink;

namespace asio = boost::asio;
using test::ReceivedRequest;
using test::Reply;
using test::run_async;
using test::TestHttpServer;

constexpr char kToken[] = "tok.en-Secret";
// An identifier that needs every kind of escape: a slash, a percent sign, a space and
// non-ASCII bytes.
constexpr char kAwkwardId[] = "a/b%c d\xc3\xa9";
// The same identifier as one path segment: the slash becomes %2F, so it cannot split the path, the
// percent sign becomes %25, and the two bytes of the last letter are escaped one by one as %C3%A9.
constexpr char kAwkwardSegment[] = "a%2Fb%25c%20d%C3%A9";

std::string version() {
  return std::string(settings::kVersion);
}

// A relay on 127.0.0.1 that answers every request with the reply set last, and closes each
// connection after its answer: each call runs on an io_context of its own, and a connection
// pooled by the client would outlive the context it was opened on.
class RelayServer {
 public:
  RelayServer()
      : server_([this](const ReceivedRequest&) {
          // The handler and answer() share reply_, so both take the lock, and the handler returns
          // a copy made under it.
          std::lock_guard lock(mutex_);
          return reply_;
        }) {
    reply_.close = true;
  }

  void answer(unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    // Starting from a fresh Reply keeps anything set for an earlier case out of this one. It also
    // drops the close flag, which is why that is set again below.
    reply_ = Reply{};
    reply_.status = status;
    reply_.body = std::move(body);
    reply_.close = true;
  }
  std::string base_url() const { return server_.url(""); }
  // Needs at least one request to have arrived, since back() on an empty list is undefined. Call
  // it after the client call has completed.
  ReceivedRequest last() const { return server_.requests().back(); }
  std::size_t request_count() const { return server_.requests().size(); }

 private:
  std::mutex mutex_;
  Reply reply_;
  // Declared last, so it is built after the mutex and the reply that its handler uses, and
  // destroyed before them.
  TestHttpServer server_;
};

// Each test gets its own relay. In calls such as error_of(client().lookup_agent("r1")) the
// temporary client lives until the end of the full expression, so it is still there while
// run_async drives the coroutine. Storing the awaitable in a variable and running it in a later
// statement would leave it with a destroyed client.
class RelayClientTest : public ::testing::Test {
 protected:
  RelayServer relay;

  // A client per call: each call runs on an io_context of its own, and a pooled connection
  // cannot outlive the context it was opened on.
  RelayClient client() const { return RelayClient(relay.base_url(), kToken); }
  LinkClient link() const { return LinkClient(relay.base_url()); }

  // The one-line error text of `task`, or "no error".
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    // Only Error is turned into text. Another exception type leaves this function and fails the
    // test through GoogleTest, and a successful result is discarded.
    try {
      run_async(std::move(task));
    } catch (const Error& error) {
      return error.what();
    }
    return "no error";
  }
};

// A sealed envelope in memory, handed out in small pieces.
class MemorySource final : public net::BodySource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    // At most 7 bytes go out per call, fewer if the buffer or the remaining data is smaller, so a
    // sender has to loop over short reads. A 31-byte envelope takes at least five: 7, 7, 7, 7 and
    // 3. Once the bytes are used up, the result is 0.
    const std::size_t n = std::min({out.size(), std::size_t{7}, bytes_.size() - at_});
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// One row of the request table: the call to make, the reply it needs in order to succeed, and the
// request the server must have seen. The call receives the client by reference and returns an
// awaitable that still refers to it, so the client must outlive the run.
struct WireCase {
  const char* name;
  std::function<asio::awaitable<void>(const RelayClient&)> call;
  std::string reply;
  std::string method;
  std::string target;
  std::string body;  // exact bytes; empty for GET
};

asio::awaitable<void> fetch_workflows(const RelayClient& client) {
  // fetch_workflows and fetch_did_pubkey are the interfaces' non-const operations.
  RelayClient copy = client;
  co_await copy.fetch_workflows();
}

asio::awaitable<void> fetch_key(const RelayClient& client) {
  RelayClient copy = client;
  co_await copy.fetch_did_pubkey(kAwkwardId);
}

// Generic values are built outside the coroutines: g++ 12 cannot place the array behind a
// braced list in a coroutine frame.
nlohmann::json unsorted_object() {
  // The keys are listed out of order at both levels on purpose. nlohmann::json keeps object keys
  // sorted, so the expected body has alpha before zeta and a before b.
  return nlohmann::json{{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}};
}

nlohmann::json telemetry_meta() {
  return nlohmann::json{{"size", 3}, {"file", "x"}};
}

asio::awaitable<void> post_result(const RelayClient& client) {
  CommandResult result;
  result.ok = true;
  result.output = unsorted_object();
  co_await client.post_command_result(kAwkwardId, std::move(result));
}

asio::awaitable<void> post_failed_result(const RelayClient& client) {
  CommandResult result;
  // ok and output are left at their defaults, which the expected body shows as false and null:
  // members without a value are still written here, unlike the optional ones of an AI query.
  result.error = "unknown workflow `w`";
  co_await client.post_command_result("c1", std::move(result));
}

asio::awaitable<void> lookup(const RelayClient& client) {
  co_await client.lookup_agent(kAwkwardId);
}

asio::awaitable<void> telemetry(const RelayClient& client) {
  co_await client.post_telemetry("autosave", "ok", telemetry_meta());
}

asio::awaitable<void> heartbeat(const RelayClient& client) {
  co_await client.post_heartbeat("agent-1");
}

asio::awaitable<void> resources(const RelayClient& client) {
  ResourceReport report{"linux", "0.1.0", 12.5, 1024, 2048};
  co_await client.post_resources(std::move(report));
}

asio::awaitable<void> full_query(const RelayClient& client) {
  // The values fill prompt, system, mode, model and max_tokens in that order, and the quotes
  // inside the prompt check that the body is escaped.
  AiQueryRequest request{"p \"q\"", "sys", "json", "m1", 256};
  co_await client.ai_query(std::move(request));
}

asio::awaitable<void> prompt_only_query(const RelayClient& client) {
  // The other members stay unset and must be left out of the body altogether, not sent as null.
  AiQueryRequest request{"only"};
  co_await client.ai_query(std::move(request));
}

asio::awaitable<void> download(const RelayClient& client) {
  MemorySink sink;
  // The file name contains a space, so this checks that the last path segment is escaped as well
  // as the identifier before it.
  co_await client.download_transfer("me", kAwkwardId, "f x.pqc", sink);
}

// The null value has to be spelled out: a reply without the value member is rejected, as
// AiQueryFailures shows.
constexpr char kAiAnswer[] = R"({"ok":true,"text":"t","value":null,"model":"m","mode":"x"})";

// Bodies are compared as text, not as parsed JSON, so member order and number format count too:
// cpu_percent must read 12.5 and os must come first. The reply in each row is the least that lets
// its call succeed, which for the POST calls without a result is an empty body.
TEST_F(RelayClientTest, EveryCallSendsItsExactRequest) {
  const std::string v = version();
  const WireCase cases[] = {
      {"workflows", fetch_workflows, "[]", "GET", "/workflows", ""},
      {"did key", fetch_key,
       R"({"signingPubKeyB64":")" + util::base64_encode(std::string(32, 'k')) + R"("})", "GET",
       std::string("/did/pubkey/") + kAwkwardSegment, ""},
      {"command result", post_result, "", "POST",
       std::string("/commands/") + kAwkwardSegment + "/result",
       R"({"ok":true,"output":{"alpha":{"a":null,"b":true},"zeta":1},"error":null})"},
      {"failed command result", post_failed_result, "", "POST", "/commands/c1/result",
       R"({"ok":false,"output":null,"error":"unknown workflow `w`"})"},
      {"lookup", lookup, R"({"agentId":"x"})", "GET", std::string("/agents/") + kAwkwardSegment,
       ""},
      {"telemetry", telemetry, "", "POST", "/telemetry/event",
       R"({"event":"autosave","meta":{"file":"x","size":3},"outcome":"ok"})"},
      {"heartbeat", heartbeat, "", "POST", "/heartbeat",
       R"({"agentId":"agent-1","version":")" + v + R"("})"},
      {"resources", resources, "", "POST", "/agents/resources",
       R"({"os":"linux","version":"0.1.0","cpu_percent":12.5,"mem_mb":1024,"disk_free_mb":2048})"},
      {"ai query", full_query, kAiAnswer, "POST", "/ai/query",
       R"({"prompt":"p \"q\"","system":"sys","mode":"json","model":"m1","max_tokens":256})"},
      {"ai query, prompt only", prompt_only_query, kAiAnswer, "POST", "/ai/query",
       R"({"prompt":"only"})"},
      {"download", download, "sealed", "GET",
       std::string("/download/me/") + kAwkwardSegment + "/f%20x.pqc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.answer(200, c.reply);
    // This must be an ASSERT: if the call failed before sending anything, last() would have no
    // request to return, or would return that of the previous row.
    ASSERT_EQ(error_of(c.call(client())), "no error");
    // A mutable copy, because operator[] on the header map is not const. The names are looked up
    // in lower case.
    ReceivedRequest got = relay.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.headers["authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(got.headers["user-agent"], "tarq-agent/" + v);
    // A GET has no body, so it must not announce a content type. count() is used because
    // operator[] would insert the missing header.
    if (c.method == "GET")
      EXPECT_EQ(got.headers.count("content-type"), 0u);
    else
      EXPECT_EQ(got.headers["content-type"], "application/json");
  }
}

// The client joins base URL and path without normalising them, so a trailing slash in the setting
// gives a double slash in the target.
TEST_F(RelayClientTest, BaseUrlIsUsedAsConfigured) {
  RelayClient slashed(relay.base_url() + "/", kToken);
  relay.answer(200, "[]");
  run_async(slashed.fetch_workflows());
  EXPECT_EQ(relay.last().target, "//workflows");
}

// A 409 means the relay already has an outcome for this command, so the call succeeds and leaves
// just a debug line with the command id, and the bearer token must not appear in that log. The 500
// that follows shows that the exception is for 409 alone and that other failures still reach the
// caller.
TEST_F(RelayClientTest, CommandResultAlreadyResolvedIsDroppedWithADebugLine) {
  test::LogCapture log;
  relay.answer(409, "conflict");
  EXPECT_EQ(error_of(client().post_command_result("cmd-7", {})), "no error");
  const std::string text = log.text();
  EXPECT_NE(text.find("DEBUG"), std::string::npos) << text;
  EXPECT_NE(text.find("command already resolved on relay, dropping"), std::string::npos) << text;
  EXPECT_NE(text.find("cmd_id=cmd-7"), std::string::npos) << text;
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;

  relay.answer(500, "");
  EXPECT_EQ(error_of(client().post_command_result("cmd-7", {})),
            "HTTP status 500 Internal Server Error for URL " + relay.base_url() +
                "/commands/cmd-7/result");
}

TEST_F(RelayClientTest, StatusErrorsOfPlainCalls) {
  relay.answer(503, "down");
  const std::string base = relay.base_url();
  // The reply body "down" does not appear in these texts; they carry the status, its reason phrase
  // and the full URL.
  EXPECT_EQ(error_of(client().post_heartbeat("a")),
            "HTTP status 503 Service Unavailable for URL " + base + "/heartbeat");
  EXPECT_EQ(error_of(client().post_resources({})),
            "HTTP status 503 Service Unavailable for URL " + base + "/agents/resources");
  EXPECT_EQ(error_of(client().fetch_workflows()),
            "HTTP status 503 Service Unavailable for URL " + base + "/workflows");
  // Telemetry does not look at the status.
  EXPECT_EQ(error_of(client().post_telemetry("e", "o", nlohmann::json::object())), "no error");
}

// Unknown members and a null publicKeyRaw are accepted, while a missing or mistyped member is an
// error that begins with the recipient's id. Columns count from 1 and mark where the parser
// noticed the problem: the missing agentId is reported at column 21, the closing brace, and the
// out-of-range 256 at column 36, its last digit.
TEST_F(RelayClientTest, LookupAgentDecodesStrictlyAndNamesTheRecipient) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"agentId":"x","publicKeyHex":"04AB","publicKeyRaw":null,"did":"d","more":[1]})", ""},
      {R"({"agentId":"x","publicKeyRaw":[4,0,255]})", ""},
      {R"({"publicKeyHex":"04"})",
       "lookup recipient r1: missing field `agentId` at line 1 column 21"},
      {R"({"agentId":"x","publicKeyRaw":[4,256]})",
       "lookup recipient r1: invalid value: integer `256`, expected u8 at line 1 column 36"},
      {R"({"agentId":7})",
       "lookup recipient r1: invalid type: integer `7`, expected a string at line 1 column 12"},
      {"not json", "lookup recipient r1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relay.answer(200, c.body);
    const std::string error = error_of(client().lookup_agent("r1"));
    if (c.error.empty())
      EXPECT_EQ(error, "no error");
    else
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }

  relay.answer(200, R"({"agentId":"x","publicKeyHex":"04AB","publicKeyRaw":null,"did":"d"})");
  const AgentRecord agent = run_async(client().lookup_agent("r1"));
  EXPECT_EQ(agent.agent_id, "x");
  EXPECT_EQ(agent.public_key_hex, "04AB");
  EXPECT_FALSE(agent.public_key_raw.has_value());
  EXPECT_EQ(agent.did, "d");

  // A status failure carries the same recipient prefix as a decoding failure.
  relay.answer(404, "");
  EXPECT_EQ(
      error_of(client().lookup_agent("r1")),
      "lookup recipient r1: HTTP status 404 Not Found for URL " + relay.base_url() + "/agents/r1");
}

// A 404 means that no key is known and gives an empty optional, whereas a 500 is an error. The 404
// body here is not JSON, which shows that it is not parsed. A key that decodes must also be
// exactly 32 bytes long, so one of 33 bytes is refused with both lengths in the text.
TEST_F(RelayClientTest, DidPubkeyCases) {
  const std::string key32(32, 'k');
  relay.answer(404, R"(not even json)");
  EXPECT_FALSE(run_async(client().fetch_did_pubkey("did:x")).has_value());

  relay.answer(200, R"({"signingPubKeyB64":")" + util::base64_encode(key32) + R"("})");
  const auto key = run_async(client().fetch_did_pubkey("did:x"));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::string(key->begin(), key->end()), key32);

  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"signingPubKeyB64":")" + util::base64_encode(std::string(33, 'k')) + R"("})",
       "signing pubkey for `did:x` is 33 bytes, expected 32"},
      {R"({"signingPubKeyB64":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({})", "missing field `signingPubKeyB64` at line 1 column 2"},
      {R"({"signingPubKeyB64":"a-=="})", "base64 decode: invalid symbol 45 at offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relay.answer(200, c.body);
    EXPECT_EQ(error_of(client().fetch_did_pubkey("did:x")), c.error);
  }
  relay.answer(500, "");
  EXPECT_EQ(
      error_of(client().fetch_did_pubkey("did:x")),
      "HTTP status 500 Internal Server Error for URL " + relay.base_url() + "/did/pubkey/did:x");
}

// Covers the multipart upload and the reading of its receipt. The envelope contains line breaks
// and a line that looks like a boundary, and must arrive byte for byte. A receipt without msgId
// gives an empty id, one with ok false is an error even if it has an id, and one without ok does
// not decode.
TEST_F(RelayClientTest, SendTransferStreamsTheFormAndReadsTheReceipt) {
  const std::string envelope = "sealed\r\n--not-a-boundary\r\nbytes";
  struct Case {
    unsigned status;
    std::string body;
    std::string outcome;  // the message id or the error text
  };
  const Case cases[] = {
      {200, R"({"ok":true,"msgId":"m-1"})", "m-1"},
      {200, R"({"ok":true})", ""},
      {200, R"({"ok":false,"msgId":"m-2"})", "server rejected send"},
      {200, R"({"msgId":"m-2"})", "missing field `ok` at line 1 column 15"},
      {413, "too big",
       "send failed: HTTP status 413 Payload Too Large for URL " + relay.base_url() + "/send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relay.answer(c.status, c.body);
    // A new source for each row, because reading moves its position forward and nothing rewinds
    // it. It is passed by pointer and must outlive the call.
    MemorySource source(envelope);
    std::string outcome;
    try {
      outcome = run_async(client().send_transfer({"S1", "R/1", "doc.txt.pqc", &source}));
    } catch (const Error& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);

    // The request is checked for the failing rows too: the full form has been sent whatever the
    // relay answers.
    ReceivedRequest got = relay.last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/send");
    EXPECT_EQ(got.headers["authorization"], std::string("Bearer ") + kToken);
    const std::string prefix = "multipart/form-data; boundary=";
    const std::string content_type = got.headers["content-type"];
    ASSERT_EQ(content_type.substr(0, prefix.size()), prefix);
    // The boundary is taken from the header, so the expected body below can be built without
    // knowing in advance which one the client uses.
    const std::string b = content_type.substr(prefix.size());
    const auto text_part = [&b](const std::string& name, const std::string& value) {
      return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
             value + "\r\n";
    };
    // Pins the order of the parts: sender, receiver, source, then the file. The receiver R/1 stays
    // as it is, since form values are not percent-escaped the way path segments are. The closing
    // boundary has two more hyphens after it.
    EXPECT_EQ(got.body, text_part("senderId", "S1") + text_part("receiverId", "R/1") +
                            text_part("source", "transfer") + "--" + b +
                            "\r\nContent-Disposition: form-data; name=\"files\"; "
                            "filename=\"doc.txt.pqc\"\r\nContent-Type: "
                            "application/octet-stream\r\n\r\n" +
                            envelope + "\r\n--" + b + "--\r\n");
  }
}

// The client writes the bytes but leaves finishing the sink to its caller. On an error status the
// reply body must not reach the sink, or the text "gone" would pass for file content.
TEST_F(RelayClientTest, DownloadStreamsIntoTheSinkWithoutFinishingIt) {
  relay.answer(200, "envelope bytes");
  MemorySink sink;
  run_async(client().download_transfer("me", "m1", "f.pqc", sink));
  EXPECT_EQ(sink.bytes, "envelope bytes");
  EXPECT_FALSE(sink.finished);

  relay.answer(404, "gone");
  MemorySink missing;
  EXPECT_EQ(error_of(client().download_transfer("me", "m1", "f.pqc", missing)),
            "download m1/f.pqc: HTTP status 404 Not Found for URL " + relay.base_url() +
                "/download/me/m1/f.pqc");
  EXPECT_EQ(missing.bytes, "");
}

TEST_F(RelayClientTest, AiQueryFailures) {
  relay.answer(503, "busy");
  // The escaped bytes are an em dash in UTF-8. Unlike the other calls, this one puts the reply
  // body into the error text and leaves the URL out.
  EXPECT_EQ(error_of(client().ai_query({"p"})),
            "ai_query failed: 503 Service Unavailable \xe2\x80\x94 busy");

  relay.answer(200, R"({"ok":true,"text":"t","model":"m","mode":"x"})");
  EXPECT_EQ(error_of(client().ai_query({"p"})),
            "parse ai_query response: missing field `value` at line 1 column 45");

  // With status 200, ok false is not thrown as an error: the answer is returned and the caller has
  // to look at ok itself.
  relay.answer(200, R"({"ok":false,"text":"t","value":{"n":1},"model":"m","mode":"x","usage":7})");
  const AiQueryResponse answer = run_async(client().ai_query({"p"}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(answer.usage, 7);
}

// A port on which nothing listens any more.
unsigned short closed_port() {
  TestHttpServer gone([](const ReceivedRequest&) { return Reply{}; });
  return gone.port();
}

TEST(RelayClientTransport, FailuresCarryTheirContextButNeverTheToken) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  // One client can serve calls on several io_contexts here because no connection is ever made, so
  // there is none to pool.
  RelayClient client(base, kToken);
  const auto check = [](std::string text, const std::string& start) {
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  };
  // Telemetry ignores an error status, but a failure to connect still throws.
  check(test::error_of([&] { run_async(client.post_telemetry("e", "o", {})); }),
        "telemetry post: ");
  check(test::error_of([&] { run_async(client.ai_query({"p"})); }), "POST /ai/query: ");
  check(test::error_of([&] { run_async(client.lookup_agent("a")); }), "lookup recipient a: ");
  MemorySink sink;
  check(test::error_of([&] { run_async(client.download_transfer("me", "m", "f", sink)); }),
        "download m/f: ");
}

// config is required and unknown members are skipped. A missing status decodes as an empty string,
// so callers cannot tell it from one sent empty.
TEST_F(RelayClientTest, WorkflowEnvelopes) {
  relay.answer(200, R"([{"workflowId":"w1","config":{"id":"w1","name":"One","steps":[]},
                         "status":"paused","updatedAt":"t","extra":true},
                        {"workflowId":"w2","config":{"id":"w2","name":"Two","steps":[]}}])");
  const auto workflows = run_async(client().fetch_workflows());
  ASSERT_EQ(workflows.size(), 2u);
  EXPECT_EQ(workflows[0].status, "paused");
  EXPECT_EQ(workflows[0].config.id, "w1");
  EXPECT_EQ(workflows[1].status, "");
  EXPECT_EQ(workflows[1].config.name, "Two");

  relay.answer(200, R"([{"workflowId":"w1"}])");
  EXPECT_EQ(error_of(client().fetch_workflows()), "missing field `config` at line 1 column 20");
}

// LinkClient is built without a token, as a device being linked has none yet. Both the request and
// the poll are checked for the absence of the header.
TEST_F(RelayClientTest, LinkCallsCarryNoBearer) {
  relay.answer(200, R"({"handle":"h","code":"ABC-123","pollIntervalMs":2500,"x":1})");
  const LinkResponse issued = run_async(link().request_link({"pc", "windows", "EPH", "ATT"}));
  EXPECT_EQ(issued.handle, "h");
  EXPECT_EQ(issued.code, "ABC-123");
  EXPECT_EQ(issued.poll_interval_ms, 2500u);
  ReceivedRequest got = relay.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/device/link/request");
  EXPECT_EQ(
      got.body,
      R"({"deviceName":"pc","platform":"windows","ephemeralPubB64":"EPH","attestationPubB64":"ATT"})");
  EXPECT_EQ(got.headers.count("authorization"), 0u);
  EXPECT_EQ(got.headers["content-type"], "application/json");
  EXPECT_EQ(got.headers["user-agent"], "tarq-agent/" + version());

  relay.answer(200, R"({"status":"pending"})");
  run_async(link().poll_link(kAwkwardId));
  got = relay.last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, std::string("/device/link/poll/") + kAwkwardSegment);
  EXPECT_EQ(got.headers.count("authorization"), 0u);
}

// The status code is looked at before the body: the 404 row says approved in its body and is still
// reported as a missing handle. An approved answer must also bring its further members, so the row
// with just a jwt fails at column 31, the closing brace.
TEST_F(RelayClientTest, PollAnswers) {
  struct Case {
    unsigned status;
    std::string body;
    std::string outcome;  // the status name or the error text
  };
  const std::string approved =
      R"({"status":"approved","jwt":"j","agentId":"a","did":"d","sealedPassword":"cA==",)"
      R"("encryptedVault":"dg==","salt":"cw=="})";
  const Case cases[] = {
      {200, R"({"status":"pending"})", "pending"},
      {200, R"({"x":0,"status":"expired"})", "expired"},
      {200, R"({"status":"revoked"})", "revoked"},
      {200, R"({"status":"not_found"})", "not_found"},
      {200, approved, "approved"},
      {404, R"({"status":"approved"})", "link handle not found"},
      {200, R"({"status":"approved","jwt":"j"})", "missing field `agentId` at line 1 column 31"},
      {200, R"({"status":"done"})",
       "unknown variant `done`, expected one of `pending`, `expired`, `revoked`, `not_found`, "
       "`approved` at line 1 column 17"},
      {500, "",
       "HTTP status 500 Internal Server Error for URL " + relay.base_url() + "/device/link/poll/h"},
  };
  // Indexed by the numeric value of the status, so the order must match that of the enumerators.
  // Reordering or inserting one there requires the same change here.
  constexpr const char* kNames[] = {"pending", "expired", "revoked", "not_found", "approved"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    relay.answer(c.status, c.body);
    std::string outcome;
    try {
      outcome = kNames[static_cast<int>(run_async(link().poll_link("h")).status)];
    } catch (const Error& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  relay.answer(200, approved);
  const LinkApproval approval = run_async(link().poll_link("h")).approval;
  EXPECT_EQ(approval.jwt, "j");
  EXPECT_EQ(approval.agent_id, "a");
  EXPECT_EQ(approval.did, "d");
  EXPECT_EQ(approval.sealed_password, "cA==");
  EXPECT_EQ(approval.encrypted_vault, "dg==");
  EXPECT_EQ(approval.salt, "cw==");
}

// The value is narrowed to a 32-bit float before printing. Printed as a widened double, 0.2 would
// come out as 0.20000000298023224. A whole number keeps its ".0", and what is not finite after
// narrowing becomes null, since JSON has no notation for it.
TEST(RelayRecords, ResourceReportCpuIsA32BitFloatOrNull) {
  const struct {
    double cpu;
    const char* text;
  } cases[] = {
      {0.2, "0.2"},
      {100, "100.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {1e300, "null"},  // finite as a double, not as a 32-bit float
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_resource_report({"linux", "0.1.0", c.cpu, 1, 2}),
              std::string(R"({"os":"linux","version":"0.1.0","cpu_percent":)") + c.text +
                  R"(,"mem_mb":1,"disk_free_mb":2})");
  }
}

}  // namespace
}  // namespace tarq::api
