// The file tests' fixture: a scratch directory per test (found again by a death test's
// child) and the fault seam cleared around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/tests/test_dir.h"

namespace pc::testing {

class FileScratchTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    scratch_ = std::make_unique<TestDir>();
    dir_ = scratch_->path();
    ASSERT_TRUE(SetFileFault(""));
  }
  void TearDown() override {
    SetFileFault("");
    scratch_.reset();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 protected:
  std::unique_ptr<TestDir> scratch_;
  std::string dir_;
};

}  // namespace pc::testing
