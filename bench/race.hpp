#pragma once

// Timing pieces shared by the benchmark programs: a baseline and a candidate run
// alternately, and the median run of each counts, so that a busy moment of the machine
// falls on both sides alike.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tarq::bench {

struct Pair {
  double baseline = 0;   // seconds
  double candidate = 0;  // seconds
};

inline double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median seconds of each, the two run alternately `rounds` times.
inline Pair race(int rounds, const std::function<void()>& baseline,
                 const std::function<void()>& candidate) {
  std::vector<double> baseline_times, candidate_times;
  for (int round = 0; round < rounds; ++round) {
    baseline_times.push_back(seconds_of(baseline));
    candidate_times.push_back(seconds_of(candidate));
  }
  return {median(baseline_times), median(candidate_times)};
}

}  // namespace tarq::bench
