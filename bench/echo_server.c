/* zvbench_echo: the minimal echo server a door's echo is measured against. It sends
 * every byte that arrives on descriptor 3 straight back, until the caller hangs up. */
#include <errno.h>
#include <unistd.h>

enum { kLine = 3, kChunk = 256 };

int main(void) {
  unsigned char buffer[kChunk];
  for (;;) {
    ssize_t n = read(kLine, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(kLine, buffer + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      done += w;
    }
  }
}
