#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarq::workflow::steps {

enum class ConditionOp { kEq, kNeq, kGt, kGte, kLt, kLte, kTruthy, kFalsy, kNonEmpty, kEmpty };

// Whether `variable` (null for a missing variable) passes `op` against `value` (absent
// for the ops that take none). Equality is exact JSON equality, where an integer never
// equals a number written with a fraction or exponent; ordering compares numbers only.
bool evaluate_condition(ConditionOp op, const nlohmann::json& variable,
                        const std::optional<nlohmann::json>& value);

// JSON equality that keeps integers and floating-point numbers apart (1 differs from 1.0).
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tarq::workflow::steps
