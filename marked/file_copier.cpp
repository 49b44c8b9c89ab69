#include "marked/file_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "audio/formats.h"
#include "common/temporary_file.h"
#include "common/translate.h"
#include "common/unique_fd.h"
#include "files/display_name.h"

namespace marked {

namespace {

constexpr std::size_t kPiece = std::size_t(8) << 20;  // bytes copied between two abort checks
constexpr std::size_t kCompareBlock = 256 * 1024;
constexpr unsigned kMaxClashNumber = 9999;
// A resolved name longer than this is not read whole from /proc (the system's longest path is
// 4,096 bytes; a deeper name is looked up by realpath instead).
constexpr std::size_t kMaxResolvedName = std::size_t(1) << 20;

std::string systemText(int error) { return std::strerror(error); }

// Reads exactly size bytes at offset, or fewer at the file's end; -1 on an error.
ssize_t readFully(int fd, char* to, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, to + done, size - done, offset + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += std::size_t(got);
  }
  return ssize_t(done);
}

bool sameContent(int a, int b, off_t size) {
  std::unique_ptr<char[]> left(new char[kCompareBlock]), right(new char[kCompareBlock]);
  for (off_t at = 0; at < size;) {
    const std::size_t step = std::size_t(std::min<off_t>(size - at, off_t(kCompareBlock)));
    if (readFully(a, left.get(), step, at) != ssize_t(step) ||
        readFully(b, right.get(), step, at) != ssize_t(step) ||
        std::memcmp(left.get(), right.get(), step) != 0)
      return false;
    at += off_t(step);
  }
  return true;
}

// The outcome of writing one temporary copy.
struct TempCopy {
  enum class State { Written, Aborted, Failed, FolderRefused } state = State::Failed;
  int error = 0;
};

// Reads the rest of `in` into `out` with read and write, for file systems where copy_file_range
// cannot (across file systems on older kernels, or not supported at all).
int copyByReading(int in, int out, common::EscapeProbe& abort, bool& aborted) {
  std::unique_ptr<char[]> buffer(new char[kCompareBlock]);
  std::size_t sinceCheck = 0;
  for (;;) {
    if (sinceCheck >= kPiece) {
      sinceCheck = 0;
      if (abort.pressed()) {
        aborted = true;
        return 0;
      }
    }
    const ssize_t got = ::read(in, buffer.get(), kCompareBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.get() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
    sinceCheck += std::size_t(got);
  }
}

// Copies all of `in` into `out` in pieces, asking `abort` between them. 0 or an errno value.
int copyData(int in, int out, off_t size, common::EscapeProbe& abort, bool& aborted) {
  off_t done = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      if (done == 0 && (error == EXDEV || error == EINVAL || error == ENOSYS ||
                        error == EOPNOTSUPP || error == EBADF))
        return copyByReading(in, out, abort, aborted);
      return error;
    }
    // Some file systems answer 0 at once for files whose size they only learn when read.
    if (n == 0) return done == 0 && size > 0 ? copyByReading(in, out, abort, aborted) : 0;
    done += n;
    if (done < size && abort.pressed()) {
      aborted = true;
      return 0;
    }
  }
}

bool folderRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
}

// Writes the copy into `file`, a new temporary file in the folder (removed by its owner, also by
// the signal clean-up, unless it gets its name).
TempCopy writeTemp(int folder, const std::filesystem::path& folderPath, int in,
                   const struct stat& source, common::EscapeProbe& abort,
                   std::optional<common::TemporaryFile>& file) {
  TempCopy t;
  file.emplace(folderPath, ".sonilist-copy-", ".part", 16, source.st_mode & 0666, folder);
  if (!file->valid()) {
    t.error = file->error();
    t.state = folderRefuses(t.error) ? TempCopy::State::FolderRefused : TempCopy::State::Failed;
    return t;
  }

  bool aborted = false;
  int error = copyData(in, file->fd(), source.st_size, abort, aborted);
  if (!aborted && error == 0) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(file->fd(), times) != 0) error = errno;
  }
  // On the disk before it gets its real name: a crash must not leave an empty file under it.
  if (!aborted && error == 0 && ::fdatasync(file->fd()) != 0) error = errno;
  const int closeError = file->close();
  if (!aborted && error == 0) error = closeError;
  if (aborted || error != 0) {
    file->remove();
    t.error = error;
    t.state = aborted ? TempCopy::State::Aborted : TempCopy::State::Failed;
    return t;
  }
  t.state = TempCopy::State::Written;
  return t;
}

// Renames the finished copy to `name` unless something already has that name. 0, EEXIST or
// another errno value.
int renameNoReplace(int folder, const std::string& temp, const std::string& name) {
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace in a rename: a hard link can (it never replaces).
  if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links (FAT): look, then rename; only another program writing the same name in the same
  // instant could be replaced.
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

// Whether the path passes through a folder of the system's own trees, or ends on a file there:
// each folder on the way and the file itself, as the path leads (links followed), is asked
// whether it lies on a pseudo file system. O_PATH opens nothing for reading, so no device or
// kernel file notices.
bool inSystemTree(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
    common::UniqueFd fd(::open(prefix.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() >= 0 && files::IsPseudoFileSystem(fd.get())) return true;
    if (end == std::string::npos) return false;
  }
}

// The name the open file fd has now, with every link resolved (the system's own answer, from
// /proc), else path resolved by realpath; nothing (errno set) when neither can tell.
std::optional<std::string> resolvedName(int fd, const std::string& path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string name(4096, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), name.data(), name.size());
    if (got < 0) break;
    if (std::size_t(got) < name.size()) {
      name.resize(std::size_t(got));
      // A name that is no path is no file's (an anonymous file, or one deleted since).
      if (name.empty() || name[0] != '/') break;
      return name;
    }
    if (name.size() >= kMaxResolvedName) break;
    name.resize(name.size() * 2);
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string_view fileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class Copier {
 public:
  Copier(int folder, std::filesystem::path folderPath, common::EscapeProbe& abort)
      : m_folder(folder), m_folderPath(std::move(folderPath)), m_abort(abort) {}

  // Copies one file. folderRefused: the folder would not take it (the copy cannot go on);
  // aborted: the abort key came while it was being copied.
  void copy(CopyResult& r, bool& folderRefused, bool& aborted) {
    if (r.file.pathText.empty()) {
      r.outcome = CopyOutcome::NotFound;
      return;
    }
    if (r.source.empty()) r.source = SourcePathOf(r.file.pathText);
    // What the path leads to is judged, not the name in the row: a link named "x.mp3" may lead to
    // any file. O_PATH opens nothing for reading, so no device or kernel file notices the look.
    common::UniqueFd at(::open(r.source.c_str(), O_PATH | O_CLOEXEC));
    if (!at.valid()) {
      fail(r, errno == ENOENT || errno == ENOTDIR ? CopyOutcome::NotFound : CopyOutcome::Unreadable,
           errno);
      return;
    }
    struct stat st;
    if (::fstat(at.get(), &st) != 0) {
      fail(r, CopyOutcome::Unreadable, errno);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      r.outcome = CopyOutcome::NotRegular;
      return;
    }
    if (files::IsPseudoFileSystem(at.get()) || inSystemTree(r.source)) {
      r.outcome = CopyOutcome::NotCatalogued;
      return;
    }
    const std::optional<std::string> resolved = resolvedName(at.get(), r.source);
    if (!resolved) {
      fail(r, CopyOutcome::Unreadable, errno);
      return;
    }
    if (!IsCataloguedAudioName(fileNameOf(*resolved))) {
      r.outcome = CopyOutcome::NotCatalogued;
      return;
    }
    // The file judged, opened again for reading by the name that has no links in it; should
    // anything have changed in between, it is not the file judged. Non-blocking: should the path
    // have turned into a pipe since, opening it must not hang.
    common::UniqueFd in(
        ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (in.get() < 0) {
      fail(r, errno == ENOENT ? CopyOutcome::NotFound : CopyOutcome::Unreadable, errno);
      return;
    }
    struct stat opened;
    if (::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      r.outcome = CopyOutcome::NotRegular;
      return;
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      r.outcome = CopyOutcome::Unreadable;
      r.reason = "the file was replaced while it was looked at";
      return;
    }
    st = opened;
    ::fcntl(in.get(), F_SETFL, 0);

    const std::size_t slash = r.source.rfind('/');
    const std::string name = slash == std::string::npos ? r.source : r.source.substr(slash + 1);
    TempCopy temp;
    std::optional<common::TemporaryFile> file;  // the copy until it has its name
    for (unsigned n = 1; n <= kMaxClashNumber;) {
      const std::string candidate = n == 1 ? name : NumberedName(name, n);
      struct stat there;
      if (::fstatat(m_folder, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (isSame(in.get(), st, candidate, there)) {
          r.outcome = CopyOutcome::AlreadyThere;
          r.storedAs = candidate;
          return;
        }
        ++n;
        continue;
      }
      if (errno != ENOENT) {
        fail(r, CopyOutcome::Failed, errno);
        return;
      }
      if (temp.state != TempCopy::State::Written) {
        temp = writeTemp(m_folder, m_folderPath, in.get(), st, m_abort, file);
        switch (temp.state) {
          case TempCopy::State::Written:
            break;
          case TempCopy::State::Aborted:
            aborted = true;
            return;
          case TempCopy::State::FolderRefused:
            folderRefused = true;
            fail(r, CopyOutcome::NotCopied, temp.error);
            return;
          case TempCopy::State::Failed:
            fail(r, CopyOutcome::Failed, temp.error);
            return;
        }
      }
      const int error = renameNoReplace(m_folder, file->name(), candidate);
      if (error == 0) {
        file->keep();
        r.outcome = CopyOutcome::Copied;
        r.storedAs = candidate;
        return;
      }
      if (error != EEXIST) {
        fail(r, CopyOutcome::Failed, error);
        return;
      }
      // Taken in the meantime: judge the newcomer like any other file of that name.
    }
    r.outcome = CopyOutcome::Failed;
    r.reason = "too many files of that name";
  }

 private:
  static void fail(CopyResult& r, CopyOutcome outcome, int error) {
    r.outcome = outcome;
    r.reason = systemText(error);
  }

  bool isSame(int in, const struct stat& source, const std::string& candidate,
              const struct stat& there) {
    if (!S_ISREG(there.st_mode)) return false;
    if (there.st_dev == source.st_dev && there.st_ino == source.st_ino) return true;
    if (there.st_size != source.st_size) return false;
    common::UniqueFd other(::openat(m_folder, candidate.c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    return other.get() >= 0 && sameContent(in, other.get(), source.st_size);
  }

  int m_folder;
  std::filesystem::path m_folderPath;
  common::EscapeProbe& m_abort;
};

std::string_view plural(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace

std::size_t CopyReport::count(CopyOutcome outcome) const {
  std::size_t n = 0;
  for (const CopyResult& r : results) n += r.outcome == outcome;
  return n;
}

bool CopyReport::complete() const {
  return !aborted && folderProblem.empty() &&
         count(CopyOutcome::Copied) + count(CopyOutcome::AlreadyThere) == results.size();
}

// Every format: a catalogue made with fewer still names only files of these.
bool IsCataloguedAudioName(std::string_view fileName) { return audio::IsCataloguedName(fileName); }

std::string SourcePathOf(std::string_view pathText) { return files::DisplayTextToName(pathText); }

std::string NumberedName(std::string_view name, unsigned n) {
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

CopyReport CopyMarkedFiles(const std::vector<MarkedFile>& marked,
                           const std::filesystem::path& folder, CopyProgress& progress,
                           common::EscapeProbe& abort) {
  CopyReport report;
  report.results.reserve(marked.size());
  for (const MarkedFile& f : marked) {
    // A text that names two files (shown alike) stands for both only when as many rows were
    // marked; otherwise which one was meant cannot be told, and neither is copied.
    std::vector<std::string> sources;
    if (!f.pathText.empty()) sources = files::DisplayTextToNames(f.pathText);
    if (sources.size() > 1 && f.rows < sources.size()) {
      CopyResult r;
      r.file = f;
      r.outcome = CopyOutcome::Ambiguous;
      report.results.push_back(std::move(r));
      continue;
    }
    if (sources.size() < 2) sources.assign(1, std::string());  // found when copied
    for (std::string& source : sources) {
      CopyResult r;
      r.file = f;
      r.source = std::move(source);
      report.results.push_back(std::move(r));
    }
  }

  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    report.folderProblem = "the folder cannot be opened: " + systemText(errno);
    return report;
  }
  Copier copier(dir.get(), folder, abort);
  const std::size_t total = report.results.size();
  for (std::size_t i = 0; i < total; ++i) {
    CopyResult& r = report.results[i];
    const std::string& text = r.file.pathText;
    const std::size_t slash = text.rfind('/');
    // Shown first, then the abort key asked: the window sees a key press while it shows progress.
    progress.copying(i + 1, total,
                     slash == std::string::npos ? std::string_view(text)
                                                : std::string_view(text).substr(slash + 1));
    if (abort.pressed()) {
      report.aborted = true;
      break;
    }
    if (r.outcome == CopyOutcome::Ambiguous) continue;
    bool folderRefused = false, aborted = false;
    copier.copy(r, folderRefused, aborted);
    if (aborted) {
      report.aborted = true;
      break;
    }
    if (folderRefused) {
      report.folderProblem =
          common::Fill(common::Tr("the folder cannot be written to: %1"), {r.reason});
      break;
    }
  }
  return report;
}

std::string SummaryLine(const CopyReport& report, std::string_view folder) {
  const std::size_t copied = report.count(CopyOutcome::Copied);
  // Each count is a clause of its own, singular or plural as a whole.
  std::string line = report.aborted ? std::string(common::Tr("Aborted!")) + " " : "";
  line += common::Fill(
      plural(copied, common::Tr("%1 file copied to %2"), common::Tr("%1 files copied to %2")),
      {std::to_string(copied), folder});
  const struct {
    CopyOutcome outcome;
    std::string_view one;
    std::string_view many;
  } parts[] = {
      {CopyOutcome::AlreadyThere, common::Tr("%1 already there"), common::Tr("%1 already there")},
      {CopyOutcome::NotFound, common::Tr("%1 not found"), common::Tr("%1 not found")},
      {CopyOutcome::NotRegular, common::Tr("%1 not a regular file"),
       common::Tr("%1 not regular files")},
      {CopyOutcome::NotCatalogued, common::Tr("%1 not an audio file Sonilist catalogues"),
       common::Tr("%1 not audio files Sonilist catalogues")},
      {CopyOutcome::Ambiguous, common::Tr("%1 naming two files shown alike"),
       common::Tr("%1 naming two files shown alike")},
      {CopyOutcome::Unreadable, common::Tr("%1 unreadable"), common::Tr("%1 unreadable")},
      {CopyOutcome::Failed, common::Tr("%1 failed"), common::Tr("%1 failed")},
      {CopyOutcome::NotCopied, common::Tr("%1 not copied"), common::Tr("%1 not copied")},
  };
  for (const auto& p : parts) {
    const std::size_t n = report.count(p.outcome);
    if (n > 0) line += "; " + common::Fill(plural(n, p.one, p.many), {std::to_string(n)});
  }
  if (!report.folderProblem.empty()) line += " (" + report.folderProblem + ")";
  return line;
}

std::vector<std::string> LeftOutLines(const CopyReport& report) {
  std::vector<std::string> lines;
  for (const CopyResult& r : report.results) {
    const std::string& path = r.file.pathText;
    switch (r.outcome) {
      case CopyOutcome::Copied:
      case CopyOutcome::AlreadyThere:
        break;
      case CopyOutcome::NotFound:
        lines.push_back(path.empty() ? common::Fill(common::Tr("no path in row %1"),
                                                    {std::to_string(r.file.row)})
                                     : common::Fill(common::Tr("not found: %1"), {path}));
        break;
      case CopyOutcome::NotRegular:
        lines.push_back(common::Fill(common::Tr("not a regular file: %1"), {path}));
        break;
      case CopyOutcome::NotCatalogued:
        lines.push_back(
            common::Fill(common::Tr("not an audio file Sonilist catalogues: %1"), {path}));
        break;
      case CopyOutcome::Ambiguous:
        lines.push_back(
            "two files show this name alike, one row marked (rename one, then mark it again): " +
            path);
        break;
      case CopyOutcome::Unreadable:
        lines.push_back(common::Fill(common::Tr("unreadable (%1): %2"), {r.reason, path}));
        break;
      case CopyOutcome::Failed:
        lines.push_back(common::Fill(common::Tr("failed (%1): %2"), {r.reason, path}));
        break;
      case CopyOutcome::NotCopied:
        lines.push_back(common::Fill(common::Tr("not copied: %1"), {path}));
        break;
    }
  }
  return lines;
}

}  // namespace marked
