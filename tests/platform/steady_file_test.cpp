/*
 * Checks a reader that hands out a file in chunks and fails if the file changes before it has been
 * read to the end. `read_all` drains a reader with a chosen buffer size, and the tests use it on
 * unchanged files, on files altered halfway through and on paths that cannot be opened.
 */
#include "platform/steady_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/error_of.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::TempDir;
using test::write_text;

// A read of 0 bytes is taken as the end of the file; errors pass through as exceptions.
std::string read_all(SteadyFileReader& reader, std::size_t chunk) {
  std::string out;
  std::vector<std::uint8_t> buffer(chunk);
  while (const std::size_t n = reader.read(buffer))
    out.append(buffer.begin(), buffer.begin() + n);
  return out;
}

TEST(SteadyFileReader, ReadsAnUnchangedFileWhole) {
  TempDir dir;
  const std::string content(100000, 'q');
  write_text(dir / "file", content);
  // One buffer larger than the file and two that do not divide it: 100000 bytes leave a last read
  // of 1696 with 4096, and of 5 with 7.
  for (const std::size_t chunk : {1u << 20, 4096u, 7u}) {
    SteadyFileReader reader(dir / "file");
    EXPECT_EQ(reader.size(), content.size());
    EXPECT_EQ(read_all(reader, chunk), content);
  }
  write_text(dir / "empty", "");
  SteadyFileReader empty(dir / "empty");
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(read_all(empty, 16), "");
}

TEST(SteadyFileReader, AChangeBeforeTheLastByteFailsTheRead) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes = {
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"shrunk", [](const fs::path& p) { fs::resize_file(p, 10); }},
      {"rewritten in place",
       [](const fs::path& p) {
         // Opening for both input and output does not truncate, so the file stays at 8192 bytes
         // and its size cannot give the change away.
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "X";
         // Moving the time five seconds on makes the change visible even where file times are
         // coarse.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_text(dir / "file", std::string(8192, 'a'));
    SteadyFileReader reader(dir / "file");
    std::vector<std::uint8_t> buffer(4096);
    // Exactly half of the file is read before the change, so the error has to come from the reads
    // that follow.
    EXPECT_EQ(reader.read(buffer), 4096u);
    change(dir / "file");
    EXPECT_EQ(error_of([&] { read_all(reader, 4096); }), "changed while sending");
  }
}

TEST(SteadyFileReader, OpenFailuresGiveTheSystemReason) {
  TempDir dir;
  EXPECT_EQ(error_of([&] { SteadyFileReader(dir / "missing"); }),
            test::system_text(test::SystemFailure::kMissingFile));
  EXPECT_EQ(error_of([&] { SteadyFileReader(dir.path()); }),
            test::system_text(test::SystemFailure::kIsAFolder));
}

}  // namespace
}  // namespace tarq::platform
