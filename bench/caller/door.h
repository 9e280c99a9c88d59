/* Starting a program on the far end of a fresh loopback TCP connection, as a BBS
 * hands a door its caller: the program inherits its end as descriptor 3 and finds it
 * named in ZVPC_COM1 (fd:3); the caller keeps the other end. */
#ifndef ZV_BENCH_DOOR_H
#define ZV_BENCH_DOOR_H

#include <pthread.h>
#include <sys/resource.h>
#include <sys/types.h>

#include "wire.h"

enum { kDoorFd = 3 };

typedef struct {
  pid_t pid;
  wire_t wire;       /* the caller's end */
  double started_at; /* just before the fork */
  int status;        /* wait status, once reaped */
  struct rusage usage;
  int reaped;
  int pty;           /* the caller's end of the program's terminal, -1 for none */
  pthread_t drainer; /* reads and drops what the program shows on that terminal */
  size_t shown;      /* bytes read from that terminal so far (atomic: the drainer adds) */
} door_t;

/* Connects a pair of TCP sockets on 127.0.0.1 and starts argv[0] (a path) with argv
 * in directory cwd (NULL: this one). With on_pty, the program's standard input and
 * output are an 80 x 25 pseudo-terminal of its own, whose output a thread of the
 * caller reads and drops, so the program can show a screen there. Returns 0, or -1
 * with errno set. */
int door_start(door_t* d, char* const argv[], const char* cwd, int on_pty);
/* Waits for the program to end, at most timeout_s, then kills it. Returns 0 when it
 * ended by itself with exit code 0. */
int door_reap(door_t* d, double timeout_s);
/* Ends the caller's side: closes the connection and frees what was received. */
void door_hang_up(door_t* d);
/* CPU time of the program's threads so far, in seconds, from /proc (nanosecond run
 * times where the kernel keeps them, clock ticks otherwise); -1 when unreadable. */
double door_cpu_s(const door_t* d);
/* Bytes the program has shown on its terminal so far. */
size_t door_shown(const door_t* d);
/* Context switches of all its threads so far; -1 when unreadable. */
long door_switches(const door_t* d);

#endif
