#pragma once
// A file handed to the tag reader with bytes of it already in memory: a caller that opens files
// ahead of the reader (the run's read-ahead) opens it the reader's way (OpenForReading), reads its
// first bytes and the parts of its tag a frame filter needs (TagNeeds, frame_walk.h), and hands it
// over (Tid3v2tag::HandOver). The reader then reads it exactly as if it had opened the name itself:
// same descriptor, same status, same result; it reads from the descriptor whatever it needs and
// was not handed over. How and when those bytes are read is the caller's business.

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

// Tells whether the reader keeps the data of frames with this id (4 characters, A-Z and 0-9);
// the data of the others is passed over (Tid3v2tag::FrameDataWanted).
using FrameFilter = bool (*)(std::string_view id);

// What the reader's own first read takes from the start of a regular file.
inline constexpr std::size_t kFirstReadBytes = 4096;

// Opens path for the reader (read only, never blocking on a FIFO) and asks for its status through
// the descriptor: the descriptor, or -1 when either fails. path's name at nameAt is opened
// relative to `folder` (AT_FDCWD, or a folder open as O_PATH: the folders above the file are not
// looked up again); a path too long for one call is opened folder by folder.
int OpenForReading(int folder, const std::string& path, std::size_t nameAt, struct statx& status);

// Bytes of a file beyond its first ones: file bytes [at, at + length) are those at `offset` of
// OpenedFile::start.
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
  common::UniqueFd fd;  // from OpenForReading, standing after the first bytes
  struct statx status {};
  // The file's first bytes [0, length), read through fd; at most kFirstReadBytes unless they
  // begin an ID3v2 tag, which they may then hold on into.
  // Shared: the frames the reader finds in a tag read here refer to these bytes in place.
  std::shared_ptr<std::uint8_t[]> start;
  std::size_t length = 0;
  // Where the bytes a frame filter needs (TagNeeds) were read: the end of the tag at the file's
  // start (0 where they were not). The pieces then hold the bytes after the first ones that the
  // walk asked for, ascending; the reader reads any others from fd if it asks for them after all.
  std::uint64_t tagEnd = 0;
  static constexpr std::size_t kMostPieces = 8;
  std::array<ReadPiece, kMostPieces> pieces{};
  std::size_t pieceCount = 0;
  // The file's tail, for the look for an ID3v1 tag (ReadId3v1Tag with the reader); empty when it
  // was not read.
  std::optional<FileTail> tail;
};

}  // namespace id3v2
