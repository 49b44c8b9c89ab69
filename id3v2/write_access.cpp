#include "id3v2/write_access.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace id3v2 {
namespace {

// File systems whose permission check is the generic one: owner, group and other bits, ACLs, the
// immutable flag, read-only mounts. Others (network and FUSE file systems, btrfs with its read-only
// subvolumes, ...) judge for themselves and are always asked.
constexpr long kExtFs = 0xEF53;  // ext2, ext3, ext4
constexpr long kXfs = 0x58465342;
constexpr long kTmpfs = 0x01021994;
// statfs sets this flag when f_flags holds the mount's flags (Linux 2.6.36 and later).
constexpr unsigned long kFlagsValid = 0x0020;

// How long the facts about the process and the mounts are trusted before they are looked up again.
constexpr std::chrono::seconds kFactsLifetime{1};

std::string firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// A security module that judges each permission check on an inode (SELinux, Smack) can refuse a
// write the mode bits allow. They list themselves in securityfs and mount their own file system.
bool moduleJudgesInodes() {
  const std::string active = firstLine("/sys/kernel/security/lsm");
  return active.find("selinux") != std::string::npos || active.find("smack") != std::string::npos ||
         exists("/sys/fs/selinux") || exists("/sys/fs/smackfs");
}

// Under a confining profile even root's capabilities are checked by the profile.
bool confined() {
  for (const char* file : {"/proc/self/attr/apparmor/current", "/proc/self/attr/current"}) {
    std::string label = firstLine(file);
    while (!label.empty() && (label.back() == '\n' || label.back() == '\0' || label.back() == ' '))
      label.pop_back();
    if (!label.empty() && label != "unconfined") return true;
  }
  return false;
}

// CAP_DAC_OVERRIDE in the permitted set: access() judges root with the permitted capabilities.
bool mayOverrideModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].permitted & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

unsigned idFrom(const char* file) {
  const std::string text = firstLine(file);
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() ? static_cast<unsigned>(id) : 65534u;
}

struct ProcessFacts {
  bool decidable = false;  // no security module judging inodes, no special securebits
  uid_t uid = 0;           // the real user id: access() judges by it
  bool rootOverrides = false;
  unsigned overflowUid = 65534, overflowGid = 65534;  // what unmapped owners show as

  static ProcessFacts lookUp() {
    ProcessFacts p;
    p.uid = ::getuid();
    // With securebits set, access() keeps or drops capabilities by other rules.
    p.decidable = ::prctl(PR_GET_SECUREBITS) == 0 && !moduleJudgesInodes();
    p.rootOverrides = p.uid == 0 && mayOverrideModes() && !confined();
    p.overflowUid = idFrom("/proc/sys/fs/overflowuid");
    p.overflowGid = idFrom("/proc/sys/fs/overflowgid");
    return p;
  }
};

struct MountFacts {
  std::uint64_t id = 0;
  bool generic = false;  // one of the file systems above, its read-only state known
  bool readOnly = false;
};

class Facts {
 public:
  void forget() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_taken.reset();
  }

  // The decision from the status alone, or nothing when the kernel must be asked.
  std::optional<bool> decide(int fd, const struct statx& sx) {
    if ((sx.stx_mask & kWriteAccessMask) != kWriteAccessMask) return std::nullopt;
    std::lock_guard<std::mutex> hold(m_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!m_taken || now - *m_taken >= kFactsLifetime) {
      m_process = ProcessFacts::lookUp();
      m_mounts.clear();
      m_taken = now;
    }
    const ProcessFacts& p = m_process;
    if (!p.decidable) return std::nullopt;
    const MountFacts& m = mount(fd, sx.stx_mnt_id);
    if (!m.generic) return std::nullopt;
    if (m.readOnly) return false;
    if (!(sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)) return std::nullopt;
    if (sx.stx_attributes & STATX_ATTR_IMMUTABLE) return false;
    if (sx.stx_uid == p.overflowUid || sx.stx_gid == p.overflowGid) return std::nullopt;
    if (p.uid == 0) return p.rootOverrides ? std::optional<bool>(true) : std::nullopt;
    // The owner is judged by the owner bits alone (ACLs too leave the owner to them), and
    // access() drops the capabilities of a user other than root.
    if (sx.stx_uid == p.uid) return (sx.stx_mode & S_IWUSR) != 0;
    // No write bit for the group class (which is the ACL mask when there are ACLs) nor for others:
    // nobody but the owner may write.
    if ((sx.stx_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return std::nullopt;
  }

 private:
  const MountFacts& mount(int fd, std::uint64_t id) {
    for (const MountFacts& m : m_mounts) {
      if (m.id == id) return m;
    }
    MountFacts m;
    m.id = id;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && (static_cast<unsigned long>(fs.f_flags) & kFlagsValid)) {
      m.generic = fs.f_type == kExtFs || fs.f_type == kXfs || fs.f_type == kTmpfs;
      m.readOnly = (fs.f_flags & ST_RDONLY) != 0;
    }
    m_mounts.push_back(m);
    return m_mounts.back();
  }

  std::mutex m_lock;
  std::optional<std::chrono::steady_clock::time_point> m_taken;
  ProcessFacts m_process;
  std::vector<MountFacts> m_mounts;
};

Facts& facts() {
  static Facts f;
  return f;
}

}  // namespace

bool KernelSaysMayWrite(int fd, const std::string& path) {
  // faccessat2 (Linux 5.8) asks through the open descriptor; older kernels answer ENOSYS or
  // EINVAL, and the path is asked then.
  if (::faccessat(fd, "", W_OK, AT_EMPTY_PATH) == 0) return true;
  if (errno == ENOSYS || errno == EINVAL) return ::access(path.c_str(), W_OK) == 0;
  return false;
}

void ForgetWriteAccessFacts() { facts().forget(); }

bool MayWrite(int fd, const struct statx& status, const std::string& path) {
  if (const std::optional<bool> known = facts().decide(fd, status)) return *known;
  return KernelSaysMayWrite(fd, path);
}

}  // namespace id3v2
