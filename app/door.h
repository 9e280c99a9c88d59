// Quorbell, the wall door: a one-message wall. It shows a logo and the wall (the last
// writer's name and message), asks whether to change it, and on a yes stores one new
// line of at most 60 characters with the present caller's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wall {

inline constexpr std::string_view kWallFile = "tavel.src";
inline constexpr uint8_t kMaxWallText = 60;

inline std::string LogoArg;      // the second command-line argument
inline std::string WallAuthor;   // line 1 of the wall file
inline std::string WallText;     // line 2
inline std::string NewWallText;  // the line the caller typed
inline uint8_t Answer = 0;       // the last key of the answer loop

// Moves the cursor on both screens (ESC "[row;columnH"), whatever the terminal mode.
void AnsiGoto(int16_t row, int16_t column);
// Shows the logo chosen by the second argument, each followed by the wall; nothing at
// all for any other argument.
void ShowLogo();
void ShowWall();
// Reads the new line and saves the wall.
void AddLine();
void SaveWall();
// Removes what a killed run of this node left of a wall it was saving.
void RemoveStaleWallFiles();
// The question and the answer loop, up to and including a changed wall.
void AskToChange();
// The whole door: logo, question, answer, then the end of the call.
[[noreturn]] void RunDoor();

}  // namespace wall
