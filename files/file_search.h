#pragma once
// Recursive search for files whose names match a wildcard pattern, with an abort key.

#include <functional>
#include <string>
#include <vector>

#include "common/escape_probe.h"

namespace files {

using FolderCallback = std::function<void(const std::string& folder)>;
// Called with a folder's path (trailing "/") just before it is opened to be listed, by whichever
// thread lists it: a seam for tests that slow listings down and change the order they finish in.
using ListingHook = std::function<void(const std::string& folder)>;

// Something a walk could not read, and the system's reason ("Permission denied").
struct UnreadEntry {
  std::string path;
  std::string reason;
  int error = 0;  // the errno behind the reason
};

// Walks the folder part of Mask (everything up to and including the last "/") depth-first,
// pre-order, appending the full path of every file whose name matches the pattern part (the rest;
// "*" and "?" match case-insensitively) to Found. OnFolder is called with each folder's path
// (trailing "/") before its files. Hidden files are listed; folders whose names begin with "."
// are never entered. Each real folder (device and inode) is entered once: a folder reached again
// through a symbolic link is passed over unreported, so a file reached twice is listed once.
// Folders of pseudo file systems (proc, sysfs, cgroup, ...) are not entered. Entries of one
// folder come in case-insensitive name order. Throws EAbort when escape.pressed() answers true
// before any entry; entries appended so far stay in Found. Only regular files (and links to them)
// are listed: devices, pipes, sockets and dangling links are passed over, so a pipe named x.mp3
// can never stall a run. Folders are opened relative to the folder above, so depth has no limit
// (paths in Found may then be longer than PATH_MAX).
// Unreadable, when given, receives what the walk could not read: a folder that could not be
// opened or listed to its end (with its trailing "/"; it is still reported to OnFolder), or an
// entry whose kind could not be told. A folder that vanished during the walk is not counted.
// Where listings are slow (a disk, a network share), helper threads list the folders the walk
// comes to next, several at once, more of them while the walk keeps waiting for listings; none of
// this changes what is found or its order. The walk and its helpers keep within a share of the
// descriptors left to the process: they never take those the rest of the program needs, and a
// folder is not counted as unreadable because the helpers held too many.
void ScanFolder(const std::string& Mask, std::vector<std::string>& Found,
                const FolderCallback& OnFolder, common::EscapeProbe& escape,
                std::vector<UnreadEntry>* Unreadable = nullptr,
                const ListingHook& beforeListing = {});

// Whether the open file or folder fd (an O_PATH descriptor will do) lies on a pseudo file system,
// one that shows the kernel's state rather than stored files (proc, sysfs, cgroup, ...): the
// system's own trees, which the walk never enters.
bool IsPseudoFileSystem(int fd);

}  // namespace files
