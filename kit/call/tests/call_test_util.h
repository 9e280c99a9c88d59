// Shared pieces of the call tests: scratch directories that a death test's child finds
// again, byte files, a sample BBS directory, and starting the emulated PC with a
// command line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/call/records.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/process.h"

namespace kit::testing {

using Bytes = std::vector<uint8_t>;

// A directory per test, named after the test and the parent process so that the child
// of a death test (which gtest runs from the test's start) uses the same one. Only the
// parent makes and removes it.
class ScratchDir {
 public:
  ScratchDir() {
    const bool child = !::testing::GTEST_FLAG(internal_run_death_test).empty();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Short, so that paths shown on one screen row fit it.
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>{}(name)&0xFFFFFFFF);
    path_ = std::string("/tmp/zvc_") + tag + "_" + std::to_string(child ? getppid() : getpid());
    owner_ = !child;
    if (owner_) {
      std::filesystem::remove_all(path_);
      std::filesystem::create_directories(path_);
    }
  }
  ~ScratchDir() {
    if (owner_) std::filesystem::remove_all(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owner_ = false;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

template <size_t N>
Bytes BytesOf(const RecordBytes<N>& record) {
  return Bytes(record.bytes.begin(), record.bytes.end());
}

// Starts the emulated PC headless, as main does, with these program arguments.
// A name for a parameterised test case made from the letters of its description, the
// only characters GoogleTest takes there.
struct LettersOfWhat {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (const char* c = info.param.what; *c; ++c) {
      if (std::isalpha(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
  }
};

inline void StartPc(const std::vector<std::string>& arguments) {
  setenv("ZVPC_SCREEN", "none", 1);
  unsetenv("ZVPC_KEYS");
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage.assign({"quorbell"});
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  argv.clear();
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pc::StartProgram(static_cast<int>(storage.size()), argv.data());
}

// The characters of a screen row (1-based) as their code page 437 bytes.
inline std::string ScreenRow(int row) {
  const uint8_t* cells = pc::VideoMemory(0xB800);
  std::string text;
  for (int col = 0; col < pc::kScreenCols; ++col) {
    text += static_cast<char>(cells[((row - 1) * pc::kScreenCols + col) * 2]);
  }
  return text;
}

// The rows of a screen dump file, as UTF-8 text with trailing blanks removed.
inline std::vector<std::string> DumpRows(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line) && !line.empty();) {
    line.erase(line.find_last_not_of(' ') + 1);
    rows.push_back(line);
  }
  return rows;
}

// A BBS directory as the BBS leaves it for one node: SYSTEM's directory with the node
// configuration, and a directory for the drop file and the capture file.
struct SampleBbs {
  std::string bbs_dir;   // SYSTEM
  std::string door_dir;  // DoorFileDir and CaptureDir
  int node = 1;
  NodeConfigBlock config;
  DoorRecordBlock drop;

  SampleBbs(const std::string& root, int node_number) : node(node_number) {
    bbs_dir = root + "/bbs";
    door_dir = root + "/doors";
    std::filesystem::create_directories(bbs_dir);
    std::filesystem::create_directories(door_dir);
    config.SetString(cfg::kDoorFileDir, cfg::kDoorFileDirRoom, door_dir);
    config.SetString(cfg::kCaptureDir, cfg::kCaptureDirRoom, door_dir);
    config.SetByte(cfg::kComPort, 1);
    drop.SetString(drop::kUserName, drop::kUserNameRoom, "Ada Caller");
    drop.SetString(drop::kGraphicsMode, drop::kGraphicsModeRoom, "ANS");
    drop.SetFlag(drop::kLocalMode, true);
    drop.SetLong(drop::kTimeLeftSecs, 600);
  }
  std::string ConfigPath() const { return bbs_dir + "/CONFIG." + std::to_string(node); }
  std::string DropPath() const { return door_dir + "/ZVDOOR." + std::to_string(node); }
  std::string CapturePath() const { return door_dir + "/ZVCAP" + std::to_string(node) + ".CAP"; }
  void Write() const {
    WriteBytes(ConfigPath(), BytesOf(config));
    WriteBytes(DropPath(), BytesOf(drop));
  }
};

}  // namespace kit::testing
