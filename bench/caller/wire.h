/* The caller's end of one TCP connection to a door: what has arrived so far, and
 * waits for more with deadlines. Nothing here blocks without a time limit. */
#ifndef ZV_BENCH_WIRE_H
#define ZV_BENCH_WIRE_H

#include <stddef.h>

typedef struct {
  int fd;
  unsigned char* data; /* every byte received, in order */
  size_t len, cap;
  int eof;                  /* the door closed its end (or the connection broke) */
  double first_at, last_at; /* monotonic seconds of the first and the latest byte */
} wire_t;

/* Monotonic clock in seconds. */
double now_s(void);
void sleep_s(double seconds);

void wire_init(wire_t* w, int fd);
void wire_free(wire_t* w);
/* Waits at most timeout_s for bytes and takes all that are there. Returns the count
 * taken, 0 on time-out, -1 at end of stream. */
long wire_read(wire_t* w, double timeout_s);
/* Waits until `text` (n bytes) shows at or after offset `from`. Returns the offset
 * just after it, or -1 on time-out or end of stream. */
long wire_expect(wire_t* w, const void* text, size_t n, size_t from, double timeout_s);
/* Waits until at least `count` bytes have arrived in all; 0 when they have. */
int wire_expect_count(wire_t* w, size_t count, double timeout_s);
/* Reads until the door closes its end; 0 when it did within the time. */
int wire_drain(wire_t* w, double timeout_s);
/* Sends all n bytes; 0 on success. */
int wire_send(wire_t* w, const void* p, size_t n);

#endif
