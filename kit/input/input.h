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

void ShowStatus(uint8_t mode);
// Writes a text straight into colour text memory from a column and row (both from 1),
// in foreground on background; the cursor and the text window are left alone.
void PutBarText(int column, int row, std::string_view text, uint8_t foreground, uint8_t background);
void SetBodyWindow();

}  // namespace kit
