#include "platform/service_command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

struct QuotingCase {
  std::string path;
  std::string quoted;
};

TEST(ServiceCommandLine, WindowsQuotingFollowsTheCommandLineParser) {
  const std::vector<QuotingCase> cases = {
      {R"(C:\TARQ\tarq-agent.exe)", R"(C:\TARQ\tarq-agent.exe)"},
      {R"(C:\Program Files\TARQ\tarq-agent.exe)", R"("C:\Program Files\TARQ\tarq-agent.exe")"},
      {"C:\\a\tb\\x.exe", "\"C:\\a\tb\\x.exe\""},
      {"C:\\a\nb\\x.exe", "\"C:\\a\nb\\x.exe\""},
      {"C:\\a\vb\\x.exe", "\"C:\\a\vb\\x.exe\""},
      // Backslashes are literal unless a quote follows them: none here, so nothing changes.
      {R"(C:\\server\share\x.exe)", R"(C:\\server\share\x.exe)"},
      {R"(C:\a"b\x.exe)", R"("C:\a\"b\x.exe")"},
      // Two backslashes before a quote become four, then the escaped quote.
      {R"(C:\a\\"b\x.exe)", R"("C:\a\\\\\"b\x.exe")"},
      // Trailing backslashes are doubled so that they leave the closing quote alone.
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      // Backslashes inside a quoted path, away from any quote, stay single.
      {R"(C:\my dir\\sub\x.exe)", R"("C:\my dir\\sub\x.exe")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_windows_argument(c.path), c.quoted) << c.path;
  EXPECT_EQ(windows_service_command(R"(C:\Program Files\TARQ\tarq-agent.exe)"),
            R"("C:\Program Files\TARQ\tarq-agent.exe" --service)");
}

TEST(ServiceCommandLine, SystemdQuotingKeepsTheCommandWordIntact) {
  const std::vector<QuotingCase> cases = {
      {"/opt/tarq/tarq-agent", "/opt/tarq/tarq-agent"},
      {"/opt/my apps/tarq-agent", "\"/opt/my apps/tarq-agent\""},
      {"/opt/a\"b/tarq-agent", "\"/opt/a\\\"b/tarq-agent\""},
      {"/opt/a'b/tarq-agent", "\"/opt/a'b/tarq-agent\""},
      {"/opt/a\\b/tarq-agent", "\"/opt/a\\\\b/tarq-agent\""},
      {"/opt/a\\\"b/tarq-agent", "\"/opt/a\\\\\\\"b/tarq-agent\""},
      {"/opt/a\tb/tarq-agent", "\"/opt/a\\tb/tarq-agent\""},
      {"/opt/a\nb/tarq-agent", "\"/opt/a\\nb/tarq-agent\""},
      {"/opt/100%/tarq-agent", "/opt/100%%/tarq-agent"},
      {"/opt/100% sure/tarq-agent", "\"/opt/100%% sure/tarq-agent\""},
      {"/opt/$HOME/tarq-agent", "/opt/$HOME/tarq-agent"},
      {"/opt/a;b/tarq-agent", "\"/opt/a;b/tarq-agent\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_systemd_executable(c.path), c.quoted) << c.path;
}

TEST(ServiceCommandLine, SystemdUnitText) {
  EXPECT_EQ(systemd_unit_text("/opt/tarq/tarq-agent", "TARQ agent at 100%"),
            "[Unit]\n"
            "Description=TARQ agent at 100%%\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=/opt/tarq/tarq-agent --service\n"
            "Restart=on-failure\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

std::optional<std::filesystem::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (auto found = std::filesystem::path(rest.substr(0, colon)) / program;
        std::filesystem::exists(found))
      return found;
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return std::nullopt;
}

// systemd itself reads the unit back: a wrongly quoted command word names a file that is
// not there, which verify reports. (Quotes, backslashes and control characters are left
// out: systemd refuses them in an executable's name however they are written.)
TEST(ServiceCommandLine, SystemdAcceptsTheUnitForAnAwkwardPath) {
  const auto analyze = on_path("systemd-analyze");
  if (!analyze)
    GTEST_SKIP() << "systemd-analyze is not installed";
  test::TempDir home;
  for (const std::string folder : {"plain", "my apps", "100% $HOME", "a;b"}) {
    const auto executable = home / folder / "tarq-agent";
    test::write_text(executable, "#!/bin/sh\n");
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    const auto unit = home / folder / "tarq-agent.service";
    test::write_text(unit, systemd_unit_text(executable.string(), "TARQ agent"));
    const auto result = test::run_child({analyze->string(), "verify", unit.string()});
    EXPECT_EQ(result.status, 0) << folder << ": " << result.err;
    EXPECT_EQ(result.err.find("tarq-agent.service"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tarq::platform
