/*
 * Runs the approval_gate step against a real folder while a second thread plays the person who
 * decides. The step writes a .req file and polls; Decider finds that file, writes the matching
 * .res file, and the step ends with an output or a failure. The step blocks its caller until it is
 * answered or times out, so a Decider has to be started before the step runs and joined before its
 * results are read. Other tests call read_approval_response and new_approval_id directly.
 */
#include "workflow/steps/approval_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "platform/path_text.hpp"
#include "support/environment.hpp"
#include "support/host_platform.hpp"
#include "support/run_step.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::steps {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_text;

// A decider on a second thread: waits for the request file in `folder`, keeps its text,
// and answers with `response` (written whole, then renamed into place).
class Decider {
 public:
  // The work runs in the thread's lambda, which owns its own copies of the folder and the
  // response, so the caller's arguments need not outlive the constructor.
  Decider(fs::path folder, std::string response)
      : thread_([this, folder = std::move(folder), response = std::move(response)] {
          // Up to 2000 rounds with 5 ms sleeps give the step at least ten seconds to write its
          // request. After that the thread ends with request_path_ still empty and no response is
          // written.
          for (int i = 0; i < 2000 && request_path_.empty(); ++i) {
            std::error_code ignored;
            // The folder may not exist yet, as the step creates it. The error_code overload turns
            // a failed look into another round instead of an exception, which would end the
            // program on this thread.
            if (fs::is_directory(folder, ignored)) {
              for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() == ".req")
                  request_path_ = entry.path();
              }
            }
            if (request_path_.empty())
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (request_path_.empty())
            return;
          // Windows refuses to open a file for a moment while it is being renamed into place.
          for (int i = 0; i < 200 && !std::ifstream(request_path_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // The text is kept before the response is written, because an answered step deletes the
          // request file.
          request_text_ = read_text(request_path_);
          // The response has the request's stem: "ab12.req" is answered by "ab12.res". It is first
          // written as "ab12.res.tmp", so a poll never finds a half-written .res file.
          auto response_path = request_path_;
          response_path.replace_extension(".res");
          write_text(response_path.string() + ".tmp", response);
          fs::rename(response_path.string() + ".tmp", response_path);
        }) {}

  // Covers a test that leaves early without calling request_text(): destroying a thread that is
  // still joinable would terminate the program.
  ~Decider() {
    if (thread_.joinable())
      thread_.join();
  }

  // The request as the step wrote it; call after the step ended.
  const std::string& request_text() {
    // The join also makes the thread's writes to request_path_ and request_text_ visible here.
    // Call this once only, since joining a second time throws, and call it before approval_id().
    thread_.join();
    return request_text_;
  }
  std::string approval_id() const { return request_path_.stem().string(); }

 private:
  fs::path request_path_;
  std::string request_text_;
  // Declared last so that the path and text members exist before the thread starts writing to
  // them.
  std::thread thread_;
};

// Short polls of 10 ms keep the tests quick. Keys in `extra` replace the defaults of the same
// name.
json gate_params(const TempDir& dir, json extra = json::object()) {
  json params{{"prompt", "Ship it?"}, {"poll_ms", 10}, {"approval_dir", (dir / "gate").string()}};
  params.update(extra);
  return params;
}

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ApprovalGateTest, ApprovalWithoutReasonRemovesBothFiles) {
  TempDir dir;
  auto step = test::build_step("approval_gate", gate_params(dir, {{"ttl_sec", 30}}));
  RunContext context{"wf-1", "0123abcd", {}};
  // The response has an unknown key and no reason: the key is ignored and the output's reason
  // becomes null.
  Decider decider(dir / "gate", R"({"approved": true, "other": [1]})");
  const auto output = test::step_output(*step, context);
  const auto& request = decider.request_text();
  const auto id = decider.approval_id();
  EXPECT_EQ(output, (json{{"approval_id", id}, {"approved", true}, {"reason", nullptr}}));
  EXPECT_EQ(files_in(dir / "gate"), 0u);

  // The creation time cannot be known in advance, so it is read back and spliced into the expected
  // text. All the rest is compared byte for byte, which fixes the two-space indent and the sorted
  // keys.
  const auto created = json::parse(request).at("created_ms").get<std::uint64_t>();
  EXPECT_EQ(request,
            "{\n"
            "  \"approval_id\": \"" +
                id +
                "\",\n"
                "  \"created_ms\": " +
                std::to_string(created) +
                ",\n"
                "  \"prompt\": \"Ship it?\",\n"
                "  \"run_id\": \"0123abcd\",\n"
                "  \"ttl_sec\": 30,\n"
                "  \"workflow_id\": \"wf-1\"\n"
                "}");
}

TEST(ApprovalGateTest, RejectionFailsWithTheReason) {
  struct Case {
    const char* response;
    const char* ending;
  };
  for (const auto& c : {Case{R"({"approved": false, "reason": "budget"})", "budget"},
                        Case{R"({"approved": false})", "no reason"}}) {
    TempDir dir;
    auto step = test::build_step("approval_gate", gate_params(dir));
    RunContext context;
    Decider decider(dir / "gate", c.response);
    const auto message = test::step_failure(*step, context);
    // Called for its join; the text is not needed, but approval_id() must not be read while the
    // thread may still run.
    decider.request_text();
    EXPECT_EQ(message, "approval `" + decider.approval_id() + "` rejected: " + c.ending);
    EXPECT_EQ(files_in(dir / "gate"), 0u);
  }
}

// A response that another program holds for a moment is read at a later poll, not refused.
TEST(ApprovalGateTest, AResponseHeldForAMomentIsReadLater) {
  TempDir dir;
  write_text(dir / "held.res", R"({"approved": true})");
  auto held = test::hold_unshared(dir / "held.res");
  if (!held)
    GTEST_SKIP() << "files cannot be held unshared on this system";
  // An empty result means "nothing to read yet", the same answer as for a file that does not
  // exist, so a polling caller simply tries again.
  EXPECT_EQ(read_approval_response(dir / "held.res"), std::nullopt);
  held.reset();
  const auto response = read_approval_response(dir / "held.res");
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->approved);
}

TEST(ApprovalGateTest, UnreadableResponsesFailAndKeepBothFiles) {
  // In turn: text that is not JSON, a missing `approved`, an `approved` of the wrong type, and a
  // body of more than 70000 bytes, which is over the 65536-byte cap.
  for (const auto& response :
       {std::string("not json"), std::string(R"({"reason": "x"})"),
        std::string(R"({"approved": "yes"})"),
        "{\"approved\": true, \"pad\": \"" + std::string(70000, ' ') + "\"}"}) {
    TempDir dir;
    auto step = test::build_step("approval_gate", gate_params(dir));
    RunContext context;
    Decider decider(dir / "gate", response);
    const auto message = test::step_failure(*step, context);
    decider.request_text();
    const auto response_path = dir / "gate" / (decider.approval_id() + ".res");
    // rfind with position 0 is a prefix test; the parser's own wording after the path is left
    // open.
    EXPECT_EQ(message.rfind("parse approval response " + response_path.string() + ": ", 0), 0u)
        << message;
    // Both the request and the response stay, unlike after an approval or a rejection.
    EXPECT_EQ(files_in(dir / "gate"), 2u);
  }
}

TEST(ApprovalGateTest, ZeroTtlTimesOutAtOnceAndWithdrawsTheRequest) {
  TempDir dir;
  // No Decider is needed, because a limit of zero seconds ends the step by itself.
  auto step = test::build_step("approval_gate", gate_params(dir, {{"ttl_sec", 0}}));
  RunContext context;
  const auto message = test::step_failure(*step, context);
  EXPECT_TRUE(std::regex_match(message, std::regex("approval `[0-9a-f]+` timed out after 0 sec")))
      << message;
  EXPECT_EQ(files_in(dir / "gate"), 0u);
}

TEST(ApprovalGateTest, DefaultFolderIsInTheDataDirectory) {
  if (test::on_windows())
    GTEST_SKIP() << "the Windows data folder comes from the known-folder API, which no "
                    "environment variable redirects";
  TempDir dir;
  {
    test::ScopedVariable data_home("XDG_DATA_HOME", platform::path_text_or_throw(dir.path()));
    // Without `approval_dir` the step has to choose the folder itself. The zero limit makes it
    // fail quickly; that failure is ignored, as only the folder it created matters.
    auto step = test::build_step("approval_gate", {{"prompt", "?"}, {"ttl_sec", 0}});
    RunContext context;
    test::step_failure(*step, context);
  }
  EXPECT_TRUE(fs::is_directory(dir / "TARQ" / "approvals"));
}

TEST(ApprovalGateTest, BuildNeedsAPrompt) {
  EXPECT_EQ(test::build_failure("approval_gate", json::object()),
            "parse approval_gate params: missing field `prompt`");
  EXPECT_EQ(test::build_failure("approval_gate", {{"prompt", "?"}, {"ttl_sec", -5}}),
            "parse approval_gate params: invalid value: integer `-5`, expected u64");
}

TEST(ApprovalResponseTest, ReadsWithinTheCap) {
  TempDir dir;
  EXPECT_EQ(read_approval_response(dir / "none.res"), std::nullopt);
  // The JSON object is 17 characters long, so 65536 - 17 = 65519 spaces bring the file exactly to
  // the cap. Trailing spaces keep it valid JSON, and one more space makes it 65537 bytes and too
  // large.
  const auto at_limit = "{\"approved\":true}" + std::string(kMaxApprovalResponseBytes - 17, ' ');
  write_text(dir / "limit.res", at_limit);
  EXPECT_TRUE(read_approval_response(dir / "limit.res")->approved);
  write_text(dir / "over.res", at_limit + " ");
  try {
    read_approval_response(dir / "over.res");
    ADD_FAILURE() << "an oversized response was read";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "parse approval response " + (dir / "over.res").string() +
                                             ": larger than 65536 bytes");
  }
}

TEST(ApprovalIdTest, IsLowerCaseHexWithoutLeadingZeros) {
  for (int i = 0; i < 200; ++i) {
    const auto id = new_approval_id();
    // One to 32 digits, the first never 0. Ids therefore vary in length, and code that reads them
    // must not count on a fixed width.
    EXPECT_TRUE(std::regex_match(id, std::regex("[1-9a-f][0-9a-f]{0,31}"))) << id;
  }
}

}  // namespace
}  // namespace tarq::workflow::steps
