#include "auth/link_code.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/error.hpp"
#include "support/host_platform.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarq::auth {
namespace {

// What a console shows of `text`: one column per code point.
std::size_t columns(std::string_view line) {
  std::size_t count = 0;
  for (const char c : line)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char chunk[1024];
  while (const auto got = std::fread(chunk, 1, sizeof chunk, file))
    out.append(chunk, got);
  return out;
}

constexpr char kBanner[] =
    "\n"
    "\xE2\x95\xAD"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x95\xAE\n"
    "\xE2\x94\x82  TARQ device-link code: K7Q2XM       \xE2\x94\x82\n"
    "\xE2\x94\x82                                      \xE2\x94\x82\n"
    "\xE2\x94\x82  Open the TARQ web app, go to        \xE2\x94\x82\n"
    "\xE2\x94\x82  Settings \xE2\x86\x92 Devices and enter the    \xE2\x94\x82\n"
    "\xE2\x94\x82  code above to finish linking.       \xE2\x94\x82\n"
    "\xE2\x95\xB0"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x95\xAF\n"
    "\n";

constexpr char kNote[] =
    "TARQ device-link code: K7Q2XM\n"
    "\n"
    "Open the TARQ web app at https://relay.tarq.example/app/, go to\n"
    "Settings \xE2\x86\x92 Devices, enter the code above, and approve with your\n"
    "vault password.\n"
    "\n"
    "This file is deleted automatically once the device is linked.\n";

TEST(LinkCodeBanner, IsAFortyColumnBoxForASixCharacterCode) {
  const std::string banner = link_code_banner("K7Q2XM");
  EXPECT_EQ(banner, kBanner);
  std::size_t start = 0;
  std::vector<std::size_t> widths;
  for (std::size_t end; (end = banner.find('\n', start)) != std::string::npos; start = end + 1)
    widths.push_back(columns(std::string_view(banner).substr(start, end - start)));
  EXPECT_EQ(widths, (std::vector<std::size_t>{0, 40, 40, 40, 40, 40, 40, 40, 0}));
}

TEST(LinkCodeNote, NamesTheWebAppOfTheRelaysHost) {
  EXPECT_EQ(link_code_note("K7Q2XM", "https://relay.tarq.example/app/"), kNote);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://relay.tarq.example", "https://relay.tarq.example/app/"},
      {"https://relay.tarq.example/api/v1", "https://relay.tarq.example/app/"},
      {"https://user:secret@relay.tarq.example:8443", "https://relay.tarq.example:8443/app/"},
      {"http://127.0.0.1:9000", "https://127.0.0.1:9000/app/"},
  };
  for (const auto& [relay, app] : cases)
    EXPECT_EQ(web_app_url(relay), app) << relay;
}

class LinkCodeDisplayTest : public ::testing::Test {
 protected:
  LinkCodeDisplayTest() : console_(std::tmpfile()) {}
  ~LinkCodeDisplayTest() override { std::fclose(console_); }

  LinkCodeDisplay display(std::function<std::filesystem::path()> note_path) {
    return LinkCodeDisplay("https://relay.tarq.example", std::move(note_path), console_);
  }

  test::TempDir dir_;
  std::FILE* console_;
};

TEST_F(LinkCodeDisplayTest, PrintsTheBannerAndReplacesAnOwnerOnlyNote) {
  const auto note = dir_ / "data/TARQ/link-code.txt";
  const auto shown = display([&] { return note; });
  shown.show("OLD111");
  shown.show("K7Q2XM");
  EXPECT_EQ(read_all(console_), link_code_banner("OLD111") + kBanner);
  EXPECT_EQ(test::read_text(note), kNote);
  if (!test::on_windows()) {  // Windows files have no mode bits
    EXPECT_EQ(std::filesystem::status(note).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  shown.remove();
  EXPECT_FALSE(std::filesystem::exists(note));
  shown.remove();  // already gone: nothing to say
}

TEST_F(LinkCodeDisplayTest, ANoteThatCannotBeWrittenIsOnlyLogged) {
  test::write_text(dir_ / "file", "x");
  struct Case {
    std::function<std::filesystem::path()> note_path;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {[]() -> std::filesystem::path { throw Error("no local data dir"); },
       "DEBUG tarq_agent::auth: couldn't write link-code.txt err=\"no data dir\""},
      {[&] { return dir_ / "file/link-code.txt"; },
       "DEBUG tarq_agent::auth: couldn't write link-code.txt err=" +
           test::quoted_value_start("create " + (dir_ / "file").string())},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    const auto shown = display(c.note_path);
    shown.show("K7Q2XM");
    shown.remove();
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  EXPECT_EQ(read_all(console_), std::string(kBanner) + kBanner);
}

}  // namespace
}  // namespace tarq::auth
