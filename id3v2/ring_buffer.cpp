#include "id3v2/ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "id3v2/tag.h"

namespace id3v2 {
namespace {

constexpr std::uint32_t kMask = RingBuffer::kRingSize - 1;

}  // namespace

RingBuffer::RingBuffer(SourceFile& file, Tid3v2tag& tag, std::uint64_t seekOffset)
    : m_file(file), m_tag(tag), m_seekOffset(seekOffset), m_tagEnd(seekOffset + 10u + tag.TagSize) {
  const std::uint32_t size = tag.TagSize;
  const std::uint64_t bodyAt = m_file.position();
  if (size > 0 && !removesUnsync() &&
      (m_file.inMemory() >= size || m_file.walkedBody(bodyAt, bodyAt + size))) {
    m_inPlace = true;
    m_bodyAt = bodyAt;
    m_bodyKeeper = m_file.memoryKeeper();
    m_file.passOver(size);
    m_buffered = size;
    m_remaining = size;
    m_endOfTag = true;
    m_fillPos = size;
    UpdateProgress();
    return;
  }
  if (size < kRingSize) {
    if (size > 0) {
      m_ring = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      m_file.read(m_ring.get(), size);
    }
    m_buffered = size;
    m_remaining = size;
    m_endOfTag = true;
  } else {
    m_ring = std::make_unique_for_overwrite<std::uint8_t[]>(kRingSize);
    m_file.read(m_ring.get(), kRingSize);
    m_buffered = kRingSize;
    m_remaining = leftInFile() + kRingSize;
  }
  m_readPos = 0;
  // Remaining stays as set: the first read brings it up to date.
  if (removesUnsync() && m_buffered >= 2) m_buffered -= RemoveTagUnsync(0, m_buffered - 1);
  m_fillPos = m_buffered;
  UpdateProgress();
}

// 2.3 only: a 2.4 frame carries its own unsync flag and is restored when its text is fetched.
bool RingBuffer::removesUnsync() const { return m_tag.MajorVersion == 3 && m_tag.Unsynchronised(); }

std::uint32_t RingBuffer::ConsumedBytes() const {
  return static_cast<std::uint32_t>(filePos() - m_seekOffset - m_buffered);
}

void RingBuffer::UpdateProgress() {
  double share = double(filePos() - m_seekOffset) / (double(m_tag.TagSize) + 10.0) * 100.0;
  m_tag.Progress = static_cast<std::uint8_t>(static_cast<std::uint64_t>(share));
}

std::uint32_t RingBuffer::ReadFromRing(MemoryStream& dest, std::uint32_t count) {
  return take(&dest, count);
}

void RingBuffer::SkipFromRing(std::uint32_t count) { take(nullptr, count); }

std::uint32_t RingBuffer::take(MemoryStream* dest, std::uint32_t count) {
  // A request beyond what the ring holds plus what is left of the tag in the file is a short
  // read, even where the ring still holds older bytes. Checked up front, so a damaged size never
  // makes us allocate more than the file can give.
  std::uint64_t inFile = m_endOfTag ? 0 : leftInFile();
  std::uint64_t fileLeft =
      m_file.size() > m_file.position() ? m_file.size() - m_file.position() : 0;
  if (count > std::uint64_t(m_buffered) + std::min(inFile, fileLeft)) throw ShortRead();
  if (m_inPlace) {
    // The body in place: no block boundaries, nothing to refill. Bytes a walk read ahead passed
    // over are read from the file now.
    if (dest) {
      const std::size_t oldSize = dest->size();
      const std::size_t oldPos = dest->position();
      std::uint8_t* out = dest->extendAt(count);
      try {
        m_file.copyAt(m_bodyAt + m_readPos, out, count);
      } catch (...) {
        dest->setSize(oldSize);
        dest->seek(oldPos);
        throw;
      }
    }
    m_readPos += count;
    m_buffered -= count;
    m_remaining = m_buffered;
    return count;
  }
  const std::size_t oldSize = dest ? dest->size() : 0;
  const std::size_t oldPos = dest ? dest->position() : 0;
  if (!m_endOfTag && !removesUnsync() && oldPos == oldSize && count >= m_buffered + kBlockSize) {
    return readPastRing(dest, count);
  }

  // Bytes for the end of dest (a new frame's data, the scratch buffer) are appended straight from
  // the ring; only an overwrite inside dest goes through room made first.
  const bool atEnd = oldPos == oldSize;
  std::uint8_t* out = nullptr;
  if (dest && atEnd) {
    // Exactly the frame's size for a fresh stream; a stream read into piece by piece grows
    // geometrically, so many small reads stay linear overall.
    const std::size_t needed = oldSize + count;
    if (needed > dest->capacity()) dest->reserve(std::max(needed, 2 * dest->capacity()));
  } else if (dest) {
    out = dest->extendAt(count);
  }
  const std::uint32_t requested = count;
  try {
    while (count > 0) {
      const std::uint32_t place = m_readPos % kBlockSize;
      const std::uint32_t piece = std::min(count, kBlockSize - place);
      if (!m_endOfTag && m_buffered < piece + 2) refill();
      if (piece > m_buffered) throw ShortRead();
      if (out) {
        std::memcpy(out, m_ring.get() + m_readPos, piece);
        out += piece;
      } else if (dest) {
        dest->append(m_ring.get() + m_readPos, piece);
      }
      count -= piece;
      m_buffered -= piece;
      m_readPos = (m_readPos + piece) & kMask;
    }
  } catch (...) {
    if (dest) {
      dest->setSize(oldSize);
      dest->seek(oldPos);
    }
    m_remaining = leftInFile() + m_buffered;
    throw;
  }
  m_remaining = leftInFile() + m_buffered;
  return requested;
}

// A request far larger than the ring holds (a picture): the buffered bytes are copied and the rest
// comes from the file straight into dest, in one read instead of a refill and a copy per block;
// bytes to be passed over are passed over with a seek. Never while tag-level unsynchronisation is
// undone: those bytes must pass through the ring. The ring is empty afterwards, and the next read
// refills it from where the file stands.
std::uint32_t RingBuffer::readPastRing(MemoryStream* dest, std::uint32_t count) {
  if (dest) {
    const std::size_t oldSize = dest->size();
    std::uint8_t* out = dest->extendAt(count);
    const std::uint32_t first = std::min(m_buffered, kRingSize - m_readPos);
    std::memcpy(out, m_ring.get() + m_readPos, first);
    std::memcpy(out + first, m_ring.get(), m_buffered - first);
    try {
      m_file.read(out + m_buffered, count - m_buffered);
    } catch (...) {
      dest->setSize(oldSize);
      dest->seek(oldSize);
      m_remaining = leftInFile() + m_buffered;
      throw;
    }
  } else {
    m_file.seek(m_file.position() + (count - m_buffered));
  }
  m_readPos = (m_readPos + m_buffered) & kMask;
  m_fillPos = m_readPos;
  m_buffered = 0;
  if (filePos() == m_tagEnd) m_endOfTag = true;
  UpdateProgress();
  m_remaining = leftInFile();
  return count;
}

bool RingBuffer::Peek(std::uint32_t ahead, std::uint8_t* dst, std::uint32_t n) {
  if (std::uint64_t(ahead) + n <= m_buffered && !m_inPlace) {
    for (std::uint32_t k = 0; k < n; ++k) dst[k] = m_ring[(m_readPos + ahead + k) & kMask];
    return true;
  }
  if (removesUnsync()) return false;
  // Without unsynchronisation undone, tag bytes are file bytes one for one.
  const std::uint64_t at = m_inPlace ? m_bodyAt + m_readPos + ahead : filePos() - m_buffered + ahead;
  if (at + n > m_tagEnd) return false;
  try {
    m_file.copyAt(at, dst, n);
  } catch (const ShortRead&) {
    return false;
  } catch (const InOutError&) {
    return false;
  }
  return true;
}

std::uint32_t RingBuffer::ReadFrameData(TFrameIndex& frames, std::uint32_t i, std::uint32_t count) {
  MemoryStream& data = frames.GetData(i);
  const std::uint8_t* bytes = m_bodyKeeper && count > 0 && count <= m_buffered &&
                                      data.size() == 0 && data.position() == 0
                                  ? m_file.bytesAt(m_bodyAt + m_readPos, count)
                                  : nullptr;
  if (bytes != nullptr) {
    // The frame refers to its bytes where the file's read left them.
    data.share(std::shared_ptr<const std::uint8_t>(m_bodyKeeper, bytes), count);
    m_readPos += count;
    m_buffered -= count;
    m_remaining = m_buffered;
    return count;
  }
  return ReadFromRing(data, count);
}

// Keeps two unread bytes back until the whole tag has come in: the last buffered byte can't be
// judged for unsynchronisation before its follower arrives, and its predecessor is its context.
void RingBuffer::refill() {
  ++m_refills;
  const std::uint32_t old = m_buffered;
  std::uint32_t space = std::min(kRingSize - m_buffered, leftInFile());
  const bool newBytes = space > 0;
  if (space > 0) {
    // The free room in one call: up to the end of the ring, then from its start.
    if (m_fillPos == kRingSize) m_fillPos = 0;
    const std::uint32_t tail = std::min(space, kRingSize - m_fillPos);
    m_file.read(m_ring.get() + m_fillPos, tail, m_ring.get(), space - tail);
    m_fillPos = (m_fillPos + space) & kMask;
    // Equal positions mean a full ring.
    m_buffered =
        m_readPos < m_fillPos ? m_fillPos - m_readPos : kRingSize - (m_readPos - m_fillPos);
    UpdateProgress();
  }
  if (filePos() == m_tagEnd) m_endOfTag = true;
  if (removesUnsync() && newBytes) {
    // The old last byte had no follower until now and is judged with its predecessor as context,
    // unless it followed a dropped 0x00 (then only the new bytes are judged).
    const std::uint32_t oldEnd = (m_readPos + old) & kMask;
    const std::uint32_t start = (oldEnd - (m_pendingFollower ? 1u : 2u)) & kMask;
    const std::uint32_t last = (m_fillPos == 0 ? kRingSize : m_fillPos) - 1;
    m_buffered -= RemoveTagUnsync(start, last);
    m_fillPos = (m_readPos + m_buffered) & kMask;
  }
}

// ID3v2.3 section 5: a 0x00 is dropped when it follows 0xFF and precedes 0x00 or a byte of 0xE0 or
// more, judged on the bytes as stored. The byte at `start` is context only, the byte at `last` is
// only a follower; both stay.
std::uint32_t RingBuffer::RemoveTagUnsync(std::uint32_t start, std::uint32_t last) {
  std::uint8_t* ring = m_ring.get();
  m_pendingFollower = false;
  std::uint32_t dropped = 0;
  std::uint8_t prev = ring[start];
  std::uint32_t src = (start + 1) & kMask;
  std::uint32_t tgt = src;
  bool lastMoved = false;
  while (src != last) {
    const std::uint8_t b = ring[src];
    const std::uint32_t next = (src + 1) & kMask;
    if (b == 0x00 && prev == 0xFF) {
      const std::uint8_t follower = ring[next];
      if (follower == 0x00 || follower >= 0xE0) {
        ++dropped;
        // The follower takes the dropped byte's place and is not judged itself.
        ring[tgt] = follower;
        tgt = (tgt + 1) & kMask;
        prev = follower;
        if (next == last) {
          m_pendingFollower = true;
          lastMoved = true;
          break;
        }
        src = (next + 1) & kMask;
        continue;
      }
    }
    ring[tgt] = b;
    tgt = (tgt + 1) & kMask;
    prev = b;
    src = next;
  }
  if (!lastMoved) ring[tgt] = ring[last];
  return dropped;
}

}  // namespace id3v2
