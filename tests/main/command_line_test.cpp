#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "main/cli.hpp"
#include "platform/path_text.hpp"
#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

using test::agent_binary;
using test::run_child;

const std::string kUsage(usage_text());

struct BinaryCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(CommandLine, ExactTextsAndStatuses) {
  const std::string sign_usage =
      "Error: sign: missing input file\n\nUSAGE: tarq-agent sign <workflow.json> "
      "[--in-place|--out <path>]\n";
  const std::vector<BinaryCase> cases = {
      {{"--help", "extra", "words"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--version"}, 0, "0.1.0\n", ""},
      {{"RUN"}, 2, kUsage, "unknown flag: RUN\n"},
      {{"-V"}, 2, kUsage, "unknown flag: -V\n"},
      {{"sign"}, 1, "", sign_usage},
      {{"sign", "a.json", "--out"}, 1, "", "Error: sign: --out requires a path\n"},
      {{"sign", "a.json", "--in-place", "--out", "b.json"},
       1,
       "",
       "Error: sign: --in-place and --out are mutually exclusive\n"},
      {{"sign", "a.json", "--in-place", "--out", "b.json", "--what"},
       1,
       "",
       "Error: sign: unknown argument `--what`\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {agent_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_child(argv);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CommandLine, UsageDescriptionsStartInColumn33) {
  ASSERT_EQ(kUsage.substr(0, kUsage.find('\n')),
            "tarq-agent 0.1.0 \xE2\x80\x94 TARQ Managed File Transfer agent");
  for (const std::string described :
       {"run in foreground", "run under a service manager",
        "register with the platform service host", "wipe stored identity (keyring + file vault)"}) {
    const auto at = kUsage.find(described);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at - kUsage.rfind('\n', at) - 1, 32u) << described;
  }
  EXPECT_TRUE(kUsage.ends_with("--version | --help\n\n"));
}

TEST(CommandLine, ResetOnANeverLinkedMachineAndOnALinkedOne) {
  if (!test::data_folder_follows_environment())
    GTEST_SKIP() << test::kFixedDataFolder;
  test::TempDir home;
  const test::ChildProcess::Env env = {{"XDG_DATA_HOME", home.path().string()}};
  const std::string cleared =
      "Stored identity cleared. Run `tarq-agent` to start a fresh link flow.\n";

  auto result = run_child({agent_binary(), "--reset"}, env);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, cleared);

  test::write_text(home / "TARQ/vault.enc", "{}");
  test::write_text(home / "TARQ/link-code.txt", "code");
  test::write_text(home / "TARQ/agent.toml", "kept");
  result = run_child({agent_binary(), "--reset"}, env);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, cleared);
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/vault.enc"));
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/link-code.txt"));
  EXPECT_TRUE(std::filesystem::exists(home / "TARQ/agent.toml"));
}

// A vault that cannot be removed (here a folder with something in it, which stops root too)
// is a failure naming it, not a cleared identity.
TEST(CommandLine, ResetThatCannotRemoveTheVaultFails) {
  if (!test::data_folder_follows_environment())
    GTEST_SKIP() << test::kFixedDataFolder;
  test::TempDir home;
  test::write_text(home / "TARQ/vault.enc/inside", "x");
  test::write_text(home / "TARQ/link-code.txt", "code");
  const auto result =
      run_child({agent_binary(), "--reset"}, {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Error: remove " + (home / "TARQ/vault.enc").string()))
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(home / "TARQ/link-code.txt"));
}

TEST(SignArguments, OutputPathRules) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"a.json"}, "a.json", "a.signed.json"},
      {{"dir/a.b.json"}, "dir/a.b.json", "dir/a.b.signed.json"},
      {{"/abs/flow"}, "/abs/flow", "/abs/flow.signed.json"},
      {{"dir/.hidden"}, "dir/.hidden", "dir/.hidden.signed.json"},
      {{"r\xC3\xA9sum\xC3\xA9.json"},
       "r\xC3\xA9sum\xC3\xA9.json",
       "r\xC3\xA9sum\xC3\xA9.signed.json"},
      {{"\xE6\x95\xB0\xE6\x8D\xAE/flow"},
       "\xE6\x95\xB0\xE6\x8D\xAE/flow",
       "\xE6\x95\xB0\xE6\x8D\xAE/flow.signed.json"},
      {{"a.json", "--in-place"}, "a.json", "a.json"},
      {{"a.json", "--out", "x.json", "--out", "y.json"}, "a.json", "y.json"},
  };
  for (const auto& c : cases) {
    const auto paths = parse_sign_args(c.args);
    EXPECT_EQ(paths.input, platform::path_from_text(c.input));
    EXPECT_EQ(paths.output, platform::path_from_text(c.output)) << c.args.front();
  }
}

TEST(ErrorReport, CausesAreListedAndNumberedWhenSeveral) {
  const auto report = [](std::vector<std::string> chain) {
    return error_report(std::make_exception_ptr(Error(std::move(chain))));
  };
  EXPECT_EQ(report({"boom"}), "Error: boom\n");
  EXPECT_EQ(report({"persist agent.toml", "Permission denied"}),
            "Error: persist agent.toml\n\nCaused by:\n    Permission denied\n");
  EXPECT_EQ(report({"a", "b", "c"}), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

}  // namespace
}  // namespace tarq::main
