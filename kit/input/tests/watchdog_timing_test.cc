// GetKey sleeps until the next watchdog is due instead of waking every tick. Each
// scenario runs twice on the test clock: once with every idle wait cut to one tick (a
// GetKey polled every tick) and once with the waits GetKey asks for. The watchdogs must
// act at the same ticks in both: the same end tick, the same warning tick, the same bar
// text at every tick the bar changes, and the same call state wherever the second run
// wakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/input/tests/input_fixture.h"
#include "kit/input/time_account.h"

namespace kit {
namespace {

using testing::kStartTicks;
using testing::SecondsToTicks;
namespace scan = testing::scan;

// A key the sysop presses at a second of the call; scan codes are extended keys.
struct TimedKey {
  double second;
  uint8_t ascii, scan;
};

struct Scenario {
  const char* what;
  bool bar;
  int32_t grant;
  std::vector<TimedKey> keys;
};

const Scenario kScenarios[] = {
    {"idle at the prompt with the bar", true, testing::kGrantSecs, {}},
    {"time runs out with the bar hidden", false, 130, {}},
    {"warned at once, ends on time", true, 100, {}},
    {"five more minutes re-arm the warning", true, 200, {{100, 0, scan::kPgUp}}},
    {"a long chat with the bar hidden",
     false,
     testing::kGrantSecs,
     {{10, 0, scan::kF1}, {50, 'h', 0}, {400, 27, 0}}},
    {"the bar hidden and shown again",
     true,
     testing::kGrantSecs,
     {{30.3, 0, scan::kF10}, {75.6, 0, scan::kF10}, {140, 'x', 0}}},
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.what;
}

// The run's schedule and trace, kept where the idle handler and the exit hook reach.
struct Run {
  bool every_tick = false;
  std::vector<TimedKey> keys;
  size_t next_key = 0;
  std::ostringstream trace;
  std::string trace_path;
};
Run run;
pc::ExitHook previous_hook = nullptr;

uint32_t Now() {
  return pc::BiosTicks() - kStartTicks;
}

uint32_t KeyTick(const TimedKey& key) {
  return SecondsToTicks(key.second);
}

// What the sysop sees and the watchdogs keep: the bar's first row up to the free-memory
// field, what went to the caller, and the call's stamps and flags.
std::string State() {
  std::ostringstream state;
  state << '"' << testing::CellsText(1, 1, 74) << "\" sent "
        << testing::ReadFileText(CapturePath()).size() << " refresh " << Call.LastRefreshTick
        << " key " << Call.LastKeyTick << " warned " << Call.TimeWarningGiven << " left "
        << DoorRecord.TimeLeftSecs() << " bar " << DoorRecord.StatusBarOn() << " chat "
        << Call.ChatActive;
  return state.str();
}

void Note() {
  run.trace << Now() << ' ' << State() << '\n';
}

void PressDueKeys() {
  while (run.next_key < run.keys.size() && KeyTick(run.keys[run.next_key]) <= Now()) {
    const TimedKey& key = run.keys[run.next_key++];
    if (key.scan != 0) {
      testing::PressHotkey(key.scan);
    } else {
      testing::PressKey(key.ascii);
    }
  }
}

// Each wait begins at a tick where the previous checks are done: that state is noted.
// Time passes as the wait asks, or one tick in the run that polls every tick, and a key
// due meanwhile ends the wait at its tick, as a key pressed wakes a real wait.
void PassTime(uint32_t ticks) {
  Note();
  uint32_t step = run.every_tick ? 1 : ticks;
  if (run.next_key < run.keys.size())
    step = std::min(step, KeyTick(run.keys[run.next_key]) - Now());
  pc::AdvanceTestTicks(step);
  PressDueKeys();
}

void WriteTrace() {
  run.trace << "end " << Now() << ' ' << State() << '\n';
  std::ofstream(run.trace_path) << run.trace.str();
  if (previous_hook != nullptr) pc::AddExitHook(previous_hook);
}

// The trace of one run: the state at each tick a wait began, and the end.
struct Trace {
  std::map<uint32_t, std::string> at;
  std::string end;
};

Trace ReadTrace(const std::string& path) {
  Trace trace;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("end ", 0) == 0) {
      trace.end = line;
    } else {
      const size_t blank = line.find(' ');
      trace.at[static_cast<uint32_t>(std::stoul(line.substr(0, blank)))] = line.substr(blank + 1);
    }
  }
  return trace;
}

// The visible part of a noted state: the bar text and what was sent.
std::string Visible(const std::string& state) {
  return state.substr(0, state.find(" refresh "));
}

class WatchdogTimingTest : public testing::InputTest,
                           public ::testing::WithParamInterface<Scenario> {
 protected:
  Trace RunCall(bool every_tick) {
    const std::string path = dir_.path() + (every_tick ? "/every_tick.trace" : "/waits.trace");
    EXPECT_EXIT(
        {
          run.every_tick = every_tick;
          run.keys = GetParam().keys;
          run.trace_path = path;
          previous_hook = pc::AddExitHook(WriteTrace);
          pc::SetTestIdleHandler(PassTime);
          DoorRecord.SetTimeLeftSecs(GetParam().grant);
          if (GetParam().bar) ShowBar();
          PressDueKeys();
          for (;;) GetKey();
        },
        ::testing::ExitedWithCode(0), "");
    return ReadTrace(path);
  }
};

TEST_P(WatchdogTimingTest, WaitsUntilDueActAtTheTicksOfPollingEveryTick) {
  const Trace every_tick = RunCall(true);
  const Trace waits = RunCall(false);
  ASSERT_FALSE(every_tick.end.empty());
  EXPECT_EQ(waits.end, every_tick.end);
  // Wherever the sleeping run woke, the call stands as polling every tick left it.
  for (const auto& [tick, state] : waits.at) {
    auto polled = every_tick.at.find(tick);
    ASSERT_NE(polled, every_tick.at.end()) << tick;
    EXPECT_EQ(state, polled->second) << "at tick " << tick;
  }
  // And it woke at every tick where the screen or the caller's output changed.
  std::string before;
  int changes = 0;
  for (const auto& [tick, state] : every_tick.at) {
    if (Visible(state) != before && !before.empty()) {
      ++changes;
      EXPECT_TRUE(waits.at.count(tick)) << "a change at tick " << tick << " was slept through";
    }
    before = Visible(state);
  }
  EXPECT_GT(changes, 0);
  // The point of it all: far fewer wake-ups.
  EXPECT_LT(waits.at.size() * 10, every_tick.at.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WatchdogTimingTest, ::testing::ValuesIn(kScenarios),
                         testing::LettersOfWhat());

}  // namespace
}  // namespace kit
