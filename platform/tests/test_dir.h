// A scratch directory per test that a death test's child (which gtest re-runs from
// the start) finds again: named after the test and the parent process, made and
// removed by the parent only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pc::testing {

class TestDir {
 public:
  TestDir() {
    const bool child = !::testing::GTEST_FLAG(internal_run_death_test).empty();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::string("/tmp/zv_") + info->test_suite_name() + "." + info->name() + "." +
            std::to_string(child ? getppid() : getpid());
    owner_ = !child;
    if (owner_) {
      std::filesystem::remove_all(path_);
      std::filesystem::create_directories(path_);
    }
  }
  ~TestDir() {
    if (owner_) std::filesystem::remove_all(path_);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owner_ = false;
};

}  // namespace pc::testing
