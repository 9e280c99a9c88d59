/* Programs on the far end of a loopback TCP connection. */
#define _GNU_SOURCE
#include "door.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kExecFailed = 127 };

/* Both ends of one TCP connection on 127.0.0.1, close-on-exec. */
static int tcp_pair(int* caller, int* door) {
  struct sockaddr_in addr;
  socklen_t size = sizeof addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  int ok = bind(listener, (struct sockaddr*)&addr, sizeof addr) == 0 && listen(listener, 1) == 0 &&
           getsockname(listener, (struct sockaddr*)&addr, &size) == 0;
  *caller = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = *caller >= 0 && connect(*caller, (struct sockaddr*)&addr, sizeof addr) == 0;
  *door = ok ? accept4(listener, NULL, NULL, SOCK_CLOEXEC) : -1;
  int saved = errno;
  close(listener);
  if (*door < 0) {
    if (*caller >= 0) close(*caller);
    errno = saved;
    return -1;
  }
  /* The caller types one key at a time and waits for each echo. */
  int one = 1;
  setsockopt(*caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return 0;
}

extern char** environ;

/* This environment with COM1 on descriptor 3, made before the fork: the child of a
 * threaded caller may only make async-signal-safe calls. */
static char** door_environment(void) {
  static const char kCom1[] = "ZVPC_COM1=";
  size_t n = 0;
  while (environ[n] != NULL) ++n;
  char** env = calloc(n + 2, sizeof *env);
  if (env == NULL) return NULL;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (strncmp(environ[i], kCom1, sizeof kCom1 - 1) != 0) env[kept++] = environ[i];
  }
  env[kept] = "ZVPC_COM1=fd:3";
  return env;
}

/* The terminal's side for the program: a session of its own with the terminal as its
 * controlling one, on standard input and output. */
static void take_terminal(int terminal) {
  if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || dup2(terminal, STDIN_FILENO) < 0 ||
      dup2(terminal, STDOUT_FILENO) < 0) {
    _exit(kExecFailed);
  }
}

static void run_child(int fd, int terminal, char* const argv[], const char* cwd, char** env) {
  if (terminal >= 0) take_terminal(terminal);
  if (fd == kDoorFd) {
    fcntl(fd, F_SETFD, 0);
  } else if (dup2(fd, kDoorFd) < 0) {
    _exit(kExecFailed);
  }
  if (cwd != NULL && chdir(cwd) != 0) _exit(kExecFailed);
  execve(argv[0], argv, env);
  _exit(kExecFailed);
}

/* Reads the program's terminal until its last holder has closed it. */
static void* drain_terminal(void* context) {
  door_t* d = context;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(d->pty, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return NULL;
    __atomic_add_fetch(&d->shown, (size_t)n, __ATOMIC_RELAXED);
  }
}

size_t door_shown(const door_t* d) {
  return __atomic_load_n(&d->shown, __ATOMIC_RELAXED);
}

/* A pseudo-terminal of 80 x 25 with both ends close-on-exec; -1 when there is none. */
static int open_terminal(int* caller, int* program) {
  struct winsize size = {.ws_row = 25, .ws_col = 80};
  if (openpty(caller, program, NULL, NULL, &size) != 0) return -1;
  fcntl(*caller, F_SETFD, FD_CLOEXEC);
  fcntl(*program, F_SETFD, FD_CLOEXEC);
  return 0;
}

int door_start(door_t* d, char* const argv[], const char* cwd, int on_pty) {
  memset(d, 0, sizeof *d);
  d->pty = -1;
  int terminal = -1;
  if (on_pty && open_terminal(&d->pty, &terminal) != 0) return -1;
  char** env = door_environment();
  int caller, far;
  if (env == NULL || tcp_pair(&caller, &far) != 0) {
    free(env);
    return -1;
  }
  wire_init(&d->wire, caller);
  d->started_at = now_s();
  d->pid = fork();
  if (d->pid == 0) run_child(far, terminal, argv, cwd, env);
  int saved = errno;
  free(env);
  close(far);
  if (terminal >= 0) close(terminal);
  if (d->pid < 0) {
    close(caller);
    errno = saved;
    return -1;
  }
  if (d->pty >= 0 && pthread_create(&d->drainer, NULL, drain_terminal, d) != 0) {
    kill(d->pid, SIGKILL);
    return -1;
  }
  return 0;
}

int door_reap(door_t* d, double timeout_s) {
  double deadline = now_s() + timeout_s;
  while (!d->reaped) {
    pid_t got = wait4(d->pid, &d->status, WNOHANG, &d->usage);
    if (got == d->pid) {
      d->reaped = 1;
      break;
    }
    if (got < 0 && errno != EINTR) return -1;
    if (now_s() >= deadline) {
      fprintf(stderr, "zvbench_caller: pid %d did not end in %.0f s; killed\n", (int)d->pid,
              timeout_s);
      kill(d->pid, SIGKILL);
      deadline = now_s() + timeout_s;
    }
    sleep_s(0.002);
  }
  return WIFEXITED(d->status) && WEXITSTATUS(d->status) == 0 ? 0 : -1;
}

void door_hang_up(door_t* d) {
  if (d->pty >= 0) {
    /* The program has ended, so its terminal reads as closed and the thread ends. */
    pthread_join(d->drainer, NULL);
    close(d->pty);
    d->pty = -1;
  }
  if (d->wire.fd >= 0) close(d->wire.fd);
  d->wire.fd = -1;
  wire_free(&d->wire);
}

/* Sums one number per thread of the program, read by `each` from a file in its
 * /proc/PID/task/TID directory. */
static double sum_over_threads(pid_t pid, const char* file, double (*each)(FILE*)) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* dir = opendir(path);
  if (dir == NULL) return -1;
  double total = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char name[512];
    snprintf(name, sizeof name, "%s/%s/%s", path, entry->d_name, file);
    FILE* f = fopen(name, "r");
    if (f == NULL) continue; /* the thread has just ended */
    double value = each(f);
    fclose(f);
    if (value < 0) {
      total = -1;
      break;
    }
    total += value;
  }
  closedir(dir);
  return total;
}

static double schedstat_run_s(FILE* f) {
  unsigned long long run_ns = 0;
  return fscanf(f, "%llu", &run_ns) == 1 ? (double)run_ns / 1e9 : -1;
}

/* Fields 14 and 15 of a stat line (user and system time in clock ticks), after the
 * command name in parentheses, which may itself hold blanks. */
static double stat_cpu_s(FILE* f) {
  char line[1024];
  if (fgets(line, sizeof line, f) == NULL) return -1;
  char* p = strrchr(line, ')');
  unsigned long user = 0, sys = 0;
  if (p == NULL ||
      sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &sys) != 2) {
    return -1;
  }
  return (double)(user + sys) / (double)sysconf(_SC_CLK_TCK);
}

static double switches_of(FILE* f) {
  char line[256];
  double total = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    unsigned long n;
    if (sscanf(line, "voluntary_ctxt_switches: %lu", &n) == 1 ||
        sscanf(line, "nonvoluntary_ctxt_switches: %lu", &n) == 1) {
      total += (double)n;
    }
  }
  return total;
}

double door_cpu_s(const door_t* d) {
  double precise = sum_over_threads(d->pid, "schedstat", schedstat_run_s);
  return precise >= 0 ? precise : sum_over_threads(d->pid, "stat", stat_cpu_s);
}

long door_switches(const door_t* d) {
  return (long)sum_over_threads(d->pid, "status", switches_of);
}
