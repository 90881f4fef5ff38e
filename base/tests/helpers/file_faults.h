// Faults at the C library's boundary for tests: a program linked with
// file_faults.cpp gets its own rename, link and unlink, and one linked with
// file_faults_io.cpp as well its own open, write, pwrite, fsync, fdatasync
// and close; they pass every call on to the C library until a test arms
// them. Armed, they count the calls of the chosen kinds made on the arming
// thread, and before the n-th one they either end the process by SIGKILL (a
// kill at that step) or fail it with an error number without touching the
// disk (an I/O error at that step).
#pragma once

namespace filefaults {

enum Kind : unsigned { RENAME = 1, LINK = 2, UNLINK = 4, OPEN = 8, WRITE = 16, SYNC = 32, CLOSE = 64 };

// Counts the calls of the kinds (an or of Kind) from now on; the `at`-th
// (from 1; 0 never) fails with `error`, or, with `error` 0, ends the
// process by SIGKILL.
void arm(unsigned kinds, long at, int error);
// Stops counting and failing; returns the number of calls counted.
long disarm();

// Whether this call of the kind is to fail (errno set) instead of being
// made; counts it when armed. For the replaced functions.
bool fails(Kind kind);

}  // namespace filefaults
