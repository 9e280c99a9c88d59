#include "platform/lines/stdio_endpoint.h"

#include <unistd.h>

namespace pc::lines {

bool StdioEndpoint::Connect(int) {
  termios terminal{};
  if (isatty(input_fd_) && tcgetattr(input_fd_, &terminal) == 0) {
    saved_terminal_ = terminal;
    cfmakeraw(&terminal);
    terminal.c_cc[VMIN] = 1;
    terminal.c_cc[VTIME] = 0;
    tcsetattr(input_fd_, TCSANOW, &terminal);
  }
  input_.emplace(input_fd_);
  output_.emplace(output_fd_);
  return true;
}

void StdioEndpoint::Release() {
  // Output first: on a terminal both name one open file, whose flags input_ saved.
  if (output_) output_->Restore();
  if (input_) input_->Restore();
  if (saved_terminal_) tcsetattr(input_fd_, TCSANOW, &*saved_terminal_);
  saved_terminal_.reset();
  input_.reset();
  output_.reset();
}

}  // namespace pc::lines
