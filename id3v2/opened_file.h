#pragma once
// A file opened for the tag reader ahead of time: a read-ahead opens the next files of a run, asks
// for their status and reads their first bytes while the reader works on the current one, and
// hands each over to the reader (Tid3v2tag::HandOver), which then reads it exactly as if it had
// opened the name itself: same descriptor flags, same status, same first read.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace id3v2 {

// Takes descriptors the reader is done with, to close them later on another thread (closing a
// file costs as much as opening it).
class DescriptorSink {
 public:
  virtual ~DescriptorSink() = default;
  virtual void close(common::UniqueFd fd) = 0;
};

// The last bytes of a file, where an ID3v1 tag is: 128 of them, or all of a shorter file.
struct FileTail {
  std::size_t length = 0;
  std::array<std::uint8_t, 128> bytes{};
};

struct OpenedFile {
  std::string path;  // the name it was opened under
  common::UniqueFd fd;
  struct statx status {};
  // The file's first bytes, read through fd, which stands after them: up to 4 KiB (as the
  // reader's own first read takes them), and when they begin an ID3v2 tag, the whole tag up to
  // kOpenedTagBytes.
  // Shared: the frames the reader finds in a tag read here refer to these bytes in place.
  std::shared_ptr<std::uint8_t[]> start;
  std::size_t length = 0;
  // The file's tail, read when its first bytes begin no ID3v2.3 or ID3v2.4 tag (the reader then
  // looks for an older tag); empty when the file begins with one, or the read failed.
  std::optional<FileTail> tail;
  // Whether a read had to wait for the device: the bytes were not all in the page cache (also
  // true where the file system cannot tell).
  bool fromDevice = false;
  // Where the reader leaves fd when it is done with the file; it closes fd itself without one.
  std::shared_ptr<DescriptorSink> closer;
};

// The most of a tag read ahead; the reader reads the rest of a larger tag itself.
inline constexpr std::size_t kOpenedTagBytes = 256 << 10;

// Opens path and reads its start as described above; nothing for a file that cannot be opened, is
// no regular file or fails to read (the reader then meets the same itself). The reads may wait for
// the disk.
std::optional<OpenedFile> OpenAhead(const std::string& path);
// The same, path's name at nameAt opened relative to its folder, open as `folder` (O_PATH): the
// folders above it are not looked up again for every file.
std::optional<OpenedFile> OpenAhead(const std::string& path, int folder, std::size_t nameAt);

}  // namespace id3v2
