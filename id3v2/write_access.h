#pragma once
// Internal to id3v2/.
// Whether the user may write the file the reader has open: the answer access(W_OK) gives, for
// FileReadOnly. Asking the kernel costs a system call per file; most files of a collection are
// local files of the user's own, and for those the answer follows from the status the reader has
// already taken (owner, mode, immutable flag) and from facts about the mount and the process that
// hold for the whole run. Those are looked up once a second at most. Wherever the answer could
// depend on more (other file systems, group and ACL permissions, a security module that judges
// each access, the root user under a confining profile) the kernel is asked as before.

#include <sys/stat.h>

#include <string>

namespace id3v2 {

// Status fields the decision needs besides the type: to be asked of statx with the open.
inline constexpr unsigned kWriteAccessMask = STATX_MODE | STATX_UID | STATX_GID | STATX_MNT_ID;

// True when the user may write the file open as fd (at path, for kernels without faccessat2),
// whose status statx gave with kWriteAccessMask.
bool MayWrite(int fd, const struct statx& status, const std::string& path);

// Looks the facts about the process and the mounts up afresh on the next call (for a process that
// has just changed its user).
void ForgetWriteAccessFacts();

// The kernel's own answer, always by a system call (faccessat2 on the descriptor, else access()).
bool KernelSaysMayWrite(int fd, const std::string& path);

}  // namespace id3v2
