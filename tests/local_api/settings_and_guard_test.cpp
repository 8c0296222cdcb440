/*
 * Exercises the local API's health, settings and run-list routes over real loopback requests,
 * along with the checks on Host, Origin and body size. Each fixture starts an API from
 * `sample_config()` with a settings path in a fresh temporary folder. The settings tests then
 * compare three things: the reply, the copy the API holds in memory, and the file, which appears
 * only after an accepted patch.
 */
#include <gtest/gtest.h>

#include "local_api/local_api_fixture.hpp"
#include "settings/config.hpp"

namespace tarq::local_api {
namespace {

// The monitor flag is set but is not part of the settings view, so comparing the saved file shows
// that a patch keeps values the client never sees.
settings::Config sample_config() {
  settings::Config config;
  config.relay_url = "https://relay.example";
  config.auto_save = {true, "/srv/in"};
  config.watch_folders = {{"/srv/out", "agent-9", "*.csv"}};
  config.monitor.prometheus_enabled = true;
  return config;
}

// Compared byte for byte, so key order and the absence of other settings are part of the
// expectation.
constexpr const char* kSampleView =
    R"({"relay_url":"https://relay.example","auto_save":{"enabled":true,"folder":"/srv/in"},)"
    R"("watch_folders":[{"path":"/srv/out","recipient_agent_id":"agent-9","filter":"*.csv"}]})";

constexpr const char* kJson = "Content-Type: application/json\r\n";

class LocalApiSettings : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // There is no workflow runtime, so the requests to workflow, trigger and run paths in these
  // tests are ones that get refused. Nothing here creates the `TARQ` folder; the first save has
  // to.
  RunningLocalApi api_{{sample_config(), dir_ / "TARQ/agent.toml", "agent-1", nullptr}};
};

TEST_F(LocalApiSettings, HealthWithHeadAndTheMethodAndPathRejections) {
  const auto health = api_.send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true,"version":"0.1.0","agent_id":"agent-1"})");
  EXPECT_EQ(health.headers.at("content-type"), "application/json");

  const auto head = api_.send("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  // HEAD must announce the length of the GET body while sending none of it.
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(health.body.size()));
  EXPECT_EQ(head.body, "");

  const auto post = api_.send("POST", "/health");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.at("allow"), "GET,HEAD");
  // A known path with the wrong method gives 405, even for a workflow or trigger that does not
  // exist. The loop below covers 404: a trailing slash, an empty name and a bare prefix are all
  // unknown paths.
  EXPECT_EQ(api_.send("DELETE", "/settings").status, 405);
  EXPECT_EQ(api_.send("GET", "/workflows/x/run").status, 405);
  EXPECT_EQ(api_.send("GET", "/trigger/x").status, 405);
  for (const char* path : {"/", "/nope", "/health/", "/trigger/", "/workflows/x", "/runs/1"})
    EXPECT_EQ(api_.send("GET", path).status, 404) << path;
}

TEST_F(LocalApiSettings, ShowsItsOwnCopyAndPatchesPersistIt) {
  EXPECT_EQ(api_.send("GET", "/settings").body, kSampleView);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TARQ/agent.toml"));

  // An empty patch rewrites the file from the copy without changing it.
  const auto empty = api_.send("PATCH", "/settings", kJson, "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, kSampleView);
  auto persisted = sample_config();
  persisted.local_port = api_.port();  // the fixture's free port
  EXPECT_EQ(settings::load_config_from(dir_ / "TARQ/agent.toml"), persisted);

  // Each given key replaces its whole section: `auto_save` without `folder` clears `/srv/in`
  // instead of keeping it. The unknown key is ignored, and a charset after the media type is
  // accepted.
  const auto patched =
      api_.send("PATCH", "/settings", "Content-Type: application/json; charset=utf-8\r\n",
                R"({"auto_save":{"enabled":false},"watch_folders":[],"unknown":1})");
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(patched.body,
            R"({"relay_url":"https://relay.example","auto_save":{"enabled":false,"folder":null},)"
            R"("watch_folders":[]})");
  auto expected = persisted;
  expected.auto_save = {false, std::nullopt};
  expected.watch_folders.clear();
  EXPECT_EQ(settings::load_config_from(dir_ / "TARQ/agent.toml"), expected);
  EXPECT_EQ(api_.send("GET", "/settings").body, patched.body);

  // Null keys change nothing.
  EXPECT_EQ(api_.send("PATCH", "/settings", kJson, R"({"auto_save":null})").body, patched.body);
}

TEST_F(LocalApiSettings, RejectsBodiesAndQueriesWithTheFrameworkTexts) {
  // The refusals come in stages: 415 for a missing or different content type, 400 for text that is
  // not JSON, 422 for valid JSON of the wrong shape.
  const auto no_type = api_.send("PATCH", "/settings", "", "{}");
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(api_.send("PATCH", "/settings", "Content-Type: text/plain\r\n", "{}").status, 415);

  const auto malformed = api_.send("PATCH", "/settings", kJson, "{\"auto_save\":");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_TRUE(malformed.body.starts_with("Failed to parse the request body as JSON: "))
      << malformed.body;

  const auto shape = api_.send("PATCH", "/settings", kJson, R"({"auto_save":{"folder":"x"}})");
  EXPECT_EQ(shape.status, 422);
  EXPECT_TRUE(shape.body.starts_with(
      "Failed to deserialize the JSON body into the target type: missing field `enabled`"))
      << shape.body;
  const auto wrong = api_.send("PATCH", "/settings", kJson, R"({"watch_folders":[{"path":1}]})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_NE(wrong.body.find("invalid type: integer `1`, expected a string"), std::string::npos)
      << wrong.body;
  // Nothing was applied or written by the refusals.
  EXPECT_EQ(api_.send("GET", "/settings").body, kSampleView);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TARQ/agent.toml"));

  // The limit is read as an unsigned integer, so the minus sign of `-1` is an invalid digit just
  // as `abc` is. The long number has 23 digits, while 64 bits hold at most 20. A repeated key is
  // refused, not resolved to the first or last value.
  const std::pair<const char*, const char*> queries[] = {
      {"/runs?limit=abc", "invalid digit found in string"},
      {"/runs?limit=", "cannot parse integer from empty string"},
      {"/runs?limit=-1", "invalid digit found in string"},
      {"/runs?limit=99999999999999999999999", "number too large to fit in target type"},
      {"/runs?limit=1&limit=2", "duplicate field `limit`"},
  };
  for (const auto& [target, reason] : queries) {
    const auto response = api_.send("GET", target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, std::string("Failed to deserialize query string: ") + reason);
  }
}

TEST(LocalApiPersist, AFailedWriteAnswers500AndKeepsTheChange) {
  test::TempDir dir;
  // A regular file stands where the settings path needs a folder, so the save must fail.
  test::write_text(dir / "blocker", "a file where a folder should be");
  RunningLocalApi api({sample_config(), dir / "blocker/agent.toml", "agent-1", nullptr});
  const auto response =
      api.send("PATCH", "/settings", kJson, R"({"auto_save":{"enabled":false,"folder":"/n"}})");
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("blocker"), std::string::npos) << response.body;
  // The copy in memory is changed even though the save failed, so the client sees 500 and yet the
  // new values are in effect.
  EXPECT_NE(api.send("GET", "/settings").body.find(R"("enabled":false,"folder":"/n")"),
            std::string::npos);
}

TEST_F(LocalApiSettings, RefusesForeignHostsAndOriginsAndGrantsCorsToTheTwoOrigins) {
  const auto port = std::to_string(api_.port());
  // Builds the request by hand, because `send` would add the right Host header itself. Every line
  // passed in must end in "\r\n".
  auto raw = [&](const std::string& head_lines) {
    return test::http_exchange(
        api_.port(), "GET /health HTTP/1.1\r\n" + head_lines + "Connection: close\r\n\r\n");
  };
  // DNS rebinding: the page's own host name arrives in Host.
  EXPECT_EQ(raw("Host: attacker.example:" + port + "\r\n").status, 403);
  // The address is right but the port is not the API's own, and Host has to match both. The next
  // checks show that a missing Host is refused and that the name's case does not matter.
  EXPECT_EQ(raw("Host: 127.0.0.1:1\r\n").status, 403);
  EXPECT_EQ(raw("").status, 403);
  EXPECT_EQ(raw("Host: LOCALHOST:" + port + "\r\n").status, 200);

  // Cross-site requests: a foreign origin is refused, with no CORS permission, even for
  // the body-less POSTs that need no preflight.
  const auto foreign = api_.send("POST", "/workflows/x/run", "Origin: https://evil.example\r\n");
  // The workflow does not exist and there is no runtime, yet the answer is 403 and not 404: the
  // origin is judged before the route does any work.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(api_.send("GET", "/health", "Origin: null\r\n").status, 403);
  // The host here begins with an allowed origin's full text, so a prefix comparison would let it
  // through; the whole origin must match.
  EXPECT_EQ(api_.send("GET", "/health", "Origin: https://app.tarq.example.evil.example\r\n").status,
            403);

  for (const std::string origin : {"https://app.tarq.example", "https://203.0.113.10"}) {
    const auto allowed = api_.send("GET", "/health", "Origin: " + origin + "\r\n");
    EXPECT_EQ(allowed.status, 200);
    // The reply names the caller's own origin and not a wildcard, so each allowed origin gets its
    // own value back.
    EXPECT_EQ(allowed.headers.at("access-control-allow-origin"), origin);
    const auto preflight = api_.send("OPTIONS", "/settings",
                                     "Origin: " + origin +
                                         "\r\nAccess-Control-Request-Method: PATCH\r\n"
                                         "Access-Control-Request-Headers: content-type\r\n");
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), origin);
    EXPECT_EQ(preflight.headers.at("access-control-allow-methods"), "*");
    EXPECT_EQ(preflight.headers.at("access-control-allow-headers"), "*");
  }
  const auto foreign_preflight =
      api_.send("OPTIONS", "/settings",
                "Origin: https://evil.example\r\nAccess-Control-Request-Method: PATCH\r\n");
  EXPECT_EQ(foreign_preflight.status, 403);
  // Without this header a browser treats the preflight as failed and does not send the PATCH.
  EXPECT_EQ(foreign_preflight.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(LocalApiSettings, CapsRequestBodiesAtOneMebibyte) {
  // One byte over 1024 * 1024. The body is only spaces, which is not valid JSON, so a 413 instead
  // of a 400 shows that size is checked before parsing.
  const auto big = api_.send("PATCH", "/settings", kJson, std::string(1024 * 1024 + 1, ' '));
  EXPECT_EQ(big.status, 413);
}

}  // namespace
}  // namespace tarq::local_api
