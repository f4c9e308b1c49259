// Our INI-file library (libminIni.so.1): "[section]" headers, "key=value"
// lines, ";" and "#" comment lines. Names compare exactly (case-sensitive); the
// first of two equal keys wins. Blanks around a key and its value are not part
// of them; a value with blanks at either end, or wrapped in double quotes, is
// stored inside double quotes so it reads back exactly. A line without "=" is
// a bare record line, part of its section's body only. A UTF-8 byte-order
// mark before the first line is not part of it.
//
// ini_gets, ini_getsection and ini_puts have the INI API's usual argument
// lists, so programs written for that API run against this library. Our own
// programs use the functions with names of their own below them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// --- the INI API's usual argument lists --------------------------------------

// Copies the key's value, or default_value ("" when null) when the file,
// section or key is missing, into buffer: cut to buffer_size - 1 characters
// and always terminated. Returns the number of characters stored (0 when
// buffer is null or buffer_size is not positive).
int ini_gets(const char* section, const char* key, const char* default_value, char* buffer,
             int buffer_size, const char* filename);

// The name of the index-th section (from 0, in file order) into buffer, cut
// to fit. Returns its length; 0, with an empty buffer, when there is no such
// section.
int ini_getsection(int index, char* buffer, int buffer_size, const char* filename);

// Stores key=value in the section, replacing the key's old value or adding the
// key (and the section) when missing. A null value removes the key (every
// line of it in the section); a null key removes the whole section (every
// appearance of it, comments inside included). Removing from a missing file
// creates none. The file is rewritten beside itself, flushed to disk and
// renamed over the old one under a lock, so a crash leaves the old file or the
// new one and concurrent writers lose nothing. Lines it does not touch stay
// byte for byte (a last line without LF gains one when a line is added after
// it). The file keeps its owner's mode bits but group and others lose theirs
// (a settings file holding a pre-shared key is its owner's alone); a new file
// gets 0600. A file removed (or replaced) while a writer was held up past
// the lock wait is not put back: that write fails. Writers take turns on a
// lock file ".<name>.lock" beside the file, 0600 and owned by the writer.
// Refuses (0) a null section or filename, a section, key or value holding CR,
// LF or NUL, a key holding "=", starting with "[", ";" or "#" or with blanks
// at either end, an empty key or section, and a section holding "]"; the file
// then stays as it was. Returns 1 on success, 0 on failure.
int ini_puts(const char* section, const char* key, const char* value, const char* filename);

// --- our own ----------------------------------------------------------------

// Stores count (1 to 64) key=value pairs in one section as one update of the
// file: all of them or, on any refusal or failure, none (each pair checked
// like ini_puts; a key given twice is refused). Writers of the file take
// turns, so a reader never sees part of a batch. Returns 1 on success, 0 on
// failure.
int ini_putkeys(const char* section, const char* const* keys, const char* const* values, int count,
                const char* path);

// Makes `line` the one body line of the section (a record such as the
// "Serial" one): the section's lines from its header through its last entry
// give way to it, or the section is added at the end. Written like ini_puts.
// Refuses (0) a line that is empty, holds CR, LF, NUL or "=", starts with
// "[", ";" or "#" or has blanks at either end, an invalid section name, and
// a file in which the section appears more than once; the file then stays as
// it was. Returns 1 on success, 0 on failure.
int ini_putrecord(const char* section, const char* line, const char* path);

// Removes the file and every temporary copy a writer cut short left beside
// it, under the lock writers take (waiting up to 10 s for it), so that no
// copy of the settings remains and no write busy meanwhile brings them back.
// Returns 1 when the file is gone (or never was), 0 otherwise.
int ini_removefile(const char* path);

// Copies the key's value into buf (size bytes, NUL-terminated, cut to fit).
// Returns its length, or -1 (buf holds "") when the file, section or key is
// missing.
int ini_readvalue(const char* section, const char* key, char* buf, int size, const char* path);

// Copies the section's body into buf: its lines that are neither blank nor
// comments, trimmed, joined by LF (no LF after the last, even when cut), cut
// to size-1 characters. Returns the length, or -1 (buf holds "") when the file
// or section is missing.
int ini_readsection(const char* section, char* buf, int size, const char* path);

#ifdef __cplusplus
}  // extern "C"
#endif
