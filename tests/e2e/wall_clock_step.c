/* Preloaded into the door by the clock e2e test: every reading of the wall clock after
 * the first is moved by ZVTEST_WALL_STEP seconds, as if NTP or the sysop had set the
 * clock right after the program started. The monotonic clock is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

static atomic_int wall_readings;

int clock_gettime(clockid_t clock, struct timespec* now) {
  int (*real)(clockid_t, struct timespec*) =
      (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME && atomic_fetch_add(&wall_readings, 1) > 0) {
    const char* step = getenv("ZVTEST_WALL_STEP");
    if (step != NULL) now->tv_sec += atol(step);
  }
  return result;
}
