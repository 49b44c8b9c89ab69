#pragma once
// Internal to files/.
// A file time (seconds since the Unix epoch, UTC) turned into the catalogue's creation date: local
// time by the time-zone rules in force at that instant, in the MS-DOS format's two-second steps
// and years 1980 to 2107, as an OLE Automation date (days since 30 December 1899).

#include <ctime>

namespace files {

// False for a time that cannot be turned into local time or lies outside 1980 to 2107.
bool LocalDosOleDate(std::time_t utcSeconds, double& Date);

}  // namespace files
