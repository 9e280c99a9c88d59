// The wall door's logo screens.
#pragma once

#include <string>

namespace wall {

inline constexpr int kLogoCount = 5;
inline constexpr int kLogoRows = 8;

// Row 1 to kLogoRows of logo 1 to kLogoCount, in code page 437 with the kit's colour
// codes; row 1 begins by clearing the screen.
std::string LogoRow(int logo, int row);

}  // namespace wall
