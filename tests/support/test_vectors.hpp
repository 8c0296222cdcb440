#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::test {

// A JSON file of the test-vector folder, tests/data.
nlohmann::json load_test_vectors(std::string_view file_name);

// Hexadecimal text of a vector file as bytes; fails the current test on bad text.
std::vector<std::uint8_t> unhex(std::string_view text);

}  // namespace tarq::test
