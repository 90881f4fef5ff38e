// Serial text-line routines of the microscope accessories (logger
// "zoSerial"): a port opened with fixed line settings, byte-wise reads and
// writes bounded by time-outs, command lines and reply lines.
//
// A handle is the port's file descriptor (-1: none). Every read and write
// waits in poll with a deadline of `perByte` ms per byte plus `constant` ms
// (100 and 1,000 unless a test shortens them), so a peer that never answers
// and a CTS line that never rises cost a bounded time and never hang the
// caller. A cancel handle (an event, -1 for none) ends a read at once.
#pragma once

#include <cstdint>
#include <string>

#include "base/sync.h"

namespace verdilux {

struct TComTimeouts {
    int perByte = 100;
    int constant = 1000;
};
// The time-outs every port of these routines uses (process-wide).
TComTimeouts& comTimeouts();

// Line settings of `com_open`.
struct TComLine {
    int baud = 9600;
    bool rts = true;
    // 'N' none, 'E' even, 'O' odd.
    char parity = 'N';
    // Keep the port's other settings and change only speed and framing.
    bool keepOthers = false;
};

// Opens a port for reading and writing, exclusively ("COMn" maps through the
// "Ports" settings). 0, or -1 after logging "<who> ENOENT". A port whose line
// settings failed is left open in `handle` and -1 is returned.
int com_open(int& handle, const std::string& port, int baud, bool rts);
int com_openLine(int& handle, const std::string& port, const TComLine& line, const char* who);
// Writes every byte; an empty write is retried after 10 ms up to 17 times in
// a row, then "write TIMEOUT" and -1.
int com_write(int handle, const void* bytes, int count);
// One reply line into buffer (size bytes): CR ends it, other non-printable
// bytes are skipped, at most size - 2 printable bytes are kept. -1 after 17
// empty reads in a row ("readln TIMEOUT").
int com_readln(int handle, char* buffer, int size);
// Formats a command (at most 255 characters) and writes it without an end.
int com_printf(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the CR that ends the command before it.
int com_run(int handle);
void com_close(int handle);

// The byte layer under them.
// Up to count bytes within the time-outs for count bytes; the number read,
// 0 when none came (or cancel was signalled), -1 for a closed or failed port.
int com_read(int handle, void* buffer, int count, ko::THandle cancel = -1);
// Some of the bytes within the time-outs; the number written, 0 when none
// could go, -1 for a closed or failed port.
int com_writeSome(int handle, const void* bytes, int count);
// Bytes waiting in the input queue; -1 without a port.
int com_inQueue(int handle);
// Discards unread input and unsent output.
void com_purge(int handle);
// Discards unread input only.
void com_purgeInput(int handle);

}  // namespace verdilux
