/*
 * getenv for the fake device modules (C). On Linux it is getenv. On Windows
 * a variable handed to a child process passes through UTF-16, and the C
 * runtime's narrow copy of it is in the ANSI code page, which loses Chinese
 * text; one set in the test's own process with _putenv_s keeps its bytes in
 * the narrow copy. fake_getenv gives what the setter meant: the narrow copy
 * when it is the variable's own form, otherwise the variable in UTF-8. The
 * result stays valid until the fourth call after it.
 */
#ifndef KQ_TESTS_FAKE_MODULE_ENVIRONMENT_H
#define KQ_TESTS_FAKE_MODULE_ENVIRONMENT_H

#include <stdlib.h>

#ifdef _WIN32
#include <string.h>
#include <windows.h>

static const char* fake_getenv(const char* name) {
  static char results[4][8192];
  static int next;
  const char* narrow = getenv(name);
  if (narrow == NULL) return NULL;
  wchar_t wide_name[256];
  wchar_t wide[8192];
  wchar_t narrow_as_wide[8192];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, 256) == 0) return narrow;
  const DWORD length = GetEnvironmentVariableW(wide_name, wide, 8192);
  if (length == 0 || length >= 8192) return narrow;
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, narrow_as_wide, 8192) != 0 &&
      wcscmp(narrow_as_wide, wide) == 0) {
    return narrow;
  }
  char* result = results[next];
  next = (next + 1) % 4;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, result, 8192, NULL, NULL) == 0) return narrow;
  return result;
}
#else
#define fake_getenv getenv
#endif

#endif
