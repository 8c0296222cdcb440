/*
 * Puts two copy functions through the same checks by way of a table of function pointers: a
 * successful copy must leave the source's bytes at the target, and a failed one must leave the
 * target as it was. Both tests also list the folder afterwards, so a leftover temporary file fails
 * them even when the contents are right.
 */
#include "platform/file_copy.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

using Copy = void (*)(const fs::path&, const fs::path&, std::error_code&);

// Both the platform's copy and the one Windows uses, so the latter runs everywhere.
const std::vector<std::pair<const char*, Copy>> kCopies = {
    {"copy_file_replacing", copy_file_replacing},
    {"copy_file_through_temporary", copy_file_through_temporary},
};

TEST(FileCopy, ReplacesAnExistingTargetAndLeavesNothingElse) {
  for (const auto& [name, copy] : kCopies) {
    test::TempDir dir;
    test::write_text(dir / "from.txt", "new");
    // A longer old target shows a copy that writes in place without truncating.
    test::write_text(dir / "to.txt", "the old contents");
    std::error_code error;
    copy(dir / "from.txt", dir / "to.txt", error);
    EXPECT_FALSE(error) << name << ": " << error.message();
    EXPECT_EQ(test::read_text(dir / "to.txt"), "new") << name;

    // The target does not exist yet here, so creating is covered as well as replacing.
    copy(dir / "from.txt", dir / "fresh.txt", error);
    EXPECT_FALSE(error) << name << ": " << error.message();
    EXPECT_EQ(test::read_text(dir / "fresh.txt"), "new") << name;
    EXPECT_EQ(test::names_in(dir.path()),
              (std::vector<std::string>{"fresh.txt", "from.txt", "to.txt"}))
        << name;
  }
}

TEST(FileCopy, FailureLeavesTheTargetAndNoTemporary) {
  for (const auto& [name, copy] : kCopies) {
    test::TempDir dir;
    test::write_text(dir / "to.txt", "kept");
    std::error_code error;
    // The source is missing, so the copy must report an error without first emptying or removing
    // the old target.
    copy(dir / "missing.txt", dir / "to.txt", error);
    EXPECT_TRUE(error) << name;
    EXPECT_EQ(test::read_text(dir / "to.txt"), "kept") << name;
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"to.txt"})) << name;
  }
}

}  // namespace
}  // namespace tarq::platform
