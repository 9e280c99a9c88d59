// Output to the caller and the local screen: the colour-code writer, the output
// channels and the cursor services.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Colour-code writer.
void WriteCoded(std::string_view text);
void WriteCodedLn(std::string_view text);
void PausePrompt();
void HideCursor();
void ShowCursor();
void PlaceCursor(int column, int row);  // absolute, 1-based

// Output channels.
void SendRemote(std::string_view text);  // caller and capture file
void WriteText(std::string_view text);   // SendRemote, then direct video at the kit's cursor
void WriteAnsi(std::string_view text);   // SendRemote, then the local ANSI interpreter
void WriteAnsiLn(std::string_view text);
void EraseChars(uint8_t count);

// The local ANSI interpreter.
void AnsiFeed(uint8_t byte);

// Direct video writer.
void VideoInit();
uint8_t GetVideoMode();
uint8_t DetectAdapter();
void VideoWrite(std::string_view text, int row, int column, uint8_t attribute);

}  // namespace kit
