/* Running a caller's script. */
#include "script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the pointer to text, not a copy, so text must outlive the script; main passes pieces of
   argv and a literal. A zeroed script_t is a valid empty one. */
int script_add(script_t* s, step_kind kind, const char* text) {
  if (s->count == s->cap) {
    size_t cap = s->cap ? 2 * s->cap : 8;
    step_t* grown = realloc(s->steps, cap * sizeof *grown);
    /* The old array stays in place when realloc fails, so the script is still whole. */
    if (grown == NULL) return -1;
    s->steps = grown;
    s->cap = cap;
  }
  s->steps[s->count].kind = kind;
  s->steps[s->count].text = text;
  s->count++;
  return 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The byte of the escape after the backslash at *p; advances *p past it. */
static int escape(const char** p) {
  char c = *(*p)++;
  switch (c) {
    case 'r':
      return '\r';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'e':
      return 27;
    case '\\':
      return '\\';
    case 'x': {
      int high = hex_digit((*p)[0]);
      /* The second digit is looked at once the first is valid, so a text ending in \x is not read
         past its end. */
      int low = high < 0 ? -1 : hex_digit((*p)[1]);
      if (low < 0) return -1;
      *p += 2;
      return high * 16 + low;
    }
    /* A text ending in a backslash comes here with the terminating zero. */
    default:
      return -1;
  }
}

unsigned char* script_bytes(const char* text, int node, size_t* n) {
  char number[16];
  snprintf(number, sizeof number, "%d", node);
  /* Room for every character to become the whole number, plus one byte for a terminator that
     callers may add. For node 12, %N gets 7 bytes and uses 2. */
  unsigned char* out = malloc(strlen(text) * (strlen(number) + 1) + 1);
  if (out == NULL) return NULL;
  size_t len = 0;
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '%' && p[1] == 'N') {
      memcpy(out + len, number, strlen(number));
      len += strlen(number);
      p += 2;
    } else if (*p == '\\') {
      ++p;
      int byte = escape(&p);
      if (byte < 0) {
        free(out);
        return NULL;
      }
      out[len++] = (unsigned char)byte;
    } else {
      out[len++] = (unsigned char)*p++;
    }
  }
  *n = len;
  return out;
}

int script_run(const script_t* s, wire_t* w, int node, double timeout_s, meet_fn meet,
               void* context) {
  size_t mark = 0;
  for (size_t i = 0; i < s->count; ++i) {
    const step_t* step = &s->steps[i];
    if (step->kind == kMeet) {
      if (meet(context) != 0) return -1;
      continue;
    }
    size_t n = 0;
    unsigned char* bytes = script_bytes(step->text, node, &n);
    if (bytes == NULL) {
      fprintf(stderr, "zvbench_caller: bad escape in \"%s\"\n", step->text);
      return -1;
    }
    int failed = 0;
    if (step->kind == kSend) {
      /* Taken before sending, so a quick reply is not missed and text from before the send cannot
         satisfy the next wait. Waits leave mark alone: two in a row search from the same place. */
      mark = w->len;
      failed = wire_send(w, bytes, n);
    } else {
      failed = wire_expect(w, bytes, n, mark, timeout_s) < 0;
    }
    free(bytes);
    if (failed) {
      fprintf(stderr, "zvbench_caller: node %d: %s \"%s\" failed (%zu bytes received%s)\n", node,
              step->kind == kSend ? "sending" : "waiting for", step->text, w->len,
              w->eof ? ", connection closed" : "");
      return -1;
    }
  }
  return 0;
}
