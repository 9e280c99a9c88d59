/* nodes mode: many doors at once, each with its own caller running the script, all
 * sharing one wall file. Every caller must see exactly what its door captured, every
 * door must end with code 0, and the wall file, read over and over while the doors
 * rewrite it, must only ever hold one caller's message whole. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "caller.h"
#include "door.h"

/* Reads stop here: of a longer wall, its first 4096 bytes are what gets compared. bad_sample has
   the same size, so a whole read fits it. */
enum { kWallMax = 4096 };
static const double kWatchPauseS = 0.0005;

/* lock guards expected and arrived. arrived is not set back after a meeting, so with 4 callers the
   first -m holds them until all are there, while at a second one the count starts from 4 and
   nobody waits. */
typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t all_here;
  long expected, arrived;
  double timeout_s;
} meeting_t;

/* The main thread fills this in before the caller's thread starts and reads the results after
   joining it, so no field needs a lock. */
typedef struct {
  const caller_options* o;
  int node;
  door_t door;
  meeting_t* meeting;
  int failed;
  int stream_matches;
  pthread_t thread;
} node_t;

/* stop is what both threads touch while the watcher runs. The tables are complete before it
   starts, and the counters belong to it until it is joined. */
typedef struct {
  const char* path;
  char** valid; /* the texts the wall may hold: the first one, then node i's at i */
  size_t* valid_n;
  long nodes;
  int stop; /* set once the doors have ended; under stop_lock */
  pthread_mutex_t stop_lock;
  long reads, bad, changes;
  long writers_at_once; /* most temporary wall files seen side by side */
  char bad_sample[kWallMax];
  size_t bad_n;
} watch_t;

/* A meeting that nobody waits at for ever: a caller that failed still arrives. */
static int meet(void* context) {
  meeting_t* m = context;
  pthread_mutex_lock(&m->lock);
  m->arrived++;
  pthread_cond_broadcast(&m->all_here);
  struct timespec until;
  /* The wait takes an absolute time on this clock, the default for a condition variable. Set once
     outside the loop, it is not pushed back by wake-ups; fractions are dropped, so 2.5 s waits 2. */
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += (time_t)m->timeout_s;
  int late = 0;
  while (m->arrived < m->expected && !late) {
    late = pthread_cond_timedwait(&m->all_here, &m->lock, &until) == ETIMEDOUT;
  }
  pthread_mutex_unlock(&m->lock);
  return late ? -1 : 0;
}

/* NULL when the file cannot be opened, with *n left as it was. The caller frees the data, which
   has no terminating zero. */
static char* read_file(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* data = malloc(kWallMax);
  *n = data == NULL ? 0 : fread(data, 1, kWallMax, f);
  fclose(f);
  return data;
}

static int stream_is_capture(node_t* nd) {
  unsigned char* path = NULL;
  size_t n = 0;
  path = script_bytes(nd->o->capture, nd->node, &n);
  if (path == NULL) return 0;
  path[n] = '\0';
  FILE* f = fopen((char*)path, "rb");
  free(path);
  if (f == NULL) return 0;
  int same = 1;
  size_t at = 0;
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && same) {
    /* The length is tested first, so a capture longer than the stream ends the comparison without
       reading past what was received. */
    same = at + got <= nd->door.wire.len && memcmp(nd->door.wire.data + at, chunk, got) == 0;
    at += got;
  }
  fclose(f);
  /* A capture that is merely the beginning of the stream fails here. */
  return same && at == nd->door.wire.len;
}

static void* run_caller(void* arg) {
  node_t* nd = arg;
  const caller_options* o = nd->o;
  meeting_t* m = nd->meeting;
  int failed = script_run(&o->before, &nd->door.wire, nd->node, o->timeout_s, meet, m) != 0;
  if (failed) {
    /* Let the others go on without this caller. */
    pthread_mutex_lock(&m->lock);
    /* Of 4 callers, one that fails lowers this to 3, so three arrivals are enough to release the
       rest. */
    m->expected--;
    pthread_cond_broadcast(&m->all_here);
    pthread_mutex_unlock(&m->lock);
  }
  /* Done after a failed script as well, so that the door is still waited for and its usage
     recorded. */
  failed |= wire_drain(&nd->door.wire, o->timeout_s) != 0;
  failed |= door_reap(&nd->door, o->timeout_s) != 0;
  nd->failed = failed;
  nd->stream_matches = !failed && o->capture != NULL && stream_is_capture(nd);
  return NULL;
}

static int watch_stopped(watch_t* w) {
  pthread_mutex_lock(&w->stop_lock);
  int stop = w->stop;
  pthread_mutex_unlock(&w->stop_lock);
  return stop;
}

/* Doors write the wall to a temporary file beside it (".tavel.src.XXXXXX") and rename
 * it over the wall. The directory's events tell how many such files existed at once:
 * more than one means the writes overlapped. */
typedef struct {
  int fd;
  char prefix[256];
  long open_now;
} writers_t;

static void writers_start(writers_t* t, const char* wall) {
  const char* slash = strrchr(wall, '/');
  char dir[4096];
  /* For run/tavel.src this gives the directory run and the prefix ".tavel.src."; a bare name is
     looked for in the current directory. */
  snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - wall) : 1, slash ? wall : ".");
  snprintf(t->prefix, sizeof t->prefix, ".%s.", slash ? slash + 1 : wall);
  t->open_now = 0;
  t->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  /* A temporary file ends by being renamed away or deleted. The name it is moved to carries no
     such prefix, so that event is not asked for. */
  if (t->fd >= 0 && inotify_add_watch(t->fd, dir, IN_CREATE | IN_MOVED_FROM | IN_DELETE) < 0) {
    close(t->fd);
    t->fd = -1;
  }
}

/* Takes the events that have come; returns the most temporary files open at once. */
static long writers_take(writers_t* t, long most) {
  char buffer[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
  ssize_t n;
  while (t->fd >= 0 && (n = read(t->fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const struct inotify_event* e = (const struct inotify_event*)(void*)p;
      if (e->len > 0 && strncmp(e->name, t->prefix, strlen(t->prefix)) == 0) {
        /* Create A, create B, rename A, rename B takes the count through 1, 2, 1, 0, so most
           becomes 2. */
        t->open_now += (e->mask & IN_CREATE) ? 1 : -1;
        if (t->open_now > most) most = t->open_now;
      }
      p += sizeof *e + e->len;
    }
  }
  return most;
}

static void* watch_wall(void* arg) {
  watch_t* w = arg;
  long last = 0;
  writers_t writers;
  writers_start(&writers, w->path);
  while (!watch_stopped(w)) {
    w->writers_at_once = writers_take(&writers, w->writers_at_once);
    size_t n = 0;
    char* data = read_file(w->path, &n);
    w->reads++;
    long which = -1;
    /* Sizes must agree too, so a wall cut short does not pass for the text it begins. */
    for (long i = 0; data != NULL && i <= w->nodes && which < 0; ++i) {
      if (n == w->valid_n[i] && memcmp(data, w->valid[i], n) == 0) which = i;
    }
    if (which < 0) {
      /* A wall that cannot be opened counts as bad as well. The sample comes from the first bad
         read alone. */
      if (w->bad++ == 0 && data != NULL) {
        memcpy(w->bad_sample, data, n);
        w->bad_n = n;
      }
    } else if (which != last) {
      w->changes++;
      last = which;
    }
    free(data);
    sleep_s(kWatchPauseS);
  }
  /* Events since the last round may still be queued when stop is seen. */
  w->writers_at_once = writers_take(&writers, w->writers_at_once);
  if (writers.fd >= 0) close(writers.fd);
  return NULL;
}

/* The wall as node i's door writes it: its caller's name and line, CR LF after each. */
static char* wall_of(const caller_options* o, int node, size_t* n) {
  size_t user_n = 0, line_n = 0;
  unsigned char* user = script_bytes(o->user, node, &user_n);
  unsigned char* line = script_bytes(o->line, node, &line_n);
  char* text = malloc(user_n + line_n + 4);
  if (user == NULL || line == NULL || text == NULL) exit(1);
  memcpy(text, user, user_n);
  memcpy(text + user_n, "\r\n", 2);
  memcpy(text + user_n + 2, line, line_n);
  memcpy(text + user_n + 2 + line_n, "\r\n", 2);
  *n = user_n + line_n + 4;
  free(user);
  free(line);
  return text;
}

static void print_bad_sample(const watch_t* w) {
  printf("wall_bad_sample=");
  for (size_t i = 0; i < w->bad_n; ++i) {
    unsigned char c = (unsigned char)w->bad_sample[i];
    if (c >= 32 && c < 127 && c != '\\') {
      putchar(c);
    } else {
      printf("\\x%02x", c);
    }
  }
  putchar('\n');
}

int run_nodes(const caller_options* o) {
  if (o->wall == NULL || o->user == NULL || o->line == NULL || o->capture == NULL) {
    fprintf(stderr, "zvbench_caller: nodes needs -W, -u, -l and -c\n");
    return 2;
  }
  const long count = o->count;
  node_t* nodes = calloc((size_t)count, sizeof *nodes);
  watch_t w;
  memset(&w, 0, sizeof w);
  w.path = o->wall;
  w.nodes = count;
  w.valid = calloc((size_t)count + 1, sizeof *w.valid);
  w.valid_n = calloc((size_t)count + 1, sizeof *w.valid_n);
  if (nodes == NULL || w.valid == NULL || w.valid_n == NULL) return 1;
  /* Must come before the first door starts, or a door's message could be taken for the starting
     text. */
  w.valid[0] = read_file(o->wall, &w.valid_n[0]);
  if (w.valid[0] == NULL) {
    fprintf(stderr, "zvbench_caller: no wall file %s\n", o->wall);
    return 1;
  }
  /* Nodes count from 1 because slot 0 holds the starting text; node i lives in nodes[i - 1]. */
  for (long i = 1; i <= count; ++i) w.valid[i] = wall_of(o, (int)i, &w.valid_n[i]);
  pthread_mutex_init(&w.stop_lock, NULL);
  meeting_t m = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, count, 0, o->timeout_s};

  pthread_t watcher;
  pthread_create(&watcher, NULL, watch_wall, &w);
  const double t0 = now_s();
  for (long i = 0; i < count; ++i) {
    node_t* nd = &nodes[i];
    nd->o = o;
    nd->node = (int)(i + 1);
    nd->meeting = &m;
    char** argv = node_argv(o->argv, nd->node);
    if (argv == NULL || door_start(&nd->door, argv, o->cwd, 0) != 0) {
      fprintf(stderr, "zvbench_caller: cannot start node %d\n", nd->node);
      return 1;
    }
    /* The program has its own copy of the arguments from the fork, so these can go. */
    free_argv(argv);
    pthread_create(&nd->thread, NULL, run_caller, nd);
  }
  double cpu = 0, rss_max = 0;
  long ok = 0, matching = 0;
  for (long i = 0; i < count; ++i) {
    pthread_join(nodes[i].thread, NULL);
    const struct rusage* u = &nodes[i].door.usage;
    cpu += (double)u->ru_utime.tv_sec + (double)u->ru_utime.tv_usec / 1e6 +
           (double)u->ru_stime.tv_sec + (double)u->ru_stime.tv_usec / 1e6;
    if ((double)u->ru_maxrss > rss_max) rss_max = (double)u->ru_maxrss;
    ok += !nodes[i].failed;
    matching += nodes[i].stream_matches;
  }
  const double t1 = now_s();
  pthread_mutex_lock(&w.stop_lock);
  /* Set after every caller's thread has been joined, so the watcher is still reading when the last
     door rewrites the wall. */
  w.stop = 1;
  pthread_mutex_unlock(&w.stop_lock);
  pthread_join(watcher, NULL);

  size_t final_n = 0;
  char* final = read_file(o->wall, &final_n);
  long winner = -1;
  /* From 1: the starting text does not count as a winner, so a wall nobody rewrote gives -1 and a
     failing exit code. */
  for (long i = 1; final != NULL && i <= count && winner < 0; ++i) {
    if (final_n == w.valid_n[i] && memcmp(final, w.valid[i], final_n) == 0) winner = i;
  }
  printf("nodes=%ld\n", count);
  printf("ended_ok=%ld\n", ok);
  printf("streams_whole=%ld\n", matching);
  printf("wall_s=%.3f\n", t1 - t0);
  printf("cpu_s=%.3f\n", cpu);
  printf("cpu_per_door_ms=%.1f\n", cpu / (double)count * 1e3);
  printf("rss_max_kb=%.0f\n", rss_max);
  printf("wall_reads=%ld\n", w.reads);
  printf("wall_changes_seen=%ld\n", w.changes);
  printf("wall_bad_reads=%ld\n", w.bad);
  printf("wall_writers_at_once_max=%ld\n", w.writers_at_once);
  if (w.bad > 0) print_bad_sample(&w);
  printf("wall_final_node=%ld\n", winner);
  for (long i = 0; i < count; ++i) door_hang_up(&nodes[i].door);
  /* Overlapping writers are reported but do not decide the result. */
  return ok == count && matching == count && w.bad == 0 && winner > 0 ? 0 : 1;
}

/* Expands %N and escapes in each argument, as in script texts. calloc's extra slot stays NULL and
   ends the list, for the program and for free_argv. */
char** node_argv(char** argv, int node) {
  size_t n = 0;
  while (argv[n] != NULL) ++n;
  char** out = calloc(n + 1, sizeof *out);
  if (out == NULL) return NULL;
  for (size_t i = 0; i < n; ++i) {
    size_t len = 0;
    unsigned char* text = script_bytes(argv[i], node, &len);
    if (text == NULL) return NULL;
    text[len] = '\0';
    out[i] = (char*)text;
  }
  return out;
}

void free_argv(char** argv) {
  for (size_t i = 0; argv[i] != NULL; ++i) free(argv[i]);
  free(argv);
}
