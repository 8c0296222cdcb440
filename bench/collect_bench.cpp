// The folder scan of the collect step against a plain std::filesystem walk of the same
// tree of 100 000 files (100 folders of 1 000 files, in a fresh temporary folder):
//   candidate: scan_dir(recursive, filter "*"), which builds the JSON file list;
//   baseline:  recursive_directory_iterator reading each regular file's size and
//              modification time into a vector (the same facts, no JSON);
//   and, for reference, the bare walk that only visits the entries.
// Goal: candidate at most 1.5x the baseline. Rounds alternate and the fastest round of
// each counts, so that load from other processes hits both alike.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "workflow/steps/dir_scan.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kRounds = 5;

struct FileFacts {
  std::string path;
  std::uintmax_t size;
  fs::file_time_type mtime;
};

double seconds(const std::function<std::size_t()>& body, std::size_t& count) {
  const auto start = Clock::now();
  count = body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void make_tree(const fs::path& root) {
  for (int folder = 0; folder < kFolders; ++folder) {
    const auto dir = root / ("d" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::ofstream(dir / ("f" + std::to_string(file) + ".dat")) << file;
    }
  }
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tarq-collect-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  make_tree(root);

  const auto candidate = [&] { return tarq::workflow::steps::scan_dir(root, true, "*").size(); };
  const auto baseline = [&] {
    std::vector<FileFacts> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) {
        files.push_back({entry.path().string(), entry.file_size(), entry.last_write_time()});
      }
    }
    return files.size();
  };
  const auto bare = [&] {
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      (void)entry;
      ++entries;
    }
    return entries;
  };

  double best_candidate = std::numeric_limits<double>::max();
  double best_baseline = best_candidate;
  double best_bare = best_candidate;
  std::size_t listed = 0;
  std::size_t walked = 0;
  std::size_t visited = 0;
  bare();  // warm the file-system caches
  for (int round = 0; round < kRounds; ++round) {
    best_baseline = std::min(best_baseline, seconds(baseline, walked));
    best_candidate = std::min(best_candidate, seconds(candidate, listed));
    best_bare = std::min(best_bare, seconds(bare, visited));
  }
  fs::remove_all(root);

  std::printf("collect scan of %zu files:        %8.1f ms\n", listed, best_candidate * 1e3);
  std::printf("plain walk with size and mtime:  %8.1f ms (%zu files)\n", best_baseline * 1e3,
              walked);
  std::printf("bare walk:                       %8.1f ms (%zu entries)\n", best_bare * 1e3,
              visited);
  std::printf("ratio collect / plain walk: %.2fx (goal <= 1.5x)\n", best_candidate / best_baseline);
  std::printf("ratio collect / bare walk:  %.2fx\n", best_candidate / best_bare);
  return listed == walked ? 0 : 1;
}
