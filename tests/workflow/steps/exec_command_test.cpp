/*
 * Starts real programs through the exec_command step and checks the JSON result, the variable left
 * in the RunContext and the exact error texts. A test describes the step as JSON params; the
 * helpers build it, drive its coroutine to the end and turn an exception into a string that can be
 * compared. The RunContext belongs to the test, so variables can be inspected even after a step
 * has failed. Tests on the fixture need POSIX programs, while the plain ones start no program and
 * run on every platform.
 */
#include "workflow/steps/kinds.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace tarq::workflow::steps {
namespace {

using nlohmann::json;

// The step stays in a local while its coroutine is driven, because the coroutine works on the step
// object and must not outlive it.
StepResult run(const json& params, RunContext& context) {
  auto step = build_exec_command_step(params);
  return test::run_async(step->run(context));
}

// Because run also builds the step, an error in the params ends up in the same string as an error
// from running it. A step that succeeds yields "no error", which then shows up in the failed
// comparison.
std::string failure(const json& params, RunContext& context) {
  try {
    run(params, context);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Tests that run POSIX programs (sh, head, ls, printf).
class ExecPosixProgram : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running at all.
  void SetUp() override {
    if (test::on_windows())
      GTEST_SKIP() << "runs POSIX programs (sh, head, ls, printf), which Windows does not have";
  }
};

// Builds the step and drops it, so only the checks made before any program starts can fail here.
std::string build_failure(const json& params) {
  try {
    build_exec_command_step(params);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// head writes 2097152 bytes, twice the 1048576 that are kept. If the step stopped reading at the
// limit, head would block on a full pipe and never exit; exit code 0 shows that the rest is read
// and thrown away.
TEST_F(ExecPosixProgram, KeepsTheFirstBytesOfALongOutputWithoutBlockingTheProgram) {
  RunContext context;
  const auto result =
      std::get<json>(run({{"command", "head"}, {"args", {"-c", "2097152", "/dev/zero"}}}, context));
  EXPECT_EQ(result["stdout"].get<std::string>(), std::string(1048576, '\0'));
  EXPECT_TRUE(result["stdout_truncated"].get<bool>());
  EXPECT_EQ(result["stderr"], "");
  EXPECT_FALSE(result["stderr_truncated"].get<bool>());
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(context.vars.at("exec_result"), result);
}

TEST_F(ExecPosixProgram, NonzeroExitFailsAfterWritingTheResultUnlessAllowed) {
  const json params = {{"command", "sh"},
                       {"args", {"-c", "echo out; echo err >&2; exit 3"}},
                       {"output_var", "outcome"}};
  RunContext context;
  EXPECT_EQ(failure(params, context), "exec_command `sh` exited with code 3");
  // The variable is there although the step threw, so the result has to be stored before the exit
  // code is judged.
  const json& written = context.vars.at("outcome");
  EXPECT_EQ(written["exit_code"], 3);
  EXPECT_EQ(written["stdout"], "out\n");
  EXPECT_EQ(written["stderr"], "err\n");
  EXPECT_EQ(written["command"], "sh");
  EXPECT_EQ(written["args"], params["args"]);
  EXPECT_TRUE(written["duration_ms"].is_number_unsigned());

  json allowed = params;
  allowed["fail_on_nonzero"] = false;
  RunContext second;
  EXPECT_EQ(std::get<json>(run(allowed, second))["exit_code"], 3);
}

TEST_F(ExecPosixProgram, DeadlineKillsTheProgramAndWritesNothing) {
  test::TempDir dir;
  const auto pid_file = dir / "pid";
  RunContext context;
  // `$$` is the shell's process id, and exec replaces the shell with sleep under that same id. The
  // id in the file is therefore the process that must be gone after the deadline.
  EXPECT_EQ(failure({{"command", "sh"},
                     {"args", {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 30"}},
                     {"timeout_sec", 1}},
                    context),
            "exec_command `sh` timed out after 1s");
  // Unlike a nonzero exit, a timeout leaves no variable behind.
  EXPECT_EQ(context.vars.count("exec_result"), 0u);
  EXPECT_FALSE(test::process_exists(std::stol(test::read_text(pid_file))));
}

// The clock counts signed 64-bit nanoseconds, up to about 9.22e18, and 9'300'000'000 seconds are
// 9.3e18. A deadline that wrapped around could lie in the past and end the program at once.
TEST_F(ExecPosixProgram, TimeLimitPastTheClockRangeIsNoLimit) {
  // Both overflow the steady clock's nanoseconds; the largest also the signed seconds.
  for (const std::uint64_t timeout_sec : {9'300'000'000ull, 18'446'744'073'709'551'615ull}) {
    RunContext context;
    const auto result = std::get<json>(run(
        {{"command", "sh"}, {"args", {"-c", "echo done"}}, {"timeout_sec", timeout_sec}}, context));
    EXPECT_EQ(result["exit_code"], 0) << timeout_sec;
    EXPECT_EQ(result["stdout"], "done\n") << timeout_sec;
  }
}

TEST(ExecCommandStep, MissingProgramFailsToSpawn) {
  // A bare name is looked up on PATH by the step; a path goes to the system, which gives its
  // own reason.
  const std::pair<std::string, std::string> cases[] = {
      {"tarq-no-such-program",
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"/nonexistent/tarq-program", test::system_text(test::SystemFailure::kNoProgramThere)},
  };
  for (const auto& [command, reason] : cases) {
    RunContext context;
    EXPECT_EQ(failure({{"command", command}}, context), "spawn `" + command + "`: " + reason);
  }
}

TEST_F(ExecPosixProgram, RunsInTheFolderWithTheMergedEnvironmentAndEmptyInput) {
  test::TempDir dir;
  RunContext context;
  const auto result = std::get<json>(run({{"command", "sh"},
                                          {"args", {"-c", "pwd; echo \"$TARQ_X|$HOME\"; cat"}},
                                          {"cwd", dir.path().string()},
                                          {"env", {{"TARQ_X", "set by step"}}}},
                                         context));
  // The value of HOME shows that `env` is added to the inherited environment instead of replacing
  // it. cat adds nothing and ends at once because its input is empty. HOME must be set where the
  // tests run.
  EXPECT_EQ(result["stdout"], dir.path().string() + "\nset by step|" + std::getenv("HOME") + "\n");
}

TEST_F(ExecPosixProgram, ProgramInheritsOnlyItsStandardStreams) {
  test::TempDir dir;
  test::write_text(dir / "held", "x");
  std::FILE* held =
      std::fopen((dir / "held").string().c_str(), "r");  // a descriptor the agent has open
  RunContext context;
  const auto result =
      std::get<json>(run({{"command", "ls"}, {"args", {"/proc/self/fd"}}}, context));
  std::fclose(held);
  EXPECT_EQ(result["stdout"], "0\n1\n2\n3\n");  // 3: the folder ls itself reads
}

TEST_F(ExecPosixProgram, OutputIsDecodedWithReplacement) {
  RunContext context;
  const auto result = std::get<json>(run({{"command", "printf"}, {"args", {"a\\377b"}}}, context));
  // printf turns \377 into the byte 0xFF, which is never valid in UTF-8, so U+FFFD (EF BF BD)
  // takes its place. The literal is split because b is a hex digit and would otherwise be read as
  // part of the \xBD escape.
  EXPECT_EQ(result["stdout"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ExecCommandStep, BuildChecksItsParams) {
  EXPECT_EQ(build_failure({{"command", ""}}), "exec_command requires non-empty `command`");
  EXPECT_EQ(build_failure({{"args", json::array()}}),
            "parse exec_command params: missing field `command`");
  // rfind with position 0 tests for a prefix, so the rest of the parser's message is left open.
  EXPECT_EQ(build_failure(nullptr).rfind("parse exec_command params: invalid type: null", 0), 0u);
  // The command is not trimmed: three spaces count as non-empty and are accepted when the step is
  // built.
  EXPECT_EQ(build_failure({{"command", "   "}}), "no error");
}

}  // namespace
}  // namespace tarq::workflow::steps
