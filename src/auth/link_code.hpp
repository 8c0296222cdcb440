#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarq::auth {

// The box printed on the console while a link is pending (40 columns for a 6-character
// code), with an empty line before and after it.
std::string link_code_banner(std::string_view code);

// The text of link-code.txt: the code and where to enter it.
std::string link_code_note(std::string_view code, std::string_view web_app_url);

// Where the user approves the link: the relay's host over https, with the path "/app/"
// (any user information in `relay_url` is left out). Throws `Error` for an invalid URL.
std::string web_app_url(std::string_view relay_url);

// Shows a pending link code to the user: the banner on the console and link-code.txt in
// the data directory, for a user who only sees the files (a service). Neither may stop the
// link: a file that cannot be written is logged at DEBUG only.
class LinkCodeDisplay {
 public:
  // `note_path` throws when there is no data directory.
  LinkCodeDisplay(std::string relay_url, std::function<std::filesystem::path()> note_path,
                  std::FILE* console = stdout);

  // Prints the banner and writes link-code.txt (owner-only), replacing an earlier one.
  // Blocking.
  void show(std::string_view code) const;
  // Deletes link-code.txt; every failure is ignored. Blocking.
  void remove() const;

 private:
  std::string relay_url_;
  std::function<std::filesystem::path()> note_path_;
  std::FILE* console_;
};

}  // namespace tarq::auth
