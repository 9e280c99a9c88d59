/* The caller's end of a connection: reading with deadlines and remembering it all. */
#define _GNU_SOURCE
#include "wire.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Appends all received bytes to one growing buffer through wire_read, and the waiting functions
   loop on it until their condition holds. Each of them fixes its deadline once and passes on only
   the time left, so a trickle of small arrivals cannot stretch the wait. Offsets into the buffer
   stay valid because bytes are only appended, but a pointer into it may go stale when it grows.
   wire_init must come first, and wire_free leaves the descriptor open. */
enum { kReadChunk = 64 * 1024, kFirstCapacity = 64 * 1024 };

double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void sleep_s(double seconds) {
  struct timespec t;
  t.tv_sec = (time_t)seconds;
  t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
  /* An interrupted nanosleep stores the unslept time in t, so the retry sleeps only the remainder. */
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void wire_init(wire_t* w, int fd) {
  memset(w, 0, sizeof *w);
  w->fd = fd;
}

void wire_free(wire_t* w) {
  free(w->data);
  w->data = NULL;
  w->len = w->cap = 0;
}

static int reserve(wire_t* w, size_t more) {
  if (w->len + more <= w->cap) return 0;
  /* Capacity doubles from 64 KiB: with 70000 bytes held in 131072, room for 65536 more needs
     135536, so it becomes 262144. */
  size_t cap = w->cap ? w->cap : kFirstCapacity;
  while (cap < w->len + more) cap *= 2;
  unsigned char* grown = realloc(w->data, cap);
  if (grown == NULL) return -1;
  w->data = grown;
  w->cap = cap;
  return 0;
}

static int millis_left(double deadline) {
  double left = deadline - now_s();
  if (left <= 0) return 0;
  /* Rounds up so that a remainder under a millisecond, such as 0.0004 s, polls for 1 ms instead of
     returning at once. */
  return (int)(left * 1000.0) + 1;
}

long wire_read(wire_t* w, double timeout_s) {
  if (w->eof) return -1;
  struct pollfd p = {w->fd, POLLIN, 0};
  double deadline = now_s() + timeout_s;
  for (;;) {
    int ready = poll(&p, 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready < 0 ? -1 : 0;
    break;
  }
  if (reserve(w, kReadChunk) != 0) return -1;
  ssize_t n;
  do {
    n = read(w->fd, w->data + w->len, kReadChunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    w->eof = 1;
    return -1;
  }
  double t = now_s();
  /* Must run before len grows, since an empty buffer is what marks the first byte. */
  if (w->len == 0) w->first_at = t;
  w->last_at = t;
  w->len += (size_t)n;
  return n;
}

static long find(const wire_t* w, const void* text, size_t n, size_t from) {
  if (n == 0) return (long)from;
  for (size_t at = from; at + n <= w->len; ++at) {
    if (memcmp(w->data + at, text, n) == 0) return (long)(at + n);
  }
  return -1;
}

long wire_expect(wire_t* w, const void* text, size_t n, size_t from, double timeout_s) {
  double deadline = now_s() + timeout_s;
  size_t searched = from;
  for (;;) {
    long found = find(w, text, n, searched);
    if (found >= 0) return found;
    /* The next search starts where a match could still begin. */
    if (w->len >= n && w->len - n + 1 > searched) searched = w->len - n + 1;
    double left = deadline - now_s();
    if (left <= 0 || wire_read(w, left) < 0) return find(w, text, n, searched);
  }
}

int wire_expect_count(wire_t* w, size_t count, double timeout_s) {
  double deadline = now_s() + timeout_s;
  while (w->len < count) {
    double left = deadline - now_s();
    if (left <= 0 || wire_read(w, left) < 0) return w->len >= count ? 0 : -1;
  }
  return 0;
}

int wire_drain(wire_t* w, double timeout_s) {
  double deadline = now_s() + timeout_s;
  while (!w->eof) {
    double left = deadline - now_s();
    if (left <= 0) return -1;
    wire_read(w, left);
  }
  return 0;
}

int wire_send(wire_t* w, const void* p, size_t n) {
  const unsigned char* bytes = p;
  while (n > 0) {
    ssize_t sent = write(w->fd, bytes, n);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    /* A write may take only part of the bytes, so the loop carries on from the first unsent one. */
    bytes += sent;
    n -= (size_t)sent;
  }
  return 0;
}
