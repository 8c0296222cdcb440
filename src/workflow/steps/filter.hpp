#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarq::workflow::steps {

// The conditions of a filter step; absent ones are not checked.
struct FileConditions {
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::string> name_glob;
  std::optional<std::uint64_t> max_age_ms;
};

// Whether a file entry satisfies every given condition, checked in the order above at
// `now_ms`. An element that is not an object, or lacks what a condition needs, fails it.
bool keeps_file_entry(const nlohmann::json& entry, const FileConditions& conditions,
                      std::uint64_t now_ms);

}  // namespace tarq::workflow::steps
