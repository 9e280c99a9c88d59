#include "platform/tty_screen.h"

namespace pc::tty {

bool Start(std::string* error) {
  *error = "the terminal screen is not available in this build";
  return false;
}
void Pump(bool) {}
int InputFd() {
  return -1;
}
void Stop() {}

}  // namespace pc::tty
