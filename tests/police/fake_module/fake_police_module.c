/*
 * A stand-in for a guest identity reader's device module, loaded by the
 * police tests and the end-to-end tests through --device-lib. It implements
 * include/kavrinqelt/police_module.h as an integrator would.
 *
 * Environment, read on every call:
 *   FAKE_POLICE_RECORD_FILE  file to which each call is appended as one line:
 *                              start|<data_dir>
 *                              show_option
 *                              get_guest_record
 *   FAKE_POLICE_GUEST        the current guest as ten '|'-separated UTF-8
 *                            fields in the header's order:
 *                              room_no|enter_time|id_card_no|name|nationality|
 *                              gender_id|country_code|province_code|address|
 *                              birthday
 *                            (one line). Fields are passed on byte for byte;
 *                            an empty field is "", fields missing at the end
 *                            stay NULL and fields beyond ten are ignored.
 *                            Unset: no record (result 0). The literal
 *                            "EMPTY": a record whose fields are all NULL.
 *   FAKE_POLICE_SAY          a text passed to write_log once at start, after
 *                            "fake police module started".
 *
 * write_log lines: "fake police module started" at start.
 *
 * Build variants: FAKE_POLICE_WITHOUT_GET_GUEST_RECORD leaves out
 * kq_police_get_guest_record; FAKE_POLICE_VERSION=n reports version n.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavrinqelt/police_module.h"
#include "support/FakeModuleEnvironment.h"

#ifndef FAKE_POLICE_VERSION
#define FAKE_POLICE_VERSION KQ_POLICE_MODULE_VERSION
#endif

/* The server never overlaps get_guest_record calls, so no lock guards these. */
static const kq_module_host* host;

static void say(const char* text) {
  if (host != NULL && host->write_log != NULL) host->write_log(text);
}

static void record(const char* format, ...) {
  const char* path = fake_getenv("FAKE_POLICE_RECORD_FILE");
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

int kq_police_module_version(void) { return FAKE_POLICE_VERSION; }

void kq_police_start(const kq_module_host* given) {
  host = given;
  record("start|%s", given != NULL && given->data_dir != NULL ? given->data_dir : "(null)");
  say("fake police module started");
  const char* extra = fake_getenv("FAKE_POLICE_SAY");
  if (extra != NULL) say(extra);
}

void kq_police_show_option(void) { record("show_option"); }

#ifndef FAKE_POLICE_WITHOUT_GET_GUEST_RECORD
/* The copy of FAKE_POLICE_GUEST the last record points into; freed by the
   next get_guest_record call, as the header allows. */
static char* guest_text;

int kq_police_get_guest_record(kq_guest_record* guest) {
  record("get_guest_record");
  free(guest_text);
  guest_text = NULL;
  const char* given = fake_getenv("FAKE_POLICE_GUEST");
  if (given == NULL) return 0;
  if (strcmp(given, "EMPTY") == 0) return 1;
  guest_text = malloc(strlen(given) + 1);
  if (guest_text == NULL) return 0;
  strcpy(guest_text, given);
  const char** fields[] = {&guest->room_no,      &guest->enter_time,    &guest->id_card_no,
                           &guest->name,         &guest->nationality,   &guest->gender_id,
                           &guest->country_code, &guest->province_code, &guest->address,
                           &guest->birthday};
  char* next = guest_text;
  for (size_t i = 0; i < sizeof fields / sizeof fields[0] && next != NULL; ++i) {
    char* bar = strchr(next, '|');
    if (bar != NULL) *bar = '\0';
    *fields[i] = next;
    next = bar != NULL ? bar + 1 : NULL;
  }
  return 1;
}

/* The server unloads the module at its end: the last copy goes with it. */
__attribute__((destructor)) static void release_guest_text(void) {
  free(guest_text);
  guest_text = NULL;
}
#endif
