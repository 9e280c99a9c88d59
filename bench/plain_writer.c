/* zvbench_plain [-k] FILE: the plain program a door is measured against. It writes
 * the bytes of FILE to descriptor 3 (the connection its starter handed it) with as
 * few system calls as the socket allows, then, with -k, waits for one byte from the
 * caller before it ends, as a door waits for the caller's answer. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kLine = 3 };

static int write_all(const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(kLine, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  int wait_key = argc == 3 && strcmp(argv[1], "-k") == 0;
  if (argc != 2 + wait_key) {
    fprintf(stderr, "usage: zvbench_plain [-k] FILE\n");
    return 2;
  }
  int fd = open(argv[1 + wait_key], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return 1;
  size_t size = (size_t)info.st_size;
  unsigned char* data = malloc(size ? size : 1);
  if (data == NULL || read(fd, data, size) != (ssize_t)size) return 1;
  close(fd);
  if (write_all(data, size) != 0) return 1;
  free(data);
  if (wait_key) {
    unsigned char key;
    while (read(kLine, &key, 1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}
