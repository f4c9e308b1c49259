// Our INI-file library (libminIni.so.1): "[section]" headers, "key=value"
// lines, ";" and "#" comments. Names compare exactly (case-sensitive); the
// first of two equal keys wins. A value with blanks at either end, or wrapped
// in double quotes, is stored inside double quotes so it reads back exactly.
#pragma once

extern "C" {

// Stores key=value in the section, replacing the key's old value or adding the
// key (and the section) when missing. The file is rewritten beside itself,
// flushed to disk and renamed over the old one under a lock, so a crash leaves
// the old file or the new one and concurrent writers lose nothing. Lines it does
// not touch stay byte for byte. Keeps the file's mode; a new file gets 0600.
// Refuses (0) a section, key or value holding CR, LF or NUL, a key holding "="
// or starting with "[", ";" or "#", an empty key or section, and a section
// holding "]". Returns 1 on success, 0 on failure.
int ini_puts(const char* section, const char* key, const char* value, const char* path);

// Copies the key's value into buf (size bytes, NUL-terminated, cut to fit).
// Returns its length, or -1 (buf holds "") when the file, section or key is
// missing.
int ini_gets(const char* section, const char* key, char* buf, int size, const char* path);

// Copies the section's body into buf: its non-blank lines, trimmed, joined by
// LF (no LF after the last), cut to size-1 characters. Returns the length, or
// -1 (buf holds "") when the file or section is missing.
int ini_getsection(const char* section, char* buf, int size, const char* path);

}  // extern "C"
