#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"
#include "util/json_string.hpp"
#include "util/log.hpp"

namespace tarq::test {

// Captures the log lines (every level, no colours) written while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::fopen((folder_ / "log").string().c_str(), "wb")) {
    log::install({*log::LevelFilter::parse("trace"), false, file_});
  }
  ~LogCapture() {
    log::install({});
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything so far; may be called while other threads log. Read through a second handle,
  // so that the position where the next line goes stays where it is.
  std::string text() {
    std::fflush(file_);
    std::ifstream in(folder_ / "log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  TempDir folder_;
  std::FILE* file_;
};

// The start of a quoted field value as a log line shows it, for finding a value by its
// start: quotation marks and backslashes come escaped (a Windows path's are doubled).
inline std::string quoted_value_start(std::string_view text) {
  std::string out;
  util::append_json_string(out, text);
  out.pop_back();  // the closing quotation mark, where the value goes on
  return out;
}

}  // namespace tarq::test
