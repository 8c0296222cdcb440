/*
 * Checks two readers of JSON text: `parse`, which builds a `Node` tree with positions, and
 * `parse_value`, which gives an `nlohmann::json`. Two helpers turn a `ReadError` into its message,
 * or return "parsed", so that success and failure fit into one table of expected strings. The
 * files of the test data folder cover the grammar in breadth, while handwritten texts pin number
 * kinds, duplicates, positions and the nesting limit. Both readers have to agree on values and, in
 * the nesting table, on the exact error text.
 */
#include "util/json/parse.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/json/read_error.hpp"

namespace tarq::util::json {
namespace {

// Binary mode keeps line endings and stray bytes exactly as stored, since a conformance case may
// hinge on a single byte.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Only `ReadError` is turned into text; an exception of another type escapes and fails the calling
// test.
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
    // The prefix of the file name carries the verdict: `y_` must be accepted and `n_` refused.
    // Names with neither prefix may go either way, but still must not throw anything except
    // `ReadError`.
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    }
    ++checked;
  }
  // An empty or half-copied folder would otherwise let the loop pass without having tested much.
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
  // 18446744073709551616 is 2^64, one more than the largest 64-bit unsigned value in `u`, so it is
  // kept as a float instead of being refused.
  EXPECT_EQ(root.members[3].value.kind, Node::Kind::kFloat);
  // An integer kind would lose the sign of `-0`. The sign bit is tested because -0.0 compares
  // equal to 0.0.
  EXPECT_EQ(root.members[4].value.kind, Node::Kind::kFloat);
  EXPECT_TRUE(std::signbit(root.members[4].value.float_value));
  EXPECT_EQ(root.members[5].name, "u");

  // `"s": -3` on line 2: the name's closing quote at column 4, the number's last digit at 8.
  EXPECT_EQ(root.members[1].name_end.line, 2u);
  EXPECT_EQ(root.members[1].name_end.column, 4u);
  EXPECT_EQ(root.members[1].value.end.column, 8u);
  EXPECT_EQ(root.start.column, 1u);
  // A container starts at its opening bracket and ends at its closing one. `[true, null]` is 12
  // characters long and the root's `}` follows directly, so the `[` stands 12 columns before it.
  EXPECT_EQ(root.members[5].value.start.column, root.end.column - 12);
}

TEST(JsonParse, ReportsWhereTheTextWentWrong) {
  // Trailing text is reported at its first character that is not whitespace. The NUL case needs an
  // explicit length of 3, because a view made from the bare literal would stop before the NUL.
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
  // The limit is 128 open containers, so the 129th bracket, in column 129, is the one refused.
  EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')),
            "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')), "parsed");
}

std::string parse_value_error(std::string_view text) {
  try {
    parse_value(text);
  } catch (const ReadError& error) {
    return error.what();
  }
  return "parsed";
}

// Wraps `inner` in `depth` containers. An object level adds the five characters `{"k":`, an array
// level just one, which decides the columns expected from the callers.
std::string nested(std::size_t depth, char open, std::string_view inner, char close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += open;
    if (open == '{')
      text += "\"k\":";
  }
  text += inner;
  return text + std::string(depth, close);
}

TEST(JsonParseValue, AgreesWithTheTreeOnTheConformanceSuite) {
  const auto folder = std::filesystem::path(TARQ_TESTDATA_DIR) / "json_parsing";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    const auto text = read_bytes(entry.path());
    if (name.starts_with("y_")) {
      EXPECT_EQ(parse_value(text), to_value(parse(text))) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_NE(parse_value_error(text), "parsed") << name;
    }
  }
}

TEST(JsonParseValue, KeepsNumberKindsAndTheLastDuplicate) {
  const auto value = parse_value(
      R"({"u": 18446744073709551615, "s": -3, "f": 1e2, "z": -0, "d": 1, "d": [true, null]})");
  EXPECT_TRUE(value["u"].is_number_unsigned());
  EXPECT_EQ(value["u"].get<std::uint64_t>(), 18446744073709551615u);
  // The exact type is compared because `is_number_integer()` is also true for unsigned numbers.
  EXPECT_EQ(value["s"].type(), nlohmann::json::value_t::number_integer);
  EXPECT_TRUE(value["f"].is_number_float());
  EXPECT_TRUE(value["z"].is_number_float());
  EXPECT_TRUE(std::signbit(value["z"].get<double>()));
  EXPECT_EQ(value["d"], nlohmann::json::parse("[true, null]"));
  // Six members are written but `d` comes twice, so five keys remain.
  EXPECT_EQ(value.size(), 5u);
}

TEST(JsonParseValue, RefusesNestingPastTheLimitWithThePosition) {
  struct Case {
    // Owns its text, since `nested` returns a temporary that a view would outlive.
    std::string text;
    std::string_view error;
  };
  // With 128 object levels the inner `{` is the 129th container, at column 128 * 5 + 1 = 641. With
  // 127 levels it is the 128th and still allowed. The 100000-level texts must stop at the same
  // columns, however much nesting follows.
  const Case cases[] = {
      {nested(128, '[', "1", ']'), "parsed"},
      {nested(128, '{', "{}", '}'), "recursion limit exceeded at line 1 column 641"},
      {nested(127, '{', "{}", '}'), "parsed"},
      {nested(129, '[', "", ']'), "recursion limit exceeded at line 1 column 129"},
      {nested(100000, '[', "", ']'), "recursion limit exceeded at line 1 column 129"},
      {nested(100000, '{', "", '}'), "recursion limit exceeded at line 1 column 641"},
      {"{} x", "trailing characters at line 1 column 4"},
      {std::string("12\0", 3), "trailing characters at line 1 column 3"},
  };
  for (const auto& [text, error] : cases) {
    // The text is cut to 40 characters so that a failing deep case does not flood the output.
    EXPECT_EQ(parse_value_error(text), error) << text.substr(0, 40);
    EXPECT_EQ(parse_error(text), error) << text.substr(0, 40);
  }
  EXPECT_EQ(parse_value(nested(128, '[', "7", ']')).dump(), nested(128, '[', "7", ']'));
}

}  // namespace
}  // namespace tarq::util::json
