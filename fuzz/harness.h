// What the fuzz targets share: starting the emulated PC once, turning a program end
// inside the code under test into an exception the target catches, reading typed
// values off the front of an input, and a scratch directory per process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/process.h"

namespace fuzz {

// Aborts with a message: libFuzzer reports it as a crash with the input that did it.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}
inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Starts the emulated PC headless with a command line, as main does, once per process.
inline void StartPcOnce(const std::vector<std::string>& arguments) {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("ZVPC_SCREEN", "none", 1);
  unsetenv("ZVPC_KEYS");
  unsetenv("ZVPC_SCREEN_DUMP");
  unsetenv("ZVPC_FAIL_FILE_OP");
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage.assign({"fuzz"});
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pc::StartProgram(static_cast<int>(storage.size()), argv.data());
}

// A program end (pc::Exit, a run-time error) reached by the code under test.
struct ProgramEnded {};

namespace detail {
inline pc::ExitHook previous_hook = nullptr;
inline bool inside_input = false;
inline void OnProgramEnd() {
  if (inside_input) {
    // Put back for the next input; the chain behind it stays for the real end.
    pc::AddExitHook(&OnProgramEnd);
    throw ProgramEnded{};
  }
  if (previous_hook != nullptr) previous_hook();
}
}  // namespace detail

// While one lives, a program end throws ProgramEnded from the exit-hook chain, before
// the screen or the machine is stopped, so one input's end does not end the fuzzer.
// Outside it the program ends as it always does.
class CatchProgramEnds {
 public:
  CatchProgramEnds() {
    static const bool installed = [] {
      detail::previous_hook = pc::AddExitHook(&detail::OnProgramEnd);
      return true;
    }();
    (void)installed;
    detail::inside_input = true;
  }
  ~CatchProgramEnds() { detail::inside_input = false; }
  CatchProgramEnds(const CatchProgramEnds&) = delete;
  CatchProgramEnds& operator=(const CatchProgramEnds&) = delete;
};

// Reads values off the front of an input; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  bool empty() const { return at_ == size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool Bit() { return (Byte() & 1) != 0; }
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  // A value from lo to hi inclusive.
  int Range(int lo, int hi) {
    return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1));
  }
  // Up to n bytes (fewer at the end of the input).
  std::string Take(size_t n) {
    n = std::min(n, left());
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string Rest() { return Take(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A directory of this process, made on first use and removed at exit: in memory when
// the host has /dev/shm, since the targets write and sync small files all the time.
inline const std::string& ScratchDir() {
  static const std::string path = [] {
    const char* parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(parent) + "/zvfuzz_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
             std::error_code ignored;
             std::filesystem::remove_all(path, ignored);
           }) == 0;
  }();
  (void)cleanup;
  return path;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
