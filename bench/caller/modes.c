/* The one-program modes: count, echo, start and idle. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "caller.h"
#include "door.h"

enum { kCalibrationKeys = 20, kBackspace = 8 };
/* An echo is complete once no further byte has come for this long (calibration). */
static const double kQuietS = 0.05;
/* Idle mode waits this long after the script before its first readings, so work set off by the
   last step has time to end outside the window. */
static const double kSettleS = 1.0;

static int fail(const char* what) {
  fprintf(stderr, "zvbench_caller: %s\n", what);
  return 1;
}

static double cpu_of(const struct rusage* u) {
  return (double)u->ru_utime.tv_sec + (double)u->ru_utime.tv_usec / 1e6 +
         (double)u->ru_stime.tv_sec + (double)u->ru_stime.tv_usec / 1e6;
}

/* Node number 1 goes to the script, so %N in its texts becomes 1. On success the program is still
   running, and the mode must end it with finish. */
static int start_and_script(door_t* d, const caller_options* o) {
  if (door_start(d, o->argv, o->cwd, o->on_pty) != 0) return fail("cannot start the program");
  if (script_run(&o->before, &d->wire, 1, o->timeout_s, NULL, NULL) != 0) {
    /* Zero seconds: a program whose script broke off may wait for input that will not come, so it
       is killed without delay. */
    door_reap(d, 0);
    return 1;
  }
  return 0;
}

/* The script's closing sends, then the end of the program. */
static int finish(door_t* d, const caller_options* o) {
  int failed = script_run(&o->after, &d->wire, 1, o->timeout_s, NULL, NULL) != 0;
  /* Closes the sending half alone: the program reads end of input, while what it still has to say
     can arrive. */
  if (o->hang_up) shutdown(d->wire.fd, SHUT_WR);
  /* Drained before it is reaped: a program blocked on a full socket could not end, and waiting for
     it first would use up the timeout and get it killed. */
  if (wire_drain(&d->wire, o->timeout_s) != 0) failed = !fail("the program did not hang up");
  if (door_reap(d, o->timeout_s) != 0) failed = !fail("the program did not end with code 0");
  return failed;
}

static int save(const wire_t* w, const char* path) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return -1;
  size_t written = fwrite(w->data, 1, w->len, f);
  /* fclose runs first whatever fwrite gave, so the file is closed on a short write too, and an
     error in flushing buffered bytes counts as failure. */
  return fclose(f) != 0 || written != w->len ? -1 : 0;
}

int run_count(const caller_options* o) {
  door_t d;
  if (start_and_script(&d, o) != 0) return 1;
  int failed = finish(&d, o);
  /* From the first byte to the last, so start-up is left out. A stream that came in one read can
     have a span of 0, for which the rate is printed as 0. */
  double span = d.wire.last_at - d.wire.first_at;
  printf("bytes=%zu\n", d.wire.len);
  printf("first_byte_s=%.6f\n", d.wire.first_at - d.started_at);
  printf("transfer_s=%.6f\n", span);
  printf("mb_per_s=%.3f\n", span > 0 ? (double)d.wire.len / span / 1e6 : 0.0);
  printf("cpu_s=%.6f\n", cpu_of(&d.usage));
  if (o->save != NULL && save(&d.wire, o->save) != 0) failed = !fail("cannot save the stream");
  door_hang_up(&d);
  return failed;
}

/* What the program sends back for `key`, learnt by waiting until it goes quiet. */
static int learn_echo(wire_t* w, unsigned char key, unsigned char* echo, size_t* n, double limit) {
  size_t from = w->len;
  if (wire_send(w, &key, 1) != 0 || wire_expect_count(w, from + 1, limit) != 0) return -1;
  /* Each arrival starts a fresh quiet period, so an echo sent in several pieces is gathered whole
     before its length is taken. */
  while (wire_read(w, kQuietS) > 0) {
  }
  *n = w->len - from;
  /* 64 is the size of both echo buffers in run_echo; a longer echo is refused before the copy. */
  if (*n > 64) return -1;
  memcpy(echo, w->data + from, *n);
  return 0;
}

/* Key i of the run: letters and backspaces in turn, so the line never fills up. */
static unsigned char key_at(long i) {
  /* Keys 0 to 3 are a, backspace, b, backspace; key 52 is a again, since 26 % 26 is 0. */
  return i % 2 == 0 ? (unsigned char)('a' + (i / 2) % 26) : kBackspace;
}

int run_echo(const caller_options* o) {
  door_t d;
  if (start_and_script(&d, o) != 0) return 1;
  unsigned char back_echo[64], echo[64];
  size_t back_n = 0, n = 0;
  for (long i = 0; i < kCalibrationKeys; ++i) {
    const unsigned char key = key_at(i);
    if (learn_echo(&d.wire, key, echo, &n, o->timeout_s) != 0) return fail("no echo to learn");
    if (key == kBackspace) {
      memcpy(back_echo, echo, n);
      back_n = n;
    } else if (n != 1 || echo[0] != key) {
      return fail("a letter did not come back as itself");
    }
  }
  double* latency = calloc((size_t)o->count, sizeof *latency);
  if (latency == NULL) return fail("out of memory");
  const long switches0 = door_switches(&d);
  for (long i = 0; i < o->count; ++i) {
    const unsigned char key = key_at(i);
    const unsigned char* want = key == kBackspace ? back_echo : &key;
    const size_t want_n = key == kBackspace ? back_n : 1;
    const size_t from = d.wire.len;
    const double sent = now_s();
    /* The learnt length tells when the echo is complete, so no quiet period has to be waited out
       and none gets into the latency. */
    if (wire_send(&d.wire, &key, 1) != 0 ||
        wire_expect_count(&d.wire, from + want_n, o->timeout_s) != 0) {
      return fail("an echo did not come");
    }
    latency[i] = d.wire.last_at - sent;
    /* The length must match exactly, so surplus bytes that arrived with the echo fail the run as
       wrong ones do. */
    if (d.wire.len != from + want_n || memcmp(d.wire.data + from, want, want_n) != 0) {
      return fail("an echo differed from the learnt one");
    }
  }
  /* Read before the program ends: its threads' counts go with them. */
  const long switches1 = door_switches(&d);
  if (switches0 < 0 || switches1 < 0) return fail("cannot read the program's context switches");
  int failed = finish(&d, o);
  sort_values(latency, o->count);
  double total = 0;
  for (long i = 0; i < o->count; ++i) total += latency[i];
  printf("keys=%ld\n", o->count);
  printf("backspace_echo_bytes=%zu\n", back_n);
  printf("p50_us=%.1f\n", percentile(latency, o->count, 0.50) * 1e6);
  printf("p90_us=%.1f\n", percentile(latency, o->count, 0.90) * 1e6);
  printf("p99_us=%.1f\n", percentile(latency, o->count, 0.99) * 1e6);
  printf("max_us=%.1f\n", latency[o->count - 1] * 1e6);
  printf("mean_us=%.1f\n", total / (double)o->count * 1e6);
  printf("switches_per_key=%.3f\n", (double)(switches1 - switches0) / (double)o->count);
  free(latency);
  door_hang_up(&d);
  return failed;
}

int run_start(const caller_options* o) {
  double* first = calloc((size_t)o->count, sizeof *first);
  double* rss = calloc((size_t)o->count, sizeof *rss);
  double* faults = calloc((size_t)o->count, sizeof *faults);
  if (first == NULL || rss == NULL || faults == NULL) return fail("out of memory");
  int failed = 0;
  for (long i = 0; i < o->count && !failed; ++i) {
    door_t d;
    if (door_start(&d, o->argv, o->cwd, o->on_pty) != 0) return fail("cannot start the program");
    if (wire_expect_count(&d.wire, 1, o->timeout_s) != 0) failed = !fail("no first byte");
    first[i] = d.wire.first_at - d.started_at;
    if (!failed) failed = script_run(&o->before, &d.wire, 1, o->timeout_s, NULL, NULL) != 0;
    failed |= finish(&d, o);
    /* Read after finish, which reaps the program: the usage is known once it has ended. */
    rss[i] = (double)d.usage.ru_maxrss;    /* kilobytes */
    faults[i] = (double)d.usage.ru_minflt; /* pages first touched, over the whole run */
    door_hang_up(&d);
  }
  sort_values(first, o->count);
  sort_values(rss, o->count);
  sort_values(faults, o->count);
  printf("runs=%ld\n", o->count);
  printf("median_ms=%.3f\n", percentile(first, o->count, 0.5) * 1e3);
  printf("p90_ms=%.3f\n", percentile(first, o->count, 0.9) * 1e3);
  printf("min_ms=%.3f\n", first[0] * 1e3);
  printf("max_ms=%.3f\n", first[o->count - 1] * 1e3);
  printf("rss_median_kb=%.0f\n", percentile(rss, o->count, 0.5));
  printf("rss_max_kb=%.0f\n", rss[o->count - 1]);
  printf("minor_faults_median=%.0f\n", percentile(faults, o->count, 0.5));
  free(first);
  free(rss);
  free(faults);
  return failed;
}

int run_idle(const caller_options* o) {
  door_t d;
  if (start_and_script(&d, o) != 0) return 1;
  sleep_s(kSettleS);
  /* CPU time and clock are read side by side, in the same order at both ends, so that their
     differences cover nearly the same span. */
  const double cpu0 = door_cpu_s(&d), t0 = now_s();
  const long switches0 = door_switches(&d);
  const size_t shown0 = door_shown(&d);
  sleep_s(o->window_s);
  const double cpu1 = door_cpu_s(&d), t1 = now_s();
  const long switches1 = door_switches(&d);
  const size_t shown1 = door_shown(&d);
  const size_t received = d.wire.len;
  int failed = finish(&d, o);
  if (cpu0 < 0 || cpu1 < 0) return fail("cannot read the program's CPU time");
  if (switches0 < 0 || switches1 < 0) return fail("cannot read the program's context switches");
  printf("window_s=%.3f\n", t1 - t0);
  printf("cpu_ms=%.3f\n", (cpu1 - cpu0) * 1e3);
  printf("cpu_percent=%.4f\n", (cpu1 - cpu0) / (t1 - t0) * 100.0);
  printf("switches_per_s=%.1f\n", (double)(switches1 - switches0) / (t1 - t0));
  printf("bytes_before_end=%zu\n", received);
  printf("terminal_bytes_in_window=%zu\n", shown1 - shown0);
  door_hang_up(&d);
  printf("terminal_bytes=%zu\n", d.shown);
  return failed;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  /* Gives -1, 0 or 1. Returning x - y as an int would turn differences below one, such as 0.0002
     s, into equality. */
  return (x > y) - (x < y);
}

void sort_values(double* values, long n) {
  qsort(values, (size_t)n, sizeof *values, compare);
}

/* The nearest-rank percentile of sorted values. */
double percentile(double* sorted, long n, double fraction) {
  /* Adding just under 1 before truncating rounds up: for the median of 5 values, 2.5 + 0.999999
     gives rank 3, while 0.5 of 20 stays at rank 10. n must be at least 1, which main sees to. */
  long rank = (long)(fraction * (double)n + 0.999999);
  if (rank < 1) rank = 1;
  if (rank > n) rank = n;
  return sorted[rank - 1];
}
