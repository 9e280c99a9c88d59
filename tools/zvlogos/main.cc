// zvlogos LOGO: writes the eight rows of one of the wall door's logos as the door sends
// them (code page 437 with the kit's colour codes), one row a line, so tests compare the
// caller's screen with the door's own art.

#include <cstdio>
#include <iostream>
#include <string>

#include "app/logos.h"

int main(int argc, char** argv) {
  const std::string logo = argc == 2 ? argv[1] : "";
  if (logo.size() != 1 || logo[0] < '1' || logo[0] >= '1' + wall::kLogoCount) {
    std::cerr << "usage: zvlogos LOGO   (LOGO 1 to " << wall::kLogoCount << ")\n";
    return 2;
  }
  for (int row = 1; row <= wall::kLogoRows; ++row)
    std::cout << wall::LogoRow(logo[0] - '0', row) << '\n';
  std::cout.flush();
  return std::cout ? 0 : 1;
}
