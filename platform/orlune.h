// The maker's platform library (liborlune.so.1): the operations the daemons
// call, declared exactly as the device library exports them. On the device the
// maker's library provides them; on a PC our host implementation in hostplat/
// does, on a simulated device root (see device_path.h).
#pragma once

#include <netinet/in.h>
#include <time.h>

#include <cstdint>

extern "C" {

// -1 while the platform is still starting; anything else means ready.
int getSystemReady(void);

// Settings store. `buf` is zero-filled by the caller.
// doGetNvramSection: the section's text (at most 511 characters; pass 512 bytes),
// returns its length, 0 or less when there is no such section.
int doGetNvramSection(const char* section, char* buf);
// doGetNvram: the key's value text; negative when it cannot be read. Callers
// pass 64 or 512 bytes; at most 63 characters are written.
int doGetNvram(const char* section, const char* key, char* buf);

// GPIO lines: the level (0 or 1), -1 when it cannot be read or written.
int getgpio(int line);
int setgpio(int line, int level);

// Opens a serial port raw with the speed code (a termios B constant), flow
// control (0 none, 1 RTS/CTS, 2 XON/XOFF), data bits, stop bits and parity
// (0 none, 1 even, 2 odd). Reads return at once when nothing waits; writes block
// until the line takes the bytes. Returns the descriptor, negative on failure.
int openport(const char* path, int baudrate, uint8_t flow, uint8_t data, uint8_t stop,
             uint8_t parity);
// "1200" .. "230400" give their speed codes, anything else 0.
int getbaudrate(const char* rate);

// Current local time; the record belongs to the calling thread.
struct tm* getSystemTime(void);

// IPv4 address of the interface into *addr (network order); 1 on success.
int getInterfaceAddr(const char* ifname, int flags, struct in_addr* addr);

// 0 when the file exists.
int check_file_exist(const char* path);
// Runs the command in `buf` (len characters) through the shell and leaves its
// standard output in the same buffer, NUL-terminated; returns the output length.
// Callers pass 512-byte buffers: at most 511 bytes of output are kept.
int doSystemReturn(char* buf, int len);
// Runs the command through the shell and waits for it; returns its exit status.
int doSystem(const char* command);
// Reads the file into `buf` (size bytes, zero-filled by the caller, at most
// size-1 used); returns the count, 0 or less on failure.
int file2str(const char* path, char* buf, int size);
// Opens the file with the open(2) flags; the descriptor, negative on failure.
int getfile_descript(const char* path, int flags);
// Makes the socket non-blocking; 0 on success.
int set_nonblock_socket(int fd);
void olsleep(int seconds, int microseconds);
// Hex and ASCII trace of the bytes through ORLUNE_printf; count <= 0 is fine.
void packet_dump(const char* label, int count, const unsigned char* bytes);
// Writes the bytes to the file (replacing it); 0 on success.
int makebinfile(const char* path, const unsigned char* bytes, int count);

}  // extern "C"
