// Canonical bytes of a 200-step workflow with nested params against nlohmann::json::dump()
// of the same generic value (to_json_value without "signature"), in the same run.
// Goal: a ratio (dump time / canonical time) of at least 1.0, i.e. no slower than the
// library's own compact dump. Rounds alternate and the fastest round of each counts, so
// that load from other processes hits both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "workflow/canonical_bytes.hpp"
#include "workflow/workflow_writer.hpp"

namespace {

using namespace tarq::workflow;
using Clock = std::chrono::steady_clock;

WorkflowConfig build_workflow() {
  WorkflowConfig workflow{"bench-workflow",
                          "Benchmark \"workflow\"",
                          "two hundred steps",
                          {},
                          {},
                          {CronTrigger{"0 */5 * * * *"}, IncomingTrigger{"agent-7"}}};
  for (std::uint32_t i = 0; i < 200; ++i) {
    nlohmann::json params = {
        {"from", "/data/in/folder-" + std::to_string(i)},
        {"to", "C:\\out\\path\twith\ttabs/" + std::to_string(i)},
        {"overwrite", i % 2 == 0},
        {"retries", i},
        {"ratio", 0.25 * i + 1e-7},
        {"headers",
         {{"Content-Type", "application/json"}, {"X-Trace", "é-ü-" + std::to_string(i)}}},
        {"matrix", {{1, -2, 3.5}, {"a", nullptr, {{"deep", {{"deeper", {1, 2, 3}}}}}}}},
    };
    StepPolicy policy;
    if (i % 3 == 0)
      policy.backoff = FixedBackoff{1000 + i};
    workflow.steps.push_back({i, i % 2 == 0 ? "local_copy" : "notify", policy, std::move(params)});
  }
  return workflow;
}

double seconds_per_call(int calls, const std::function<std::size_t()>& body) {
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i)
    sink += body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / calls;
  if (sink == 0)
    std::puts("");
  return seconds;
}

}  // namespace

int main() {
  const auto workflow = build_workflow();
  auto generic = to_json_value(workflow);
  generic.erase("signature");
  const auto canonical = canonical_bytes(workflow);

  double baseline = std::numeric_limits<double>::max();
  double candidate = std::numeric_limits<double>::max();
  for (int round = 0; round < 15; ++round) {
    baseline = std::min(baseline, seconds_per_call(200, [&] { return generic.dump().size(); }));
    candidate = std::min(candidate,
                         seconds_per_call(200, [&] { return canonical_bytes(workflow).size(); }));
  }
  const double ratio = baseline / candidate;
  std::printf(
      "canonical_bytes, 200 steps (%zu bytes)   %8.1f us vs dump() %8.1f us  ratio %.2fx "
      "(goal >= 1.0x) %s\n",
      canonical.size(), candidate * 1e6, baseline * 1e6, ratio, ratio >= 1.0 ? "ok" : "MISSED");
  return 0;
}
