/*
 * KavrinQelt interface server: door-lock device module interface.
 *
 * A device module connects the server's door-lock mode to a hotel's lock
 * system. It is a shared library that the server loads at start-up with
 *
 *     kqinterface --mode doorlock --device-lib /path/to/libmylock.so
 *
 * and that exports every function declared below with C linkage. The server
 * checks kq_doorlock_module_version() against KQ_DOORLOCK_MODULE_VERSION and
 * refuses a module of another version, or one that lacks a function, with a
 * one-line message and exit code 2.
 *
 * Calls and threads: kq_doorlock_start is called once, before any other
 * call. Apart from kq_doorlock_show_option, the server never runs two calls
 * at the same time: requests from the hotel system and the operator's test
 * dialog are serialised by the server, so a module needs no lock of its own.
 * They may come from different threads, though. kq_doorlock_show_option is
 * called on the server's user-interface thread (operator's "选项" command,
 * after the administrator password).
 *
 * Text: every string passed in either direction is UTF-8, zero-terminated,
 * and valid only during the call (copy what you keep). The server turns its
 * own GBK texts (guest names, room codes) into UTF-8 before calling.
 *
 * Results: functions returning int return 1 for success and 0 for failure.
 * A module reports the reason of a failure through the write_log function it
 * was given, one line per call.
 */
#ifndef KAVRINQELT_DOORLOCK_MODULE_H
#define KAVRINQELT_DOORLOCK_MODULE_H

#include <stdint.h>

#include "kavrinqelt/module_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KQ_DOORLOCK_MODULE_VERSION 1

/* A local date and time of day. */
typedef struct kq_datetime {
  int year;   /* 1..9999 */
  int month;  /* 1..12 */
  int day;    /* 1..31 */
  int hour;   /* 0..23 */
  int minute; /* 0..59 */
  int second; /* 0..59 */
} kq_datetime;

/* Returns KQ_DOORLOCK_MODULE_VERSION of the header the module was built
   with. Called right after loading, before the other functions are looked
   up and before kq_doorlock_start. */
int kq_doorlock_module_version(void);

/* Called once after loading, before any other call. */
void kq_doorlock_start(const kq_module_host* host);

/* Shows the lock system's own settings to the operator (may do nothing). */
void kq_doorlock_show_option(void);

/* Opens, tests and closes the encoder's port. The server opens nothing by
   itself: issue, read and erase must work whether or not open_port was
   called, as far as the lock system allows. */
int kq_doorlock_open_port(void);
int kq_doorlock_beep(void);
int kq_doorlock_close_port(void);

/* Writes a guest card for the room building + floor + room. The card is
   valid from start to end (the server passes the same start twice and the
   same end twice; a lock system with one pair uses the first of each). A
   copy card (is_copy 1) opens the same stay as the room's last new card.
   *card_no is 0 on entry; set it to the card's number when the lock system
   gives one, also on failure. */
int kq_doorlock_issue_card(const char* register_id, const char* building_code,
                           const char* floor_code, const char* room_no, const char* guest_name,
                           const kq_datetime* start_time1, const kq_datetime* start_time2,
                           const kq_datetime* end_time1, const kq_datetime* end_time2, int is_copy,
                           int64_t* card_no);

/* Reads the number of the card on the encoder into *card_no (0 on entry).
   The server reports the number only when the result is 1. */
int kq_doorlock_read_card(int64_t* card_no);

/* Erases the card on the encoder. */
int kq_doorlock_erase_card(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRINQELT_DOORLOCK_MODULE_H */
