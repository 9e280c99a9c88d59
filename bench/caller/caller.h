/* zvbench_caller: the caller's side of the benchmark figures. Each mode starts the
 * program after "--" on a loopback TCP connection (see door.h), plays the caller and
 * prints its results as name=value lines. */
#ifndef ZV_BENCH_CALLER_H
#define ZV_BENCH_CALLER_H

#include "script.h"

typedef struct {
  char** argv;         /* the program and its arguments; %N stands for the node */
  const char* cwd;     /* -C: the program's working directory */
  script_t before;     /* -e/-s/-m: the script up to the measurement */
  script_t after;      /* -F: sent after the measurement, then the caller waits for the end */
  const char* save;    /* -o: where count mode keeps what it received */
  long count;          /* -n: keys, runs or nodes */
  double window_s;     /* -T: idle mode's window */
  double timeout_s;    /* -t: the longest wait for anything */
  const char* capture; /* -c: a node's capture file (%N) */
  const char* wall;    /* -W: the wall file the nodes share */
  const char* user;    /* -u: a node's user name (%N) */
  const char* line;    /* -l: the line a node's caller types (%N) */
  int hang_up;         /* -H: the caller closes its sending side after the script */
  int on_pty;          /* -P: the program gets a terminal of its own (see door_start) */
} caller_options;

int run_count(const caller_options* o);
int run_echo(const caller_options* o);
int run_start(const caller_options* o);
int run_idle(const caller_options* o);
int run_nodes(const caller_options* o);

/* argv with %N replaced by the node number (free with free_argv). */
char** node_argv(char** argv, int node);
void free_argv(char** argv);
/* Sorted copy helpers for the figures. */
double percentile(double* sorted, long n, double fraction);
void sort_values(double* values, long n);

#endif
