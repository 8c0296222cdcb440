#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/log.hpp"

namespace tarq::transfer {

// Tells a person who watches the log how a long transfer moves: once the transfer has run
// for `quiet_period`, and then at most once per `interval`, it logs at INFO `event` with the
// file name, the bytes done of the total (when the total is known) and the rate since the
// start. A transfer that ends within the quiet period logs nothing.
class ProgressLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    std::chrono::milliseconds quiet_period = std::chrono::seconds(5);
    std::chrono::milliseconds interval = std::chrono::seconds(5);
    Clock now;  // steady_clock when empty
  };

  // `event` is the log message ("send progress", "receive progress").
  // `total_bytes` is nullopt when the size is not known up front (a download).
  ProgressLog(const log::Logger& logger, std::string event, std::string file_name,
              std::optional<std::uint64_t> total_bytes, Options options);

  // Counts `bytes` more done, and logs when a line is due.
  void advance(std::uint64_t bytes);

  std::uint64_t done() const { return done_; }

 private:
  std::chrono::steady_clock::time_point now() const;

  const log::Logger& logger_;
  std::string event_;
  std::string file_name_;
  std::optional<std::uint64_t> total_;
  Options options_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_line_;
  std::uint64_t done_ = 0;
};

}  // namespace tarq::transfer
