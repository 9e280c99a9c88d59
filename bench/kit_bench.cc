// The in-process figures: drawing a logo on the local screen in a local call, per
// character, with the allocations it takes, beside a plain loop that stores the same
// characters in the same colours into a cell array.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/logos.h"
#include "bench/alloc_count.h"
#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr uint8_t kCr = 13, kLf = 10;

// A logo row, its line end included, as WriteCodedLn gets it.
std::vector<std::string> LogoRows(int logo) {
  std::vector<std::string> rows;
  for (int row = 1; row <= wall::kLogoRows; ++row) rows.push_back(wall::LogoRow(logo, row));
  return rows;
}

// The characters of a coded text that reach the screen: everything but the colour
// codes "@Xbf" and the clear word, plus the line end WriteCodedLn adds. Each comes
// with the attribute the code before it chose.
struct Cell {
  uint8_t character, attribute;
};
std::vector<Cell> ShownCells(const std::string& coded) {
  static constexpr std::string_view kClear = "@CLS@";
  std::vector<Cell> cells;
  uint8_t attribute = 0x07;
  for (size_t p = 0; p < coded.size();) {
    if (coded.compare(p, kClear.size(), kClear) == 0) {
      p += kClear.size();
    } else if (coded[p] == '@' && p + 3 < coded.size() && coded[p + 1] == 'X') {
      auto digit = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
      attribute = static_cast<uint8_t>(digit(coded[p + 2]) << 4 | digit(coded[p + 3]));
      p += 4;
    } else {
      cells.push_back({static_cast<uint8_t>(coded[p++]), attribute});
    }
  }
  cells.push_back({kCr, attribute});
  cells.push_back({kLf, attribute});
  return cells;
}

// A fresh local-mode ANSI call on a blank VGA screen, nothing captured.
void StartLocalCall() {
  pc::SelectVideoAdapter("vga");
  pc::ResetConsole();
  kit::VideoInit();
  kit::ResetKit();
  kit::DoorRecord.SetByte(kit::drop::kLocalMode, 1);
  kit::Call.CallGraphics = "ANS";
  kit::Call.ScreenRows = pc::ScreenRows();
}

void ReportPerCharacter(benchmark::State& state, size_t characters, uint64_t allocations) {
  state.SetItemsProcessed(static_cast<int64_t>(characters));
  state.counters["characters"] = static_cast<double>(characters);
  state.counters["allocations_per_character"] =
      static_cast<double>(allocations) / static_cast<double>(characters);
}

// WriteCodedLn of every row of the logo, as the wall door draws it.
void BM_LocalLogo(benchmark::State& state) {
  const std::vector<std::string> rows = LogoRows(static_cast<int>(state.range(0)));
  size_t per_logo = 0;
  for (const std::string& row : rows) per_logo += ShownCells(row).size();
  StartLocalCall();
  size_t characters = 0;
  const uint64_t allocations_before = bench::Allocations();
  for (auto _ : state) {
    for (const std::string& row : rows) kit::WriteCodedLn(row);
    characters += per_logo;
  }
  ReportPerCharacter(state, characters, bench::Allocations() - allocations_before);
}
BENCHMARK(BM_LocalLogo)->DenseRange(1, wall::kLogoCount);

// The plain loop: the same characters stored with their attributes into an 80 x 25
// cell array, CR going to the start of the next row and the screen starting again at
// the top instead of scrolling.
void BM_PlainCells(benchmark::State& state) {
  std::vector<Cell> cells;
  for (const std::string& row : LogoRows(static_cast<int>(state.range(0)))) {
    for (const Cell& c : ShownCells(row)) cells.push_back(c);
  }
  std::array<uint16_t, kColumns * kRows> screen{};
  size_t characters = 0;
  int at = 0;
  for (auto _ : state) {
    for (const Cell& c : cells) {
      if (c.character == kCr) {
        at = (at / kColumns + 1) % kRows * kColumns;
      } else if (c.character != kLf) {
        screen[static_cast<size_t>(at)] = static_cast<uint16_t>(c.attribute << 8 | c.character);
        at = (at + 1) % (kColumns * kRows);
      }
    }
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
    characters += cells.size();
  }
  ReportPerCharacter(state, characters, 0);
}
BENCHMARK(BM_PlainCells)->DenseRange(1, wall::kLogoCount);

}  // namespace

BENCHMARK_MAIN();
