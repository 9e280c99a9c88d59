/* A caller's script: wait for a text, send a text, or meet the other callers, in
 * order. Texts take C escapes (\r, \n, \t, \e, \\, \xNN), and %N in them stands for
 * the node number. */
#ifndef ZV_BENCH_SCRIPT_H
#define ZV_BENCH_SCRIPT_H

#include <stddef.h>

#include "wire.h"

typedef enum { kExpect, kSend, kMeet } step_kind;

typedef struct {
  step_kind kind;
  const char* text; /* as given, escapes and %N not yet applied */
} step_t;

typedef struct {
  step_t* steps;
  size_t count, cap;
} script_t;

/* Called by a kMeet step; returns 0 to go on. */
typedef int (*meet_fn)(void* context);

int script_add(script_t* s, step_kind kind, const char* text);
/* The bytes a text stands for, for node `node`; *n gets their count. The caller frees
 * the result. NULL for a malformed escape. */
unsigned char* script_bytes(const char* text, int node, size_t* n);
/* Runs the steps on the wire; an expect looks at what came after the latest send.
 * Returns 0, or -1 (with a message on stderr) when a wait timed out. */
int script_run(const script_t* s, wire_t* w, int node, double timeout_s, meet_fn meet,
               void* context);

#endif
