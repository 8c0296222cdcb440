/*
 * Reads JSON test vectors from the test data folder and decodes their hex text into bytes.
 */
#include "support/test_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "util/hex.hpp"

namespace tarq::test {

nlohmann::json load_test_vectors(std::string_view file_name) {
  const std::string path = std::string(TARQ_TESTDATA_DIR) + "/" + std::string(file_name);
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(in);
}

std::vector<std::uint8_t> unhex(std::string_view text) {
  auto bytes = util::hex_decode(text);
  EXPECT_TRUE(bytes) << "bad hex in vector: " << text;
  // EXPECT_TRUE does not end the test, so bad text still needs a value here.
  return bytes.value_or(std::vector<std::uint8_t>{});
}

}  // namespace tarq::test
