#pragma once
// Internal to id3v2/.
// The tag body buffer: a 64 KiB ring of four 16 KiB blocks between the file and the frame
// scanner. A tag of any size is read through it; ID3v2.3 tag-level unsynchronisation is undone in
// place, window by window, as bytes arrive.
//
// States of one load:
//   set-up   body below 64 KiB: whole body read, EndOfTag at once, the ring only drains.
//            body of 64 KiB or more: ring filled, EndOfTag false.
//   filling  a read that would leave fewer than two unread bytes refills the free room from the
//            file (never beyond TagEnd); the refill that reaches TagEnd sets EndOfTag.
//   draining EndOfTag: reads take the buffered bytes; a request beyond them is a short read.
// A request at the end of its stream for at least a block more than the ring holds, while no
// unsynchronisation is undone, takes the buffered bytes and reads the rest straight from the file;
// the ring is then empty and filling again.
//
// A body that an earlier read of the file brought into memory whole (a small tag with the file's
// first bytes, or a file read ahead) is not read again while no unsynchronisation is undone: the
// ring is then those bytes in place, set up as a body below 64 KiB is (draining at once), and a
// frame's data refers to them where they stay alive (a file read ahead) instead of copying them.
// So is a body whose frames were walked when the file was read ahead: bytes the walk passed over
// are read from the file only if asked for.

#include <cstdint>
#include <memory>

#include "id3v2/memory_stream.h"
#include "id3v2/source_file.h"

namespace id3v2 {

class Tid3v2tag;
class TFrameIndex;

class RingBuffer {
 public:
  static constexpr std::uint32_t kRingSize = 65536;
  static constexpr std::uint32_t kBlockSize = 16384;

  // The file must stand at the first body byte; TagSize, the header flags and MajorVersion of the
  // tag must be set. Reads the first bytes of the body (the set-up).
  RingBuffer(SourceFile& file, Tid3v2tag& tag, std::uint64_t seekOffset);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Appends the next `count` tag bytes to dest at its position. Throws ShortRead, leaving dest as
  // it was, when the ring and the rest of the tag in the file hold fewer bytes.
  std::uint32_t ReadFromRing(MemoryStream& dest, std::uint32_t count);

  // ReadFromRing into the Data of entry i (numbered from 1) of the frame index.
  std::uint32_t ReadFrameData(TFrameIndex& frames, std::uint32_t i, std::uint32_t count);

  // Takes the next `count` tag bytes like ReadFromRing and keeps none of them.
  void SkipFromRing(std::uint32_t count);

  // Copies the n tag bytes that lie `ahead` bytes after the next one to take, taking none: from the
  // ring, else from the file. False when they cannot be had (beyond the bytes buffered while
  // unsynchronisation is undone, or a failed read). For the tolerant reading's checks only.
  bool Peek(std::uint32_t ahead, std::uint8_t* dst, std::uint32_t n);

  // Tag bytes not yet consumed, as of the last read (it overstates what is left while dropped
  // unsynchronisation bytes are still in the file).
  std::uint32_t Remaining() const { return m_remaining; }
  void clearRemaining() { m_remaining = 0; }
  // Tag bytes taken so far, the 10-byte header included.
  std::uint32_t ConsumedBytes() const;
  void UpdateProgress();

  // Removal of unsynchronisation over ring indexes start..last (wrapping); returns bytes dropped.
  std::uint32_t RemoveTagUnsync(std::uint32_t start, std::uint32_t last);

  std::uint32_t ReadPos() const { return m_readPos; }
  std::uint32_t Buffered() const { return m_buffered; }
  bool EndOfTag() const { return m_endOfTag; }
  bool PendingFollower() const { return m_pendingFollower; }
  std::uint32_t refills() const { return m_refills; }

 private:
  void refill();
  // ReadFromRing's work; a null dest discards the bytes.
  std::uint32_t take(MemoryStream* dest, std::uint32_t count);
  std::uint32_t readPastRing(MemoryStream* dest, std::uint32_t count);
  std::uint64_t filePos() const { return m_file.position(); }
  // Tag bytes still in the file; a tag body never exceeds 28 bits.
  std::uint32_t leftInFile() const { return static_cast<std::uint32_t>(m_tagEnd - filePos()); }
  bool removesUnsync() const;

  SourceFile& m_file;
  Tid3v2tag& m_tag;
  std::uint64_t m_seekOffset;
  std::uint64_t m_tagEnd;
  // The four blocks as one allocation: ring index i lives in block i / 16384 at i % 16384. A body
  // below 64 KiB gets exactly its size, since it never wraps.
  std::unique_ptr<std::uint8_t[]> m_ring;
  // The body read in place (m_ring then unused): from the file's memory, m_readPos counting from
  // file offset m_bodyAt, and what keeps those bytes alive where a frame may refer to them (may
  // be null).
  bool m_inPlace = false;
  std::uint64_t m_bodyAt = 0;
  std::shared_ptr<const std::uint8_t[]> m_bodyKeeper;
  std::uint32_t m_readPos = 0;
  std::uint32_t m_fillPos = 0;
  std::uint32_t m_buffered = 0;
  std::uint32_t m_remaining = 0;
  bool m_endOfTag = false;
  bool m_pendingFollower = false;
  std::uint32_t m_refills = 0;
};

}  // namespace id3v2
