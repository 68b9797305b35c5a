/*
 * KavrinQelt interface server: police device module interface.
 *
 * A police device module connects the server's police (guest registration)
 * mode to the device that reads a guest's identity data. It is a shared
 * library that the server loads at start-up with
 *
 *     kqinterface --mode police --device-lib /path/to/libmyreader.so
 *
 * and that exports every function declared below with C linkage. The server
 * checks kq_police_module_version() against KQ_POLICE_MODULE_VERSION and
 * refuses a module of another version, or one that lacks a function, with a
 * one-line message and exit code 2.
 *
 * Calls and threads: kq_police_start is called once, before any other call.
 * The server never runs two kq_police_get_guest_record calls at the same
 * time (requests from the hotel system and the operator's Test command are
 * serialised), though they may come from different threads.
 * kq_police_show_option is called on the server's user-interface thread
 * (operator's "选项" command, after the administrator password) and may run
 * while a get_guest_record call is in progress.
 *
 * Text: every string is UTF-8 and zero-terminated.
 */
#ifndef KAVRINQELT_POLICE_MODULE_H
#define KAVRINQELT_POLICE_MODULE_H

#include "kavrinqelt/module_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KQ_POLICE_MODULE_VERSION 1

/* The current guest's record. The module sets each field to a string it
   owns, which must stay valid until the next kq_police_get_guest_record
   call; a field left NULL is empty. The server copies the fields as soon as
   the call returns. A field that is not UTF-8 reaches the hotel system with
   "?" for every byte beyond ASCII. */
typedef struct kq_guest_record {
  const char* room_no;
  const char* enter_time;
  const char* id_card_no;
  const char* name;
  const char* nationality;
  const char* gender_id; /* a decimal integer: 1 male, 2 female */
  const char* country_code;
  const char* province_code;
  const char* address;
  const char* birthday;
} kq_guest_record;

/* Returns KQ_POLICE_MODULE_VERSION of the header the module was built
   with. */
int kq_police_module_version(void);

/* Called once after loading, before any other call. */
void kq_police_start(const kq_module_host* host);

/* Shows the device's own settings to the operator (may do nothing). */
void kq_police_show_option(void);

/* Fills *record with the current guest's data and returns 1; returns 0 when
   the device holds no record (then *record is not read). The fields are all
   NULL on entry. Any result other than 0 counts as 1. */
int kq_police_get_guest_record(kq_guest_record* record);

#ifdef __cplusplus
}
#endif

#endif /* KAVRINQELT_POLICE_MODULE_H */
