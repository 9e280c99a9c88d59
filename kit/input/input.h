// Key input with its watchdogs and sysop hotkeys, line input, sysop chat, status bar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

uint8_t GetKey();
void AdjustTime(int16_t delta);

// Backspace is Ctrl-H (8) or DEL (127), which xterm-class terminals send for it.
bool IsBackspace(uint8_t key);
std::string ReadLine(uint8_t maximum);
std::string EditLine(std::string line, uint8_t key, uint8_t maximum);
bool WrapLine(std::string& line);

void SysopChat();

// What ShowStatus draws; any other mode draws nothing.
namespace status {
inline constexpr uint8_t kAll = 1;    // every field of both rows
inline constexpr uint8_t kNames = 2;  // the caller's name and place
inline constexpr uint8_t kClock = 3;  // time left and free memory, once a second
inline constexpr uint8_t kBlank = 4;  // both rows blank in the bar's colours
inline constexpr uint8_t kFlags = 5;  // the call flags
inline constexpr uint8_t kErase = 6;  // both rows black, the bar hidden
}  // namespace status
void ShowStatus(uint8_t mode);
// Writes a text straight into colour text memory from a column and row (both from 1),
// in foreground on background; the cursor and the text window are left alone.
void PutBarText(int column, int row, std::string_view text, uint8_t foreground, uint8_t background);
// Tells watchers of the served console whose call this is: the node, and the name and
// minutes left as the status bar shows them (also while the bar is off).
void PublishCallInfo();

}  // namespace kit
