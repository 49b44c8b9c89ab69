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
#include <string_view>

#include "common/unique_fd.h"

namespace id3v2 {

// Takes descriptors the reader is done with, to close them later on another thread (closing a
// file costs as much as opening it).
class DescriptorSink {
 public:
  virtual ~DescriptorSink() = default;
  virtual void close(common::UniqueFd fd) = 0;
};

// Tells whether the reader keeps the data of frames with this id (4 characters, A-Z and 0-9);
// the data of the others is passed over (Tid3v2tag::FrameDataWanted).
using FrameFilter = bool (*)(std::string_view id);

// Bytes of a file read ahead beyond its first ones: file bytes [at, at + length) are those at
// `offset` of OpenedFile::start.
struct ReadPiece {
  std::uint64_t at = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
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
  // kOpenedTagBytes (with a frame filter: see tagEnd).
  // Shared: the frames the reader finds in a tag read here refer to these bytes in place.
  std::shared_ptr<std::uint8_t[]> start;
  std::size_t length = 0;
  // Where a frame filter was given: the tag's bytes up to its end were walked frame by frame, and
  // tagEnd is that end (0 where they were not). The first bytes then reach up to the first frame
  // data passed over, and the pieces hold the frame headers and kept data after it, ascending;
  // bytes in neither (the data passed over, padding) were not read, and the reader reads them
  // from fd if it asks for them after all.
  std::uint64_t tagEnd = 0;
  static constexpr std::size_t kMostPieces = 8;
  std::array<ReadPiece, kMostPieces> pieces{};
  std::size_t pieceCount = 0;
  // The file's tail, read when its first bytes begin no ID3v2.3 or ID3v2.4 tag (the reader then
  // looks for an older tag); empty when the file begins with one, or the read failed.
  std::optional<FileTail> tail;
  // Whether a read had to wait for the device: the bytes were not all in the page cache (also
  // true where the file system cannot tell).
  bool fromDevice = false;
  // Where the reader leaves fd when it is done with the file; it closes fd itself without one.
  std::shared_ptr<DescriptorSink> closer;
};

// The most of a tag read ahead (the size of start); the reader reads the rest of a larger tag
// itself.
inline constexpr std::size_t kOpenedTagBytes = 256 << 10;

// Opens path and reads its start as described above; nothing for a file that cannot be opened, is
// no regular file or fails to read (the reader then meets the same itself). The reads may wait for
// the disk.
std::optional<OpenedFile> OpenAhead(const std::string& path);
// The same, path's name at nameAt opened relative to its folder, open as `folder` (O_PATH): the
// folders above it are not looked up again for every file. With a filter (the one the reader will
// use), the data of frames it passes over is not read (a cover is most of a tag), unless the tag
// is unsynchronised as a whole or has an extended header.
std::optional<OpenedFile> OpenAhead(const std::string& path, int folder, std::size_t nameAt,
                                    FrameFilter keep = nullptr);

}  // namespace id3v2
