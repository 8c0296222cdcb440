/*
 * Adds up the bytes of one transfer and checks at each `advance` whether a log line is due. No
 * timer runs, so a stalled transfer logs nothing until more bytes are counted.
 */
#include "transfer/progress.hpp"

#include <utility>

namespace tarq::transfer {

// `now()` reads `options_`, so that member must stay declared before `start_`, and `start_` before
// `next_line_`.
ProgressLog::ProgressLog(const log::Logger& logger, std::string event, std::string file_name,
                         std::optional<std::uint64_t> total_bytes, Options options)
    : logger_(logger),
      event_(std::move(event)),
      file_name_(std::move(file_name)),
      total_(total_bytes),
      options_(std::move(options)),
      start_(now()),
      next_line_(start_ + options_.quiet_period) {}

std::chrono::steady_clock::time_point ProgressLog::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void ProgressLog::advance(std::uint64_t bytes) {
  done_ += bytes;
  const auto at = now();
  if (at < next_line_)
    return;
  // Counted from this call, not from the missed deadline: with a 5 s interval, a line at 12 s puts
  // the next at 17 s.
  next_line_ = at + options_.interval;
  const double seconds = std::chrono::duration<double>(at - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
  const auto per_second = static_cast<std::uint64_t>(rate);
  if (total_) {
    logger_.info(event_, {{"file", file_name_},
                          {"done_bytes", done_},
                          {"total_bytes", *total_},
                          {"rate_bytes_per_sec", per_second}});
  } else {
    logger_.info(event_,
                 {{"file", file_name_}, {"done_bytes", done_}, {"rate_bytes_per_sec", per_second}});
  }
}

}  // namespace tarq::transfer
