/*
 * A stand-in for a lock system's device module, loaded by the door-lock
 * tests and the end-to-end tests through --device-lib. It implements
 * include/kavrinqelt/doorlock_module.h as an integrator would, and keeps one
 * card on a pretend encoder in memory.
 *
 * Environment, read on every call:
 *   FAKE_LOCK_RECORD     file to which each call is appended as one line
 *                        (fields joined by '|', texts as received in UTF-8):
 *                          start|<data_dir>
 *                          show_option
 *                          open_port    beep    close_port
 *                          issue_card|<register>|<building>|<floor>|<room>|<guest>|
 *                              <start1>|<start2>|<end1>|<end2>|<copy 0/1>
 *                              (one line; times "yyyy-mm-dd hh:nn:ss")
 *                          read_card    erase_card
 *   FAKE_LOCK_NEXT_CARD  number of the first card issued after start (default
 *                        500, read at start); each issue uses the next one.
 *   FAKE_LOCK_REFUSE     "1": every int function answers 0. A refused issue
 *                        still uses a number and reports it in *card_no; a
 *                        refused read reports the card on the encoder, if any.
 *   FAKE_LOCK_SAY        a text passed to write_log once at start, after
 *                        "fake lock module started".
 *
 * write_log lines: "fake lock module started" at start; "fake lock module
 * refuses <call>" for each refusal; "fake lock module: no card" for a read or
 * erase with no card on the encoder.
 *
 * Build variants: FAKE_LOCK_WITHOUT_ERASE leaves out kq_doorlock_erase_card;
 * FAKE_LOCK_VERSION=n reports version n.
 */
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavrinqelt/doorlock_module.h"
#include "support/FakeModuleEnvironment.h"

#ifndef FAKE_LOCK_VERSION
#define FAKE_LOCK_VERSION KQ_DOORLOCK_MODULE_VERSION
#endif

/* The server never overlaps calls, so no lock guards these. */
static const kq_module_host* host;
static int64_t next_card = 500;
static int64_t card_on_encoder; /* 0: none */

static void say(const char* text) {
  if (host != NULL && host->write_log != NULL) host->write_log(text);
}

static void record(const char* format, ...) {
  const char* path = fake_getenv("FAKE_LOCK_RECORD");
  if (path == NULL || *path == '\0') return;
  FILE* file = fopen(path, "ab");
  if (file == NULL) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

static int refuses(const char* call) {
  const char* refuse = fake_getenv("FAKE_LOCK_REFUSE");
  if (refuse == NULL || strcmp(refuse, "1") != 0) return 0;
  char line[128];
  snprintf(line, sizeof line, "fake lock module refuses %s", call);
  say(line);
  return 1;
}

static void format_time(const kq_datetime* t, char* out, size_t size) {
  if (t == NULL) {
    snprintf(out, size, "(null)");
    return;
  }
  snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
           t->minute, t->second);
}

static const char* text(const char* s) { return s != NULL ? s : "(null)"; }

int kq_doorlock_module_version(void) { return FAKE_LOCK_VERSION; }

void kq_doorlock_start(const kq_module_host* given) {
  host = given;
  card_on_encoder = 0;
  next_card = 500;
  const char* next = fake_getenv("FAKE_LOCK_NEXT_CARD");
  if (next != NULL && *next != '\0') next_card = strtoll(next, NULL, 10);
  record("start|%s", given != NULL ? text(given->data_dir) : "(no host)");
  say("fake lock module started");
  const char* extra = fake_getenv("FAKE_LOCK_SAY");
  if (extra != NULL) say(extra);
}

void kq_doorlock_show_option(void) { record("show_option"); }

int kq_doorlock_open_port(void) {
  record("open_port");
  return refuses("open_port") ? 0 : 1;
}

int kq_doorlock_beep(void) {
  record("beep");
  return refuses("beep") ? 0 : 1;
}

int kq_doorlock_close_port(void) {
  record("close_port");
  return refuses("close_port") ? 0 : 1;
}

int kq_doorlock_issue_card(const char* register_id, const char* building_code,
                           const char* floor_code, const char* room_no, const char* guest_name,
                           const kq_datetime* start_time1, const kq_datetime* start_time2,
                           const kq_datetime* end_time1, const kq_datetime* end_time2, int is_copy,
                           int64_t* card_no) {
  char start1[32], start2[32], end1[32], end2[32];
  format_time(start_time1, start1, sizeof start1);
  format_time(start_time2, start2, sizeof start2);
  format_time(end_time1, end1, sizeof end1);
  format_time(end_time2, end2, sizeof end2);
  record("issue_card|%s|%s|%s|%s|%s|%s|%s|%s|%s|%d", text(register_id), text(building_code),
         text(floor_code), text(room_no), text(guest_name), start1, start2, end1, end2, is_copy);
  const int64_t number = next_card++;
  if (card_no != NULL) *card_no = number;
  if (refuses("issue_card")) return 0;
  card_on_encoder = number;
  return 1;
}

int kq_doorlock_read_card(int64_t* card_no) {
  record("read_card");
  if (refuses("read_card")) {
    if (card_no != NULL && card_on_encoder != 0) *card_no = card_on_encoder;
    return 0;
  }
  if (card_on_encoder == 0) {
    say("fake lock module: no card");
    return 0;
  }
  if (card_no != NULL) *card_no = card_on_encoder;
  return 1;
}

#ifndef FAKE_LOCK_WITHOUT_ERASE
int kq_doorlock_erase_card(void) {
  record("erase_card");
  if (refuses("erase_card")) return 0;
  if (card_on_encoder == 0) {
    say("fake lock module: no card");
    return 0;
  }
  card_on_encoder = 0;
  return 1;
}
#endif
