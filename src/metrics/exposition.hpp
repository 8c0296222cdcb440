#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/counter.hpp"

namespace tarq::metrics {

using LabelPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes the Prometheus text exposition format, version 0.0.4: a family's HELP and TYPE
// lines, then its samples. Label values and help texts are escaped as the format requires.
class ExpositionWriter {
 public:
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

  // `type` is "counter" or "gauge".
  void family(std::string_view name, std::string_view help, std::string_view type);
  void sample(std::string_view name, const LabelPairs& labels, std::uint64_t value);
  void sample(std::string_view name, const LabelPairs& labels, std::int64_t value);
  void sample(std::string_view name, const LabelPairs& labels, double value);

  // A whole family in one call.
  void counter(std::string_view name, std::string_view help, const Counter& counter);
  void gauge(std::string_view name, std::string_view help, const Gauge& gauge);
  // Every cell of `family`, zeros too: a series that appears only once it moved would
  // make rates over its first increase impossible.
  void counter(std::string_view name, std::string_view help, const CounterFamily& family);

  std::string take() { return std::move(text_); }

 private:
  void sample_text(std::string_view name, const LabelPairs& labels, std::string_view value);

  std::string text_;
};

}  // namespace tarq::metrics
