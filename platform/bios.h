// BIOS services of the emulated PC: the time-of-day tick count and the video services
// (int 10h), text video memory and the CGA status port.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// ---- Tick count --------------------------------------------------------------------
// 32 bits at 1193182/65536 ticks a second, starting from the ticks since local midnight
// at the first reading and then following the host's monotonic clock, so that a step of
// the wall clock changes nothing. It wraps to 0 after a day's ticks.
inline constexpr uint32_t kTicksPerDay = 1573040;
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// The tick count, read as one value.
uint32_t BiosTicks();

// Seconds from now until the tick count has moved on by `ticks` (the real clock's).
double SecondsUntilTicksPassed(uint32_t ticks);

// A test clock: while enabled, BiosTicks returns the set value and never moves by
// itself, and idle waits do not block.
void UseTestClock(uint32_t ticks);
void SetTestTicks(uint32_t ticks);
void AdvanceTestTicks(uint32_t ticks);  // wraps at midnight like the real count
// Under the test clock an idle wait does not block. A test may give the waits a
// handler, which gets the ticks each wait was for (one for IdleWait) and moves the test
// clock as time would pass (AdvanceTestTicks lets all of them pass).
using TestIdleHandler = void (*)(uint32_t ticks);
void SetTestIdleHandler(TestIdleHandler handler);  // nullptr: the clock stands still
void TestClockIdled(uint32_t ticks);               // called by the idle waits under the test clock
void UseRealClock();  // also gives back the real host clocks, no handler
bool TestClockActive();

// The host clocks behind the real tick count, replaced for tests: a local time of day
// that can be stepped, and a monotonic count. Anchors the tick count at the given time
// of day, as the first reading of a run does.
void UseTestHostClocks(double second_of_day, double monotonic_seconds);
void StepTestWallClock(double seconds);      // the wall clock jumps (either way)
void AdvanceTestHostClocks(double seconds);  // real time passes: both clocks move on

// The tick count at a local time of day given in seconds after midnight (the real
// clock's conversion; wraps after a day, never reaches kTicksPerDay).
uint32_t TicksAtSecondOfDay(double seconds);
// The part of `seconds` past its last whole day, exactly as std::fmod(seconds, 86400)
// gives it, without the maths library.
double PastWholeDays(double seconds);

// ---- Video services ----------------------------------------------------------------
// Register set passed to and from the video BIOS (int 10h).
struct VideoRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
// Answers: AH=0Fh current mode (AL, 3 or 7), AH=01h set cursor shape (CH/CL),
// AH=03h cursor position and shape of page 0 (DH row, DL column, CH/CL shape, 0-based),
// AH=02h set cursor position (page 0), AX=1C00h, AH=12h BL=32h and BL=10h probes,
// as the adapter chosen by ZVPC_VIDEO (vga default, mcga, ega-colour, ega-mono,
// cga, mda) would.
void Int10(VideoRegs& regs);

// Chooses the emulated adapter by its ZVPC_VIDEO name and resets the video state to
// its power-on mode (StartProgram does this; tests may too). False for an unknown name.
bool SelectVideoAdapter(std::string_view name);

// Text video memory at a segment (0xB800, or 0xB000 in mode 7): 80 x rows cells of
// {character, attribute}. It is the console's screen. The other of the two segments
// answers with memory that no screen shows, as a PC with only one adapter has there;
// any other segment gives nullptr.
uint8_t* VideoMemory(uint16_t segment);
// Size in bytes of the text video memory.
int VideoMemorySize();

// CGA status register (port 3DAh): bit 0 display not enabled, bit 3 vertical retrace;
// both toggle as the emulated beam moves, so retrace waits end.
uint8_t ReadVideoStatus();

// Cursor shape as last set (start/end scan lines); bit 5 of start hides the cursor.
struct CursorShape {
  uint8_t start = 6, end = 7;
};
CursorShape GetCursorShape();

}  // namespace pc
