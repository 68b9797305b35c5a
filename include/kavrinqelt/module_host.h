/*
 * KavrinQelt interface server: what the server offers every device module
 * (door-lock modules, doorlock_module.h; police modules, police_module.h).
 */
#ifndef KAVRINQELT_MODULE_HOST_H
#define KAVRINQELT_MODULE_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Given to the module's start function. Valid until the module is
   unloaded. */
typedef struct kq_module_host {
  /* The server's data directory (Option.ini, the logs), ending in '/'. */
  const char* data_dir;
  /* Appends one time-stamped line to the server's operation log, where it
     is stored in GBK. Safe to call from any thread. Pass UTF-8: text that is
     not UTF-8 is logged with "?" for every byte beyond ASCII; line ends and
     other control characters become blanks, so one call is one entry. */
  void (*write_log)(const char* text);
} kq_module_host;

#ifdef __cplusplus
}
#endif

#endif /* KAVRINQELT_MODULE_HOST_H */
