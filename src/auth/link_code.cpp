/*
 * Words the notice that tells a user which link code to enter, and delivers it on two channels.
 * `show` prints to the console first and writes the file second, so a missing data directory or a
 * failed write still leaves the code on screen. `show` and `remove` each ask `note_path_` afresh;
 * the display keeps no record of having written a file.
 */
#include "auth/link_code.hpp"

#include <system_error>

#include "auth/logger.hpp"
#include "base/error.hpp"
#include "net/url.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"

namespace tarq::auth {

std::string link_code_banner(std::string_view code) {
  std::string banner = "\n";
  banner += "\u256D";
  for (int i = 0; i < 38; ++i)
    banner += "\u2500";
  banner += "\u256E\n";
  // The row is 1 border, 25 columns of text, the code, 7 spaces and 1 border: a 6-character code
  // gives 40, the same as 38 dashes and two corners. The padding is fixed, so another code length
  // moves the right border.
  banner += "\u2502  TARQ device-link code: ";
  banner += code;
  banner += "       \u2502\n";
  banner += "\u2502                                      \u2502\n";
  banner += "\u2502  Open the TARQ web app, go to        \u2502\n";
  banner += "\u2502  Settings \u2192 Devices and enter the    \u2502\n";
  banner += "\u2502  code above to finish linking.       \u2502\n";
  banner += "\u2570";
  for (int i = 0; i < 38; ++i)
    banner += "\u2500";
  banner += "\u256F\n\n";
  return banner;
}

std::string link_code_note(std::string_view code, std::string_view web_app_url) {
  std::string note = "TARQ device-link code: ";
  note += code;
  note += "\n\nOpen the TARQ web app at ";
  note += web_app_url;
  note +=
      ", go to\n"
      "Settings \u2192 Devices, enter the code above, and approve with your\n"
      "vault password.\n"
      "\n"
      "This file is deleted automatically once the device is linked.\n";
  return note;
}

std::string web_app_url(std::string_view relay_url) {
  return "https://" + net::parse_target(relay_url).host_header + "/app/";
}

LinkCodeDisplay::LinkCodeDisplay(std::string relay_url,
                                 std::function<std::filesystem::path()> note_path,
                                 std::FILE* console)
    : relay_url_(std::move(relay_url)), note_path_(std::move(note_path)), console_(console) {}

void LinkCodeDisplay::show(std::string_view code) const {
  const auto banner = link_code_banner(code);
  std::fwrite(banner.data(), 1, banner.size(), console_);
  // A redirected stdout is usually block-buffered; without the flush the code could sit unseen
  // while the link waits for approval.
  std::fflush(console_);

  std::filesystem::path path;
  try {
    path = note_path_();
  } catch (const std::exception&) {
    kLog.debug("couldn't write link-code.txt", {{"err", "no data dir"}});
    return;
  }
  try {
    // `web_app_url` throws on an invalid relay URL, so it is called inside the try: that too is
    // only logged.
    util::write_file_atomically(path, link_code_note(code, web_app_url(relay_url_)));
  } catch (...) {
    kLog.debug("couldn't write link-code.txt", {{"err", error_text(std::current_exception())}});
  }
}

void LinkCodeDisplay::remove() const {
  try {
    std::error_code ignored;
    std::filesystem::remove(note_path_(), ignored);
  } catch (const std::exception&) {
    // No data directory: nothing to remove.
  }
}

}  // namespace tarq::auth
