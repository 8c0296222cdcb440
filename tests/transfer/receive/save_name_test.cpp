/*
 * Checks how a transferred file name becomes a path to save under. save_name() cleans the name,
 * numbered_name() puts a number into it, and free_save_path() goes through these candidates until
 * one is not taken in the folder. The first two are tested on strings alone, the last on a
 * temporary folder that fills up step by step.
 */
#include "transfer/receive/save_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"

namespace tarq::transfer::receive {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

TEST(SaveName, CleansTheTransferredName) {
  // Leading separators are dropped; other separators, colons and each "..", taken from the left,
  // become "_". So "../../etc/x" gives four of them before "etc_x", and "..." gives "_" and the
  // dot left over. A name with nothing left becomes "file".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf.pqc", "report.pdf"},
      {"a.pqc.pqc", "a"},
      {"a.PQC", "a.PQC"},  // the suffix is matched exactly
      {"  notes.txt \t\n", "notes.txt"},
      {"\xC2\xA0wide\xE3\x80\x80", "wide"},  // Unicode white space too
      {" x.pqc ", "x"},
      {"x.pqc .pqc", "x.pqc "},  // trimmed first, then the suffix
      {"../../etc/x", "____etc_x"},
      {"/\\/abs/path", "abs_path"},
      {"C:evil.exe", "C_evil.exe"},
      {"a\\b:c/d", "a_b_c_d"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {".pqc", "file"},
      {"   ", "file"},
      {"", "file"},
      {"///", "file"},
      {"...", "_."},
      {"....", "__"},
      {"a..b...c", "a_b_.c"},
      {".env", ".env"},
      {"data.", "data."},
      {"Résumé 2024.pdf", "Résumé 2024.pdf"},
  };
  for (const auto& [filename, expected] : cases)
    EXPECT_EQ(save_name(filename), expected) << "filename: \"" << filename << "\"";
}

TEST(SaveName, NumbersBetweenStemAndExtension) {
  // The number goes before the last dot, but a dot at the very start begins no extension: ".env"
  // gets it at the end, ".env.local" before ".local".
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 2, "report (2).pdf"},
      {"notes", 1, "notes (1)"},
      {"data.", 1, "data (1)."},
      {".env", 3, ".env (3)"},
      {".env.local", 1, ".env (1).local"},
      {"archive.tar.gz", 9999, "archive.tar (9999).gz"},
      {".", 1, "file (1)"},
  };
  for (const auto& [name, n, expected] : cases)
    EXPECT_EQ(numbered_name(name, n), expected) << name << " #" << n;
}

TEST(SaveName, TakesTheFirstFreePathAndCountsLinksAsTaken) {
  TempDir dir;
  // The last argument is the time stamp, which is not used while a numbered name is free.
  EXPECT_EQ(free_save_path(dir.path(), "report.pdf", 7), dir / "report.pdf");
  write_text(dir / "report.pdf", "");
  EXPECT_EQ(free_save_path(dir.path(), "report.pdf", 7), dir / "report (1).pdf");
  write_text(dir / "report (1).pdf", "");
  EXPECT_EQ(free_save_path(dir.path(), "report.pdf", 7), dir / "report (2).pdf");
  // A dangling link is not a free name: saving there would write through it.
  if (!test::make_symlink(dir / "elsewhere", dir / "report (2).pdf"))
    GTEST_SKIP() << test::kNoSymlinks;
  fs::create_directory(dir / "report (3).pdf");
  EXPECT_EQ(free_save_path(dir.path(), "report.pdf", 7), dir / "report (4).pdf");
  write_text(dir / "data.", "");
  EXPECT_EQ(free_save_path(dir.path(), "data.", 7), dir / "data (1).");
  // "." names the folder itself, which always exists.
  EXPECT_EQ(free_save_path(dir.path(), ".", 7), dir / "file (1)");
}

TEST(SaveName, AfterAllNumberedNamesTheTimeStampIsUsedUnchecked) {
  TempDir dir;
  write_text(dir / "n", "");
  for (unsigned n = 1; n <= kNumberedNames; ++n)
    write_text(dir / numbered_name("n", n), "");
  EXPECT_EQ(free_save_path(dir.path(), "n", 1765800000123), dir / "n.1765800000123");
  // The same path comes back although it is now taken, so a caller cannot rely on this last resort
  // being free.
  write_text(dir / "n.1765800000123", "");
  EXPECT_EQ(free_save_path(dir.path(), "n", 1765800000123), dir / "n.1765800000123");
}

}  // namespace
}  // namespace tarq::transfer::receive
