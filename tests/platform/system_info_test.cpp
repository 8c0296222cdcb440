/*
 * Compares the figures of SystemInfo with what Linux reports through /proc and `df`, and checks
 * the CPU percentage and system names on their own. The helpers read the reference values and turn
 * them into bytes, since meminfo counts in KiB. Because the two sides are read at different
 * moments, figures that can move are compared with a tolerance.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child_process.hpp"
#include "support/host_platform.hpp"

namespace tarq::platform {
namespace {

// Figures of a busy shared machine move between two reads: "close" is within 5 %.
void expect_close(std::uint64_t measured, std::uint64_t reference, const char* what) {
  // Converted before subtracting, because an unsigned difference would wrap around when `measured`
  // is the smaller one.
  const double difference =
      std::abs(static_cast<double>(measured) - static_cast<double>(reference));
  // The margin scales with the reference: 1000 allows a difference of 50, while 0 allows none.
  EXPECT_LE(difference, 0.05 * static_cast<double>(reference))
      << what << ": measured " << measured << ", reference " << reference;
}

// Reads lines such as "MemTotal: 2048 kB", which would give 2097152. A missing key marks the test
// as failed and returns 0, so the caller still goes on.
std::uint64_t meminfo_bytes(const std::string& key) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name, rest;
  std::uint64_t kib = 0;
  while (meminfo >> name >> kib) {
    // Drops the rest of the line, the unit if there is one, so that the next round starts at a
    // key.
    std::getline(meminfo, rest);
    if (name == key + ":")
      return kib * 1024;
  }
  ADD_FAILURE() << key << " not in /proc/meminfo";
  return 0;
}

// What `df` itself says is available on the file system of "/", in bytes.
std::uint64_t df_available_of_root() {
  // Block size 1 makes `df` print bytes, and with a single output column its output is one header
  // word followed by the number.
  test::ChildProcess df({"/bin/df", "-B1", "--output=avail", "/"});
  const auto result = df.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string header;
  std::uint64_t available = 0;
  lines >> header >> available;
  return available;
}

TEST(SystemInfo, FiguresAgreeWithProcAndDf) {
  if (test::on_windows())
    GTEST_SKIP() << "compares with /proc and df, which Windows does not have";
  SystemInfo info;
  const SystemFigures figures = info.refresh();

  expect_close(figures.memory_total_bytes, meminfo_bytes("MemTotal"), "total memory");
  expect_close(figures.memory_available_bytes, meminfo_bytes("MemAvailable"), "available memory");

  const auto root = std::find_if(figures.disks.begin(), figures.disks.end(),
                                 [](const DiskSpace& disk) { return disk.root == "/"; });
  // Fatal, because the lines below dereference `root`.
  ASSERT_NE(root, figures.disks.end()) << "the root file system is not among the disks";
  expect_close(root->free_bytes, df_available_of_root(), "free space of /");
  EXPECT_GE(root->total_bytes, root->free_bytes);
  for (const auto& disk : figures.disks) {
    // Each disk also counts itself, so 1 means that no other entry has the same root.
    EXPECT_EQ(std::count_if(figures.disks.begin(), figures.disks.end(),
                            [&](const DiskSpace& other) { return other.root == disk.root; }),
              1)
        << disk.root << " listed twice";
    EXPECT_NE(disk.root.rfind("/proc", 0), 0u) << "pseudo file system listed: " << disk.root;
  }

  // The first number in this file is the seconds since boot, with a fraction; 12.5 becomes 12500
  // ms.
  std::ifstream proc_uptime("/proc/uptime");
  double uptime_seconds = 0;
  proc_uptime >> uptime_seconds;
  expect_close(figures.uptime_ms, static_cast<std::uint64_t>(uptime_seconds * 1000), "uptime");
}

TEST(SystemInfo, CpuUseIsAPercentageOnEveryRefresh) {
  SystemInfo info;
  for (int refresh = 0; refresh < 2; ++refresh) {
    const double cpu = info.refresh().cpu_percent;
    // The second refresh follows at once: counters that have not moved give NaN.
    if (refresh == 0 || std::isfinite(cpu)) {
      // NaN fails both comparisons, so the first refresh must already give a real number; only the
      // second may be NaN.
      EXPECT_GE(cpu, 0.0) << "refresh " << refresh;
      EXPECT_LE(cpu, 100.0) << "refresh " << refresh;
    }
  }
}

TEST(SystemInfo, NamesTheSystem) {
  const bool windows = test::on_windows();
  EXPECT_EQ(platform_name(), windows ? "windows" : "linux");
  const std::string description = os_description();
  EXPECT_EQ(description.rfind(windows ? "Windows " : "Linux ", 0), 0u) << description;
  EXPECT_GT(description.size(), 6u) << "no release after the name";
}

}  // namespace
}  // namespace tarq::platform
