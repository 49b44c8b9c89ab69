#pragma once
// Recursive search for files whose names match a wildcard pattern, with an abort key.

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace files {

// The abort key as the user interface last saw it. The window's event filter, the terminal's
// Ctrl+C handler or a test's script keeps it; it is asked before every entry of a folder walk and
// before every file of a run.
struct EscapeProbe {
  virtual ~EscapeProbe() = default;
  virtual bool pressed() = 0;
};

// The silent abort: raised when the abort key is down, caught by the run, never shown in a box.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

using FolderCallback = std::function<void(const std::string& folder)>;

// Walks the folder part of Mask (everything up to and including the last "/") depth-first,
// pre-order, appending the full path of every file whose name matches the pattern part (the rest;
// "*" and "?" match case-insensitively) to Found. OnFolder is called with each folder's path
// (trailing "/") before its files. Hidden files are listed; folders whose names begin with "."
// are never entered, nor is a folder already on the path being walked (symbolic-link cycles).
// Entries of one folder come in case-insensitive name order. Throws EAbort when escape.pressed()
// answers true before any entry; entries appended so far stay in Found. Only regular files (and
// links to them) are listed: devices, pipes, sockets and dangling links are passed over, so a
// pipe named x.mp3 can never stall a run.
void ScanFolder(const std::string& Mask, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, EscapeProbe& escape);

}  // namespace files
