#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "util/log.hpp"

namespace tarq::test {

// Captures the log lines (every level, no colours) written while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    log::install({*log::LevelFilter::parse("trace"), false, file_});
  }
  ~LogCapture() {
    log::install({});
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything so far; may be called while other threads log.
  std::string text() {
    std::fflush(file_);
    std::string out;
    char chunk[4096];
    // pread leaves the file position, where the next line goes, alone.
    for (;;) {
      const auto got =
          ::pread(::fileno(file_), chunk, sizeof chunk, static_cast<off_t>(out.size()));
      if (got <= 0)
        break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace tarq::test
