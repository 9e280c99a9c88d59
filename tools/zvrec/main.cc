// zvrec: makes, changes and shows the BBS's binary record files for sysops and tests.

#include <iostream>
#include <string>
#include <vector>

#include "tools/zvrec/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = zvrec::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? code : zvrec::kExitFileError;
}
