// GetKey sleeps until the next watchdog is due instead of waking every tick. Each
// scenario runs twice on the test clock: once with every idle wait cut to one tick (a
// GetKey polled every tick) and once with the waits GetKey asks for. The watchdogs must
// act at the same ticks in both: the same end tick, the same warning tick, the same bar
// text at every tick the bar changes, and the same call state wherever the second run
// wakes. A door no screen shows skips the bar's clock, in both runs alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/input/tests/input_fixture.h"
#include "kit/input/time_account.h"
#include "platform/console_server.h"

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
  bool shown;  // a console server shows the screen; otherwise none does
  int32_t grant;
  std::vector<TimedKey> keys;
};

const Scenario kScenarios[] = {
    {"idle at the prompt with the bar", true, true, testing::kGrantSecs, {}},
    {"time runs out with the bar hidden", false, false, 130, {}},
    {"warned at once, ends on time", true, true, 100, {}},
    {"five more minutes re-arm the warning", true, true, 200, {{100, 0, scan::kPgUp}}},
    {"a long chat with the bar hidden",
     false,
     false,
     testing::kGrantSecs,
     {{10, 0, scan::kF1}, {50, 'h', 0}, {400, 27, 0}}},
    {"the bar hidden and shown again",
     true,
     true,
     testing::kGrantSecs,
     {{30.3, 0, scan::kF10}, {75.6, 0, scan::kF10}, {140, 'x', 0}}},
    {"the bar on no screen, warned and ended on time", true, false, 130, {}},
    {"the bar on no screen hidden and shown again",
     true,
     false,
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

// The tick of a trace's end line.
uint32_t EndTick(const Trace& trace) {
  return static_cast<uint32_t>(std::stoul(trace.end.substr(4)));
}

class WatchdogRuns : public testing::InputTest {
 protected:
  // One call of the scenario, to its end; the console server it may start is stopped
  // as the program ends.
  Trace RunCall(const Scenario& scenario, bool every_tick) {
    const std::string path = dir_.path() + (every_tick ? "/every_tick" : "/waits") +
                             (scenario.shown ? "_shown.trace" : ".trace");
    const std::string socket = dir_.path() + "/console";
    EXPECT_EXIT(
        {
          std::string error;
          if (scenario.shown && !pc::console::StartServer({socket}, &error)) std::exit(3);
          run.every_tick = every_tick;
          run.keys = scenario.keys;
          run.trace_path = path;
          previous_hook = pc::AddExitHook(WriteTrace);
          pc::SetTestIdleHandler(PassTime);
          DoorRecord.SetTimeLeftSecs(scenario.grant);
          if (scenario.bar) ShowBar();
          PressDueKeys();
          for (;;) GetKey();
        },
        ::testing::ExitedWithCode(0), "");
    return ReadTrace(path);
  }
};

TEST_F(WatchdogRuns, ADoorNoScreenShowsWakesOnlyForWhatTheCallerOrTheLimitNeeds) {
  Scenario scenario = {"warned and ended with the bar on", true, true, 130, {}};
  const Trace shown = RunCall(scenario, false);
  scenario.shown = false;
  const Trace headless = RunCall(scenario, false);
  ASSERT_FALSE(shown.end.empty());
  ASSERT_FALSE(headless.end.empty());
  EXPECT_EQ(EndTick(headless), EndTick(shown)) << "the time limit ends the call at its tick";
  // Shown, the bar's clock wakes the door every second; with no screen, each wait after
  // the first ends where the caller's output changed (the warning), and the last at the
  // limit.
  EXPECT_GT(shown.at.size(), size_t{100});
  std::string before;
  for (const auto& [tick, state] : headless.at) {
    if (!before.empty()) {
      EXPECT_NE(Visible(state), before) << "a wait ended for nothing at " << tick;
    }
    before = Visible(state);
  }
  EXPECT_EQ(headless.at.size(), size_t{2}) << "the start and the warning";
}

class WatchdogTimingTest : public WatchdogRuns, public ::testing::WithParamInterface<Scenario> {};

TEST_P(WatchdogTimingTest, WaitsUntilDueActAtTheTicksOfPollingEveryTick) {
  const Trace every_tick = RunCall(GetParam(), true);
  const Trace waits = RunCall(GetParam(), false);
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
