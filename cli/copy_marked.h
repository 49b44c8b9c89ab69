#pragma once
// sonilist-cli --copy-marked: the files marked "x" in a saved catalogue, copied to a folder.

#include <string>

#include "files/file_search.h"

namespace cli {

// Reads the catalogue, creates the folder when missing, copies with a progress bar on standard
// error and prints what was left out. The exit status: 0 when every marked file is in the folder
// (copied or already there), 130 when `abort` (Ctrl+C) ended the copy, 1 otherwise.
// quiet: no progress bar.
int CopyMarked(const std::string& catalogue, const std::string& folder, common::EscapeProbe& abort,
               bool quiet = false);

}  // namespace cli
