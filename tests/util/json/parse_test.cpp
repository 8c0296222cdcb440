#include "util/json/parse.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/json/read_error.hpp"

namespace tarq::util::json {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const ReadError& error) {
    return error.what();
  }
  return "parsed";
}

TEST(JsonParse, FollowsTheConformanceSuite) {
  const auto folder = std::filesystem::path(TARQ_TESTDATA_DIR) / "json_parsing";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    const auto text = read_bytes(entry.path());
    bool accepted = true;
    try {
      parse(text);
    } catch (const ReadError&) {
      accepted = false;
    }
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

TEST(JsonParse, KeepsNumberKindsDuplicatesAndPositions) {
  const auto root = parse(
      "{\"u\": 18446744073709551615,\n \"s\": -3, \"f\": 1e2, \"big\": "
      "18446744073709551616, \"z\": -0, \"u\": [true, null]}");
  ASSERT_EQ(root.members.size(), 6u);
  EXPECT_EQ(root.members[0].value.kind, Node::Kind::kUnsigned);
  EXPECT_EQ(root.members[0].value.unsigned_value, 18446744073709551615u);
  EXPECT_EQ(root.members[1].value.kind, Node::Kind::kSigned);
  EXPECT_EQ(root.members[2].value.kind, Node::Kind::kFloat);
  EXPECT_EQ(root.members[2].value.float_value, 100.0);
  EXPECT_EQ(root.members[3].value.kind, Node::Kind::kFloat);
  EXPECT_EQ(root.members[4].value.kind, Node::Kind::kFloat);
  EXPECT_TRUE(std::signbit(root.members[4].value.float_value));
  EXPECT_EQ(root.members[5].name, "u");

  // `"s": -3` on line 2: the name's closing quote at column 4, the number's last digit at 8.
  EXPECT_EQ(root.members[1].name_end.line, 2u);
  EXPECT_EQ(root.members[1].name_end.column, 4u);
  EXPECT_EQ(root.members[1].value.end.column, 8u);
  EXPECT_EQ(root.start.column, 1u);
  EXPECT_EQ(root.members[5].value.start.column, root.end.column - 12);
}

TEST(JsonParse, ReportsWhereTheTextWentWrong) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\": 1}\n\n  ]", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {std::string_view("12\0", 3), "trailing characters at line 1 column 3"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(parse_error(text), message) << text;

  EXPECT_NE(parse_error("{\"a\" 1}").find(" at line 1 column "), std::string::npos);
  EXPECT_NE(parse_error("").find(" at line 1 column "), std::string::npos);
  EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')),
            "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')), "parsed");
}

}  // namespace
}  // namespace tarq::util::json
