// Our INI-file library (libminIni.so.1): "[section]" headers, "key=value"
// lines, ";" and "#" comment lines. Names compare exactly (case-sensitive); the
// first of two equal keys wins. Blanks around a key and its value are not part
// of them; a value with blanks at either end, or wrapped in double quotes, is
// stored inside double quotes so it reads back exactly. A line without "=" is
// a bare record line, part of its section's body only.
#pragma once

extern "C" {

// Stores key=value in the section, replacing the key's old value or adding the
// key (and the section) when missing. The file is rewritten beside itself,
// flushed to disk and renamed over the old one under a lock, so a crash leaves
// the old file or the new one and concurrent writers lose nothing. Lines it does
// not touch stay byte for byte (a last line without LF gains one when a line
// is added after it). Keeps the file's mode; a new file gets 0600.
// Refuses (0) a section, key or value holding CR, LF or NUL, a key holding "=",
// starting with "[", ";" or "#" or with blanks at either end, an empty key or
// section, and a section holding "]"; the file then stays as it was.
// Returns 1 on success, 0 on failure.
int ini_puts(const char* section, const char* key, const char* value, const char* path);

// Makes `line` the one body line of the section (a record such as the
// "Serial" one): the section's lines from its header through its last entry
// give way to it, or the section is added at the end. Written like ini_puts.
// Refuses (0) a line that is empty, holds CR, LF, NUL or "=", starts with
// "[", ";" or "#" or has blanks at either end, an invalid section name, and
// a file in which the section appears more than once; the file then stays as
// it was. Returns 1 on success, 0 on failure.
int ini_putrecord(const char* section, const char* line, const char* path);

// Copies the key's value into buf (size bytes, NUL-terminated, cut to fit).
// Returns its length, or -1 (buf holds "") when the file, section or key is
// missing.
int ini_gets(const char* section, const char* key, char* buf, int size, const char* path);

// Copies the section's body into buf: its lines that are neither blank nor
// comments, trimmed, joined by LF (no LF after the last), cut to size-1
// characters. Returns the length, or -1 (buf holds "") when the file or section
// is missing.
int ini_getsection(const char* section, char* buf, int size, const char* path);

}  // extern "C"
