/*
 * Runs the real agent binary as a child process with `--install-service`, `--uninstall-service` or
 * `--service`, and checks its exit status, what it prints and the unit file it leaves on disk. The
 * registration tests share one path: ServiceHome builds a temporary home with a scripted
 * `systemctl`, env() points the child at it, and the test then compares the child's result, the
 * unit file and the recorded calls. The SIGTERM test needs no `systemctl`; it starts the agent,
 * waits until it is up and signals it. On Windows each of these tests skips itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"
#include "support/link_relay.hpp"
#include "support/temp_dir.hpp"

namespace tarq::main {
namespace {

namespace fs = std::filesystem;
using test::agent_binary;
using test::run_child;

constexpr const char* kLinuxRegistration =
    "the systemd user unit and SIGTERM are the Linux registration; Windows registers with the "
    "service control manager";

// A home with a stand-in `systemctl` first on PATH: it records each call, and fails like
// systemctl without a user manager when its script says so.
class ServiceHome {
 public:
  // `systemctl_body` is shell text placed after the line that logs the arguments, so a call is
  // recorded even when the body then exits with an error.
  explicit ServiceHome(std::string_view systemctl_body = "exit 0\n") {
    const auto script = home_ / "bin/systemctl";
    test::write_text(script, "#!/bin/sh\necho \"$*\" >> '" + (home_ / "calls").string() + "'\n" +
                                 std::string(systemctl_body));
    // A newly written file normally has no execute bit; without it the lookup on PATH could pass
    // over the script and reach the host's own `systemctl`.
    fs::permissions(script, fs::perms::owner_all);
  }

  test::ChildProcess::Env env() const {
    // getenv returns null when PATH is unset, and building a string from null is undefined, hence
    // the check below.
    const char* path = std::getenv("PATH");
    return {{"PATH", (home_ / "bin").string() + ":" + (path != nullptr ? path : "")},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()}};
  }
  // Entries in `changes` replace those from env() by name, so a test can alter one variable and
  // keep the rest of the temporary home.
  test::ChildResult agent(const std::string& action, test::ChildProcess::Env changes = {}) const {
    auto environment = env();
    for (auto& [name, value] : changes)
      environment[name] = value;
    return run_child({agent_binary(), action}, environment);
  }

  // Holds only while XDG_CONFIG_HOME has the value env() gives it; a test that overrides the
  // variable has to work out the unit's path itself.
  fs::path unit() const { return home_ / "config/systemd/user/tarq-agent.service"; }
  // One line of arguments per call, oldest first, added up over the life of this home. The first
  // call creates the file, so no file means no call was made.
  std::string calls() const {
    return fs::exists(home_ / "calls") ? test::read_text(home_ / "calls") : "";
  }
  const test::TempDir& dir() const { return home_; }

 private:
  test::TempDir home_;
};

TEST(ServiceRegistration, InstallThenUninstallManageTheUserUnit) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  ServiceHome home;
  const auto installed = home.agent("--install-service");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "installed systemd user unit 'tarq-agent.service'\n");
  EXPECT_EQ(installed.err, "");
  const std::string unit = test::read_text(home.unit());
  // The newlines on both sides make this match a whole line, and canonical() means the unit must
  // name the executable with symbolic links resolved.
  EXPECT_NE(unit.find("\nExecStart=" + fs::canonical(agent_binary()).string() + " --service\n"),
            std::string::npos)
      << unit;
  // The first reload comes before the unit is written: it is the call whose failure
  // NoUserManagerIsAClearError expects to stop the action early. The second makes systemd read the
  // new file before it is enabled.
  EXPECT_EQ(home.calls(),
            "--user daemon-reload\n--user daemon-reload\n--user enable --now tarq-agent.service\n");

  const auto again = home.agent("--install-service");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: create_service\n\nCaused by:\n    unit file " +
                           home.unit().string() + " already exists\n");
  // The refused second install must leave the first unit byte for byte as it was.
  EXPECT_EQ(test::read_text(home.unit()), unit);

  const auto removed = home.agent("--uninstall-service");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "uninstalled systemd user unit 'tarq-agent.service'\n");
  EXPECT_FALSE(fs::exists(home.unit()));
  // The log still holds the calls of both installs, so only its tail belongs to this uninstall.
  EXPECT_TRUE(home.calls().ends_with(
      "--user daemon-reload\n--user disable --now tarq-agent.service\n--user daemon-reload\n"))
      << home.calls();

  const auto missing = home.agent("--uninstall-service");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: open_service\n\nCaused by:\n    unit file " +
                             home.unit().string() + " does not exist\n");
}

TEST(ServiceRegistration, UnitFolderFollowsXdgConfigHomeElseHome) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  struct Case {
    // Unset, empty and relative values all lead to `.config` under HOME; only an absolute path is
    // followed, as the XDG base directory rules ask.
    std::optional<std::string> xdg_config_home;
    std::string unit;
  };
  ServiceHome home;
  const std::vector<Case> cases = {
      {(home.dir() / "elsewhere").string(), "elsewhere/systemd/user/tarq-agent.service"},
      {std::nullopt, ".config/systemd/user/tarq-agent.service"},
      {"", ".config/systemd/user/tarq-agent.service"},
      {"relative/config", ".config/systemd/user/tarq-agent.service"},
  };
  for (const auto& c : cases) {
    const auto result = home.agent("--install-service", {{"XDG_CONFIG_HOME", c.xdg_config_home}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(home.dir() / c.unit)) << c.unit;
    // Uninstall needs the same XDG_CONFIG_HOME to find the unit. It also clears the way for the
    // next case: the last three share one path, and a leftover unit would make the next install
    // fail as already existing.
    EXPECT_EQ(home.agent("--uninstall-service", {{"XDG_CONFIG_HOME", c.xdg_config_home}}).status,
              0);
    EXPECT_FALSE(fs::exists(home.dir() / c.unit)) << c.unit;
  }
}

// Without a user manager (a container) or without systemctl at all, both actions fail before
// they touch anything, with the reason on standard error only.
TEST(ServiceRegistration, NoUserManagerIsAClearError) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  ServiceHome no_bus("echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
  ServiceHome no_systemctl;
  fs::remove(no_systemctl.dir() / "bin/systemctl");
  // Uninstall has no unit to remove here, yet the error expected is the one about the service
  // manager, which shows that the manager is tried before the unit file is looked for.
  for (const std::string action : {"--install-service", "--uninstall-service"}) {
    const auto result = no_bus.agent(action);
    EXPECT_EQ(result.status, 1) << action;
    EXPECT_EQ(result.out, "") << action;
    EXPECT_EQ(result.err,
              "Error: open service manager\n\nCaused by:\n"
              "    0: `systemctl --user daemon-reload` failed with status 1\n"
              "    1: Failed to connect to bus: No medium found\n");
    EXPECT_FALSE(fs::exists(no_bus.unit()));

    // Deleting the script is not enough, since env() keeps the host's PATH behind it; PATH is cut
    // down to the now empty `bin` folder so that no `systemctl` can be found.
    const auto absent =
        no_systemctl.agent(action, {{"PATH", (no_systemctl.dir() / "bin").string()}});
    EXPECT_EQ(absent.status, 1) << action;
    EXPECT_EQ(absent.out, "") << action;
    EXPECT_EQ(absent.err,
              "Error: open service manager\n\nCaused by:\n"
              "    0: run `systemctl --user daemon-reload`\n"
              "    1: No such file or directory\n");
    EXPECT_FALSE(fs::exists(no_systemctl.unit()));
  }
}

// A unit the manager refuses to enable is taken back, so that installing again can succeed.
TEST(ServiceRegistration, FailedEnableLeavesNoUnitBehind) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  // The pattern matches the arguments `--user enable --now tarq-agent.service` but not `--user
  // daemon-reload`. A `case` without a match ends with status 0, so both reloads succeed and only
  // the enable step fails.
  ServiceHome home(
      "case \"$*\" in *enable*) echo 'Unit tarq-agent.service has a bad setting.' >&2; exit 1;; "
      "esac\n");
  const auto result = home.agent("--install-service");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: enable service\n\nCaused by:\n"
            "    0: `systemctl --user enable --now tarq-agent.service` failed with status 1\n"
            "    1: Unit tarq-agent.service has a bad setting.\n");
  EXPECT_FALSE(fs::exists(home.unit()));
}

// systemd refuses a quote in an executable's name however it is written, so install says
// so instead of leaving a unit that cannot start.
TEST(ServiceRegistration, ExecutablePathSystemdCannotRunIsRefused) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  ServiceHome home;
  const auto copy = home.dir() / "it's here/tarq-agent";
  fs::create_directories(copy.parent_path());
  fs::copy_file(agent_binary(), copy);
  // agent() would run the original binary, so the copy is started directly; env() still supplies
  // the working `systemctl`, which lets the run get as far as creating the service.
  const auto result = run_child({copy.string(), "--install-service"}, home.env());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: create_service\n\nCaused by:\n    systemd cannot run " +
                            copy.string() +
                            ": its path holds a quote, backslash or control character\n");
  EXPECT_FALSE(fs::exists(home.unit()));
}

TEST(ServiceRegistration, ServiceRunStopsCleanlyOnSigterm) {
  if (test::on_windows())
    GTEST_SKIP() << kLinuxRegistration;
  test::TempDir home;
  // The identity goes in the TARQ folder under the XDG_DATA_HOME passed below, so the agent starts
  // as an already linked device.
  test::store_linked_identity(home / "TARQ");
  test::ChildProcess agent(
      {agent_binary(), "--service"},
      {{"XDG_DATA_HOME", home.path().string()}, {"NO_COLOR", "1"}, {"TARQ_LOG", std::nullopt}});
  // The signal must wait for this output, or it could arrive during the boot and test a different
  // path. ASSERT ends the test here if the agent never gets that far.
  ASSERT_TRUE(agent.wait_for_output("agent running")) << agent.out_so_far();
  agent.send_signal(SIGTERM);
  const auto result = agent.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  // The escaped bytes are an em dash in UTF-8, spelled out so that the match does not depend on
  // the source file's encoding.
  EXPECT_NE(result.out.find("shutdown signal received \xE2\x80\x94 stopping triggers"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("trigger manager shutting down"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace tarq::main
