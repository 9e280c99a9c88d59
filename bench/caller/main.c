/* zvbench_caller MODE [options] -- PROGRAM [ARGS...]
 *
 * Modes:
 *   count  reads everything the program sends until it ends (-o FILE keeps it)
 *   echo   types -n keys one at a time and times each echo
 *   start  starts the program -n times and times its first byte; peak memory
 *   idle   leaves the program waiting for -T seconds and reads its CPU time
 *   nodes  -n programs at once, each with its own caller running the script
 * Script (in order): -e TEXT waits for TEXT, -s TEXT sends it, -m meets the other
 * callers (nodes); -F TEXT is sent after the measurement, and -H then closes the
 * caller's sending side, for a program that runs until its caller is done. -P gives
 * the program a terminal of its own on standard input and output. */
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "caller.h"

typedef struct {
  const char* name;
  int (*run)(const caller_options*);
} caller_mode;

static const caller_mode kModes[] = {
    {"count", run_count}, {"echo", run_echo},   {"start", run_start},
    {"idle", run_idle},   {"nodes", run_nodes},
};

static int usage(void) {
  fprintf(stderr,
          "usage: zvbench_caller count|echo|start|idle|nodes [-C DIR] [-e TEXT] [-s TEXT] "
          "[-m] [-F TEXT] [-H] [-P] [-o FILE] [-n N] [-T SECS] [-t SECS] [-c CAPTURE] [-W WALL] "
          "[-u USER] [-l LINE] -- PROGRAM [ARGS...]\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const caller_mode* mode = NULL;
  for (size_t i = 0; i < sizeof kModes / sizeof kModes[0]; ++i) {
    if (strcmp(argv[1], kModes[i].name) == 0) mode = &kModes[i];
  }
  if (mode == NULL) return usage();
  caller_options o;
  memset(&o, 0, sizeof o);
  o.count = 1;
  o.window_s = 30;
  o.timeout_s = 60;
  optind = 2;
  int c;
  while ((c = getopt(argc, argv, "+C:e:s:mF:HPo:n:T:t:c:W:u:l:")) != -1) {
    int failed = 0;
    switch (c) {
      case 'C':
        o.cwd = optarg;
        break;
      case 'e':
        failed = script_add(&o.before, kExpect, optarg);
        break;
      case 's':
        failed = script_add(&o.before, kSend, optarg);
        break;
      case 'm':
        failed = script_add(&o.before, kMeet, "");
        break;
      case 'F':
        failed = script_add(&o.after, kSend, optarg);
        break;
      case 'H':
        o.hang_up = 1;
        break;
      case 'P':
        o.on_pty = 1;
        break;
      case 'o':
        o.save = optarg;
        break;
      case 'n':
        o.count = strtol(optarg, NULL, 10);
        break;
      case 'T':
        o.window_s = strtod(optarg, NULL);
        break;
      case 't':
        o.timeout_s = strtod(optarg, NULL);
        break;
      case 'c':
        o.capture = optarg;
        break;
      case 'W':
        o.wall = optarg;
        break;
      case 'u':
        o.user = optarg;
        break;
      case 'l':
        o.line = optarg;
        break;
      default:
        return usage();
    }
    if (failed) return 1;
  }
  if (optind >= argc || o.count < 1) return usage();
  o.argv = argv + optind;
  return mode->run(&o);
}
