/*
 * Checks the condition step, which compares a run variable with a value and either lets the
 * workflow go on or halts it. One table drives the operators: each row builds a step, fills the
 * context and expects either a JSON output or a Halt. The remaining tests cover the halt text, the
 * parameters refused at build time, and json_equal, which keeps whole numbers and floats apart.
 */
#include "workflow/steps/condition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/run_step.hpp"

namespace tarq::workflow::steps {
namespace {
using nlohmann::json;

struct ConditionCase {
  const char* op;
  json variable;  // null: no such variable
  // Empty for the operators that look at the variable alone; the key is then left out of the
  // parameters altogether.
  std::optional<json> value;
  bool passes;
};

TEST(ConditionTest, EvaluatesByTable) {
  // Equality and ordering treat numbers differently: 5.0 is not `eq` to 5, yet 10 is `gte` 10.0.
  // Ordering never converts text, so "20" is not `gt` 10. A missing variable fails `eq` and `lt`
  // but passes `neq`. `non_empty` holds only for arrays with elements and `empty` is its opposite,
  // so the text "text" and the object {"a": 1} both count as empty.
  const ConditionCase cases[] = {
      {"eq", json::parse("5"), json::parse("5"), true},
      {"eq", json::parse("5.0"), json::parse("5"), false},
      {"eq", json::parse("5.0"), json::parse("5.0"), true},
      {"eq", json::parse("-3"), json::parse("-3"), true},
      {"eq", json::parse("\"a\""), json::parse("\"a\""), true},
      {"eq", json::parse("[1, {\"x\": 2}]"), json::parse("[1, {\"x\": 2}]"), true},
      {"eq", json::parse("[1, {\"x\": 2}]"), json::parse("[1, {\"x\": 2.0}]"), false},
      {"eq", json::parse("{\"a\": 1, \"b\": 2}"), json::parse("{\"b\": 2, \"a\": 1}"), true},
      {"eq", json::parse("{\"a\": 1}"), json::parse("{\"a\": 1, \"b\": 2}"), false},
      {"eq", nullptr, json::parse("5"), false},
      {"neq", json::parse("5.0"), json::parse("5"), true},
      {"neq", json::parse("5"), json::parse("5"), false},
      {"neq", nullptr, json::parse("5"), true},
      {"gt", json::parse("\"20\""), json::parse("10"), false},
      {"gt", json::parse("20"), json::parse("10"), true},
      {"gt", json::parse("10"), json::parse("10.0"), false},
      {"gte", json::parse("10"), json::parse("10.0"), true},
      {"lt", json::parse("-1.5"), json::parse("0"), true},
      {"lte", json::parse("2"), json::parse("1"), false},
      {"lt", nullptr, json::parse("1"), false},
      {"lt", json::parse("1"), json::parse("\"2\""), false},
      {"truthy", json::parse("0"), std::nullopt, false},
      {"truthy", json::parse("0.0"), std::nullopt, false},
      {"truthy", json::parse("\"\""), std::nullopt, false},
      {"truthy", json::parse("[]"), std::nullopt, false},
      {"truthy", json::parse("{}"), std::nullopt, false},
      {"truthy", nullptr, std::nullopt, false},
      {"truthy", json::parse("false"), std::nullopt, false},
      {"truthy", json::parse("\"0\""), std::nullopt, true},
      {"truthy", json::parse("-1"), std::nullopt, true},
      {"truthy", json::parse("[0]"), std::nullopt, true},
      {"falsy", json::parse("0"), std::nullopt, true},
      {"falsy", json::parse("true"), std::nullopt, false},
      {"non_empty", json::parse("[{\"path\": \"/a\"}]"), std::nullopt, true},
      {"non_empty", json::parse("\"text\""), std::nullopt, false},
      {"non_empty", json::parse("{\"a\": 1}"), std::nullopt, false},
      {"non_empty", json::parse("[]"), std::nullopt, false},
      {"empty", json::parse("\"text\""), std::nullopt, true},
      {"empty", json::parse("{\"a\": 1}"), std::nullopt, true},
      {"empty", nullptr, std::nullopt, true},
      {"empty", json::parse("[]"), std::nullopt, true},
      {"empty", json::parse("[1]"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    json params{{"var", "x"}, {"op", c.op}};
    if (c.value)
      params["value"] = *c.value;
    auto step = test::build_step("condition", params);
    // A new context for each row, so a variable set by one row cannot stand in for a missing one
    // in the next.
    RunContext context;
    if (!c.variable.is_null())
      context.vars["x"] = c.variable;
    const auto result = test::run_step(*step, context);
    // Names the row in a failure message, for example "gt on 20 against 10", since the rows share
    // the same assertions.
    const auto trace = std::string(c.op) + " on " + c.variable.dump() + " against " +
                       (c.value ? c.value->dump() : "nothing");
    // A predicate that does not hold is a normal result of type Halt, not an error, so neither
    // branch expects an exception.
    if (c.passes) {
      ASSERT_TRUE(std::holds_alternative<json>(result)) << trace;
      EXPECT_EQ(std::get<json>(result), (json{{"passed", true}, {"var", "x"}})) << trace;
    } else {
      ASSERT_TRUE(std::holds_alternative<Halt>(result)) << trace;
    }
  }
}

TEST(ConditionTest, HaltsWithTheReasonOrTheDefaultText) {
  RunContext context;
  // The variable is never set, so `eq` fails and the default text names it.
  auto without_reason =
      test::build_step("condition", {{"var", "missing"}, {"op", "eq"}, {"value", 5}});
  auto halt = std::get<Halt>(test::run_step(*without_reason, context));
  EXPECT_EQ(halt.reason, "predicate failed on var `missing`");

  auto with_reason =
      test::build_step("condition", {{"var", "n"}, {"op", "truthy"}, {"reason", "nothing to do"}});
  // `n` is missing too and therefore not truthy; here the configured reason replaces the default
  // text completely.
  halt = std::get<Halt>(test::run_step(*with_reason, context));
  EXPECT_EQ(halt.reason, "nothing to do");
}

TEST(ConditionTest, BuildChecks) {
  // Comparison operators need a `value`, and this is found at build time, before any run. The
  // message shows the operator as `Gte`, not in the `gte` spelling of the document.
  EXPECT_EQ(test::build_failure("condition", {{"var", "x"}, {"op", "gte"}}),
            "condition op `Gte` requires `value`");
  // build_failure gives "built" when there was no failure, so this line expects success.
  EXPECT_EQ(test::build_failure("condition", {{"var", "x"}, {"op", "non_empty"}}), "built");
  // An explicit null counts as an absent value.
  EXPECT_EQ(test::build_failure("condition", {{"var", "x"}, {"op", "eq"}, {"value", nullptr}}),
            "condition op `Eq` requires `value`");
  // Operator names are case-sensitive. Only the start of the message is compared, so the list of
  // variants may go on after `neq`.
  EXPECT_EQ(
      test::build_failure("condition", {{"var", "x"}, {"op", "EQ"}})
          .rfind("parse condition params: unknown variant `EQ`, expected one of `eq`, `neq`", 0),
      0u);
  EXPECT_EQ(test::build_failure("condition", nullptr),
            "parse condition params: invalid type: null, expected struct ConditionParams");
  // Positional form.
  EXPECT_EQ(test::build_failure("condition", json::array({"x", "lt", 3})), "built");
}

TEST(JsonEqualTest, KeepsIntegersAndFloatsApart) {
  // Signed and unsigned storage of the same whole number are equal; how a number was stored must
  // not decide a condition.
  EXPECT_TRUE(json_equal(json(std::int64_t{7}), json(std::uint64_t{7})));
  // Both values have the same 64 bits, as 18446744073709551615 is 2^64 - 1. A plain cast of one to
  // the other's type would wrongly call them equal.
  EXPECT_FALSE(json_equal(json(std::int64_t{-1}), json(std::uint64_t{18446744073709551615u})));
  // The JSON library's own == converts here and finds 1 equal to 1.0, so json_equal cannot simply
  // be replaced by it.
  EXPECT_FALSE(json_equal(json(1), json(1.0)));
  EXPECT_TRUE(json_equal(json(0.5), json(0.5)));
  EXPECT_FALSE(json_equal(json(nullptr), json(false)));
}

}  // namespace
}  // namespace tarq::workflow::steps
