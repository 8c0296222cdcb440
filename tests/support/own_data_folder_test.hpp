#pragma once

#include <gtest/gtest.h>

#include "support/host_platform.hpp"

namespace tarq::test {

// A test whose agent gets a data folder of its own through the environment; skipped where
// the system fixes that folder.
class OwnDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!data_folder_follows_environment())
      GTEST_SKIP() << kFixedDataFolder;
  }
};

}  // namespace tarq::test
