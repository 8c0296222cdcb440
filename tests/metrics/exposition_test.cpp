#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include "metrics/agent_metrics.hpp"
#include "platform/process_figures.hpp"
#include "support/exposition_check.hpp"
#include "support/host_platform.hpp"

namespace tarq::metrics {
namespace {

TEST(CounterFamilyTest, CellsFollowTheLabelTablesAndStrayIndicesCountNowhere) {
  CounterFamily family({{"op", {"a", "b", "c"}}, {"outcome", {"ok", "failed"}}});
  family.add({2, 1}, 5);
  family.add({0, 0});
  family.add({3, 0});  // past the op table
  family.add({0});     // too few indices
  EXPECT_EQ(family.value({2, 1}), 5u);
  EXPECT_EQ(family.value({0, 0}), 1u);
  std::uint64_t total = 0;
  for (std::size_t cell = 0; cell < family.cell_count(); ++cell)
    total += family.cell_value(cell);
  EXPECT_EQ(total, 6u);
  EXPECT_EQ(family.cell_count(), 6u);
  EXPECT_EQ(family.values_of(5), (std::vector<std::string_view>{"c", "failed"}));
}

TEST(ExpositionWriterTest, EscapesHelpAndLabelValuesAndWritesEveryCell) {
  ExpositionWriter out;
  out.family("x_total", "a \\ b\nc \"q\"", "counter");
  out.sample("x_total", {{"path", "C:\\a\"b\nc"}}, std::uint64_t{3});
  CounterFamily family({{"kind", {"cron", "startup"}}});
  family.add({1});
  out.counter("y_total", "Y.", family);
  out.sample("z", {}, 0.25);
  EXPECT_EQ(out.take(),
            "# HELP x_total a \\\\ b\\nc \"q\"\n"
            "# TYPE x_total counter\n"
            "x_total{path=\"C:\\\\a\\\"b\\nc\"} 3\n"
            "# HELP y_total Y.\n"
            "# TYPE y_total counter\n"
            "y_total{kind=\"cron\"} 0\n"
            "y_total{kind=\"startup\"} 1\n"
            "z 0.25\n");
}

// The checker itself must catch what it is there to catch, or the route tests prove nothing.
TEST(ExpositionCheckTest, RejectsWhatTheFormatForbids) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"no type", "a 1\n"},
      {"typed twice", "# TYPE a gauge\n# TYPE a gauge\na 1\n"},
      {"counter without _total", "# TYPE a counter\na 1\n"},
      {"bad name", "# TYPE 1a gauge\n1a 1\n"},
      {"bad label name", "# TYPE a gauge\na{1x=\"v\"} 1\n"},
      {"unquoted label", "# TYPE a gauge\na{x=v} 1\n"},
      {"bad escape", "# TYPE a gauge\na{x=\"\\t\"} 1\n"},
      {"bad value", "# TYPE a gauge\na one\n"},
      {"series twice", "# TYPE a gauge\na{x=\"1\"} 1\na{x=\"1\"} 2\n"},
      {"type after samples", "# TYPE a gauge\na 1\n# TYPE a gauge\n"},
      {"no final line feed", "# TYPE a gauge\na 1"},
      {"empty line", "# TYPE a gauge\n\na 1\n"},
  };
  for (const auto& [what, text] : bad)
    EXPECT_FALSE(test::parse_exposition(text).faults.empty()) << what;
  const auto good = test::parse_exposition(
      "# a comment\n# HELP a_total A.\n# TYPE a_total counter\na_total{x=\"\\\"\"} 1e+3\n");
  EXPECT_TRUE(good.faults.empty()) << good.faults.front();
  ASSERT_NE(good.find("a_total", {{"x", "\""}}), nullptr);
  EXPECT_EQ(good.find("a_total", {{"x", "\""}})->value, 1000);
}

TEST(AgentMetricsTest, RendersEveryFamilyStrictlyWithThisProcessesFigures) {
  AgentMetrics metrics;
  metrics.count_command("run_workflow", Outcome::kOk);
  metrics.count_command("made_up_op", Outcome::kFailed);
  metrics.count_trigger(TriggerKind::kCron);
  metrics.bytes_sent.add(1234);
  metrics.event_stream_connected.set(1);
  const auto process = platform::read_process_figures();
  ASSERT_TRUE(process.resident_memory_bytes && process.start_time_seconds);
  const ScrapeFigures figures{"0.1.0", 4096, process.resident_memory_bytes, process.open_fds,
                              process.start_time_seconds};

  const auto parsed = test::parse_exposition(render_agent_metrics(metrics, figures));

  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front();
  for (const auto& [name, type] : parsed.types) {
    EXPECT_TRUE(name.starts_with("tarq_agent_") || name.starts_with("process_")) << name;
    EXPECT_TRUE(type == "counter" || type == "gauge") << name;
  }
  auto value = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
    const auto* sample = parsed.find(name, labels);
    return sample ? sample->value : -1;
  };
  EXPECT_EQ(value("tarq_agent_build_info", {{"version", "0.1.0"}}), 1);
  EXPECT_EQ(value("tarq_agent_commands_total", {{"op", "run_workflow"}, {"outcome", "ok"}}), 1);
  EXPECT_EQ(value("tarq_agent_commands_total", {{"op", "other"}, {"outcome", "failed"}}), 1);
  EXPECT_EQ(value("tarq_agent_commands_total", {{"op", "ping"}, {"outcome", "ok"}}), 0);
  EXPECT_EQ(value("tarq_agent_trigger_firings_total", {{"kind", "cron"}}), 1);
  EXPECT_EQ(value("tarq_agent_transfer_sent_bytes_total", {}), 1234);
  EXPECT_EQ(value("tarq_agent_event_stream_connected", {}), 1);
  EXPECT_EQ(value("tarq_agent_run_store_size_bytes", {}), 4096);
  EXPECT_GT(value("process_resident_memory_bytes", {}), 1 << 20);
  // At least the standard streams and the test's own files; Wine does not count a process's
  // handles, and a figure that is not known is left out.
  if (test::under_wine())
    EXPECT_EQ(value("process_open_fds", {}), -1);
  else
    EXPECT_GE(value("process_open_fds", {}), 3);
  EXPECT_GT(value("process_start_time_seconds", {}), 1.6e9);
  EXPECT_GE(value("tarq_agent_uptime_seconds", {}), 0);
}

TEST(AgentMetricsTest, FiguresThatCouldNotBeReadAreLeftOut) {
  const auto parsed = test::parse_exposition(render_agent_metrics(AgentMetrics{}, {"0.1.0"}));
  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.front();
  EXPECT_FALSE(parsed.types.contains("process_open_fds"));
  EXPECT_FALSE(parsed.types.contains("tarq_agent_run_store_size_bytes"));
}

}  // namespace
}  // namespace tarq::metrics
