/* A C program written for the INI API's usual argument lists: it declares the
   functions itself, as such a program's own header does, and knows nothing of
   this library. Linked against libminIni.so.1 it must read and write its
   settings without crashing. Exits 0 when everything read back as written. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Declared here with plain int sizes and no library header, so the calls pass exactly these
   argument types to the shared library. */
int ini_gets(const char* section, const char* key, const char* default_value, char* buffer,
             int buffer_size, const char* filename);
int ini_getsection(int index, char* buffer, int buffer_size, const char* filename);
int ini_puts(const char* section, const char* key, const char* value, const char* filename);

/* Counts failed checks; main exits 1 when any failed. */
static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "usual_api_program: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* mkdtemp replaces the six X's in place, so the array then names the new directory. */
  char folder[] = "/tmp/usual-api-XXXXXX";
  /* The full path "/tmp/usual-api-XXXXXX/settings.ini" is 34 characters, well within 64. */
  char file[64];
  char buffer[32];
  if (mkdtemp(folder) == NULL) {
    perror("usual_api_program: mkdtemp");
    return 2;
  }
  snprintf(file, sizeof file, "%s/settings.ini", folder);

  expect(ini_puts("network", "host", "gateway.example", file) == 1, "puts host");
  expect(ini_puts("network", "port", "8080", file) == 1, "puts port");
  expect(ini_puts("user", "name", "operator", file) == 1, "puts name");

  /* 15 is the length of gateway.example; the returned count excludes the terminator. */
  expect(ini_gets("network", "host", "none", buffer, sizeof buffer, file) == 15, "gets length");
  expect(strcmp(buffer, "gateway.example") == 0, "gets host");
  expect(ini_gets("network", "missing", "none", buffer, sizeof buffer, file) == 4, "default");
  expect(strcmp(buffer, "none") == 0, "default text");
  /* A buffer of 5 holds 4 characters plus the terminator, so the value is cut to gate and 4 comes
     back. */
  expect(ini_gets("network", "host", "", buffer, 5, file) == 4, "cut length");
  expect(strcmp(buffer, "gate") == 0, "cut text");

  expect(ini_getsection(0, buffer, sizeof buffer, file) == 7, "section 0 length");
  expect(strcmp(buffer, "network") == 0, "section 0");
  expect(ini_getsection(1, buffer, sizeof buffer, file) == 4, "section 1 length");
  expect(strcmp(buffer, "user") == 0, "section 1");
  /* Asking past the last section returns 0 and leaves the buffer empty. */
  expect(ini_getsection(2, buffer, sizeof buffer, file) == 0, "no section 2");
  expect(buffer[0] == '\0', "no section 2 text");

  /* A NULL value removes the key; a NULL key with a named section removes the whole section. */
  expect(ini_puts("network", "port", NULL, file) == 1, "remove key");
  expect(ini_gets("network", "port", "gone", buffer, sizeof buffer, file) == 4, "key removed");
  expect(ini_puts("user", NULL, NULL, file) == 1, "remove section");
  expect(ini_getsection(1, buffer, sizeof buffer, file) == 0, "section removed");
  expect(ini_gets("network", "host", "", buffer, sizeof buffer, file) == 15, "host kept");
  /* With every name NULL nothing can be written, so the call is expected to report 0. */
  expect(ini_puts(NULL, NULL, NULL, file) == 0, "all null refused");
  expect(ini_puts("network", "host", "x", NULL) == 0, "no file refused");

  /* Removes the settings file so that rmdir can remove the now empty folder. */
  unlink(file);
  rmdir(folder);
  return failures == 0 ? 0 : 1;
}
