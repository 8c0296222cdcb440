/*
 * Tests one run variable against a configured predicate and decides whether the workflow goes on.
 * The builder refuses a comparing op without a value, and `run` looks the variable up and passes
 * it to `evaluate_condition`. A passing test gives a normal result, while a failing one returns a
 * `Halt` with a reason instead of throwing. Equality goes through `json_equal`, which is stricter
 * about number types than the ordering ops.
 */
#include "workflow/steps/condition.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/error.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

// How messages show an op.
constexpr std::array<std::string_view, 10> kOpVariantNames = {
    "Eq", "Neq", "Gt", "Gte", "Lt", "Lte", "Truthy", "Falsy", "NonEmpty", "Empty"};

struct ConditionParams {
  std::string var;
  ConditionOp op = ConditionOp::kEq;
  std::optional<nlohmann::json> value;
  std::optional<std::string> reason;
};

// Relies on the enum listing the six ops that take a value first, `kEq` to `kLte`. A new comparing
// op must go before `kTruthy`.
bool is_comparing(ConditionOp op) {
  return op <= ConditionOp::kLte;
}

// Null, false, zero, and empty strings, arrays and objects are false. Text is judged by length
// alone, so "0" and "false" are true.
bool is_truthy(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return false;
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return v.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();  // array, object
  }
}

// Other types are never "non-empty" here: the string "abc" gives false, and so does an object with
// members.
bool is_non_empty_array(const nlohmann::json& v) {
  return v.is_array() && !v.empty();
}

class ConditionStep : public Step {
 public:
  explicit ConditionStep(ConditionParams params) : params_(std::move(params)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto found = context.vars.find(params_.var);
    // A missing variable and one that holds null look the same from here on.
    const nlohmann::json variable = found == context.vars.end() ? nullptr : found->second;
    if (evaluate_condition(params_.op, variable, params_.value)) {
      co_return nlohmann::json{{"passed", true}, {"var", params_.var}};
    }
    co_return Halt{params_.reason.value_or("predicate failed on var `" + params_.var + "`")};
  }

 private:
  ConditionParams params_;
};

}  // namespace

// Reads an op from its lower-case name (found by argument-dependent lookup).
void read_json(const util::json::Node& node, ConditionOp& out) {
  // The position of a name in this list becomes the enum value, so the list must keep the order of
  // `ConditionOp`, as must `kOpVariantNames`.
  out = static_cast<ConditionOp>(util::json::read_variant_name(
      node, {"eq", "neq", "gt", "gte", "lt", "lte", "truthy", "falsy", "non_empty", "empty"},
      "enum ConditionOp"));
}

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
  using Type = nlohmann::json::value_t;
  const auto integral = [](const nlohmann::json& v) {
    return v.type() == Type::number_integer || v.type() == Type::number_unsigned;
  };
  if (integral(a) && integral(b)) {
    // Signed and unsigned storage of the same integer are the same number.
    const bool a_negative = a.type() == Type::number_integer && a.get<std::int64_t>() < 0;
    const bool b_negative = b.type() == Type::number_integer && b.get<std::int64_t>() < 0;
    // Settles negatives before the unsigned comparison below, where -1 would convert to
    // 18446744073709551615 and equal that number.
    if (a_negative || b_negative) {
      return a_negative && b_negative && a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  // Integers of either storage are done by now, so an integer against a float ends here: 1 and 1.0
  // differ.
  if (a.type() != b.type())
    return false;
  switch (a.type()) {
    case Type::array:
      // The size check must come first, because this form of `std::equal` reads as many elements
      // from `b` as `a` has.
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_equal);
    case Type::object: {
      if (a.size() != b.size())
        return false;
      // With equal sizes and unique keys, finding each member of `a` in `b` is enough. Recursing
      // keeps the integer rule for nested values.
      for (auto member = a.begin(); member != a.end(); ++member) {
        const auto other = b.find(member.key());
        if (other == b.end() || !json_equal(member.value(), *other))
          return false;
      }
      return true;
    }
    default:
      return a == b;  // same scalar type: nlohmann compares by value
  }
}

bool evaluate_condition(ConditionOp op, const nlohmann::json& variable,
                        const std::optional<nlohmann::json>& value) {
  // Guards the ordering ops: a missing variable, or text such as "5", fails all four instead of
  // making `get<double>` throw.
  const auto both_numbers = [&] { return variable.is_number() && value && value->is_number(); };
  switch (op) {
    case ConditionOp::kEq:
      return value && json_equal(variable, *value);
    case ConditionOp::kNeq:
      // An absent value fails this op too, so it is not the plain negation of `kEq`. A missing
      // variable does differ from the value "a" and passes.
      return value && !json_equal(variable, *value);
    case ConditionOp::kGt:
      // Both sides are read as double, so integers and fractions can be ordered against each
      // other: 3 is greater than 2.5.
      return both_numbers() && variable.get<double>() > value->get<double>();
    case ConditionOp::kGte:
      return both_numbers() && variable.get<double>() >= value->get<double>();
    case ConditionOp::kLt:
      return both_numbers() && variable.get<double>() < value->get<double>();
    case ConditionOp::kLte:
      return both_numbers() && variable.get<double>() <= value->get<double>();
    case ConditionOp::kTruthy:
      return is_truthy(variable);
    case ConditionOp::kFalsy:
      return !is_truthy(variable);
    case ConditionOp::kNonEmpty:
      return is_non_empty_array(variable);
    case ConditionOp::kEmpty:
      // True for anything but an array with elements, including a missing variable, a number or a
      // non-empty string.
      return !is_non_empty_array(variable);
  }
  return false;
}

std::unique_ptr<Step> build_condition_step(const nlohmann::json& params) {
  ConditionParams p;
  util::json::Record record("ConditionParams");
  record.required("var", p.var);
  record.required("op", p.op);
  record.optional("value", p.value);
  record.optional("reason", p.reason);
  read_step_params("condition", record, params);
  // Checked while building, so the mistake shows before the step runs. For "gt" the message names
  // the op `Gt`.
  if (is_comparing(p.op) && !p.value) {
    throw Error("condition op `" + std::string(kOpVariantNames[static_cast<int>(p.op)]) +
                "` requires `value`");
  }
  return std::make_unique<ConditionStep>(std::move(p));
}

}  // namespace tarq::workflow::steps
