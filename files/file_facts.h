#pragma once
// Facts about files: a file's creation date for the catalogue, and the program's own version.

#include <sys/stat.h>

#include <string>

namespace files {

// The file's creation time (birth time, else modification time) in local time, in the MS-DOS
// format's two-second steps, as an OLE Automation date (days since 30 December 1899, the time of
// day as the fraction). Returns false, leaving Date untouched, for a missing file, a folder or a
// time outside 1980 to 2107. Never throws.
bool GetFileCreationDate(const std::string& FileName, double& Date);
// The same from a status statx has already given (STATX_TYPE and the times asked for), for a file
// that is open anyway.
bool GetFileCreationDate(const struct statx& Status, double& Date);

// "a.b.c Build d" from the version block of the running program's own file; "" when the file
// carries none.
std::string GetProgramVersion();

}  // namespace files
