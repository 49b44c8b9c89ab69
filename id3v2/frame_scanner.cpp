#include "id3v2/frame_scanner.h"

#include <algorithm>
#include <string>

#include "id3v2/load_state.h"
#include "id3v2/tag.h"

namespace id3v2 {
namespace {

std::uint32_t bigEndian32(const MemoryStream& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

// Synchsafe: 7 bits per byte, most significant first (id3v2.4.0-structure 6.2). Each byte is
// taken whole, as 2.4 frame sizes written by some taggers carry bit 7.
std::uint32_t synchsafe32(const MemoryStream& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 21) + (std::uint32_t(b[at + 1]) << 14) +
         (std::uint32_t(b[at + 2]) << 7) + std::uint32_t(b[at + 3]);
}

enum class Version { V23, V24 };

constexpr std::uint32_t kExtHeaderKept = 4096;

class Scan {
 public:
  Scan(LoadState& state, LoadResult& result, Version version)
      : m_state(state), m_tag(state.CurrentTag), m_result(result), m_version(version) {}

  void run() {
    if (!headerSteps()) return;
    bool go = m_version == Version::V23 ? extendedHeaderV23() : extendedHeaderV24();
    if (!go) return;
    m_tag.Frames.ClearForReuse();
    frameLoop();
  }

 private:
  RingBuffer& ring() { return *m_state.Ring; }
  MemoryStream& scratch() { return m_state.ScratchBuffer; }

  // Reads n tag bytes into the cleared scratch buffer, or after what it holds when appending.
  void readScratch(std::uint32_t n, bool append = false) {
    if (!append) scratch().reset();
    ring().ReadFromRing(scratch(), n);
  }

  bool stop(Outcome o) {
    m_result.setOutcome(o);
    return false;
  }

  bool headerSteps() {
    const std::uint8_t flags = scratch()[5];
    m_tag.SetUnsynchronised(flags & 0x80);
    m_tag.SetExtendedHeader(flags & 0x40);
    m_tag.SetExperimental(flags & 0x20);
    if (m_version == Version::V24) {
      m_tag.SetFooterPresent(flags & 0x10);
      if (flags & 0x0F) m_result.addWarning(WarnHeaderFlags);
    } else if (flags & 0x1F) {
      // 2.3 defines no footer: 0x10 is an unknown bit and FooterPresent keeps its value.
      m_result.addWarning(WarnHeaderFlags);
    }
    m_tag.TagSize = synchsafe32(scratch(), 6);
    const std::uint64_t tagEnd = m_state.SeekOffset + 10u + m_tag.TagSize;
    if (m_state.SourceStream.size() < tagEnd) {
      return stop(Outcome::ErrTagTruncated);
    }
    m_state.Ring.emplace(m_state.SourceStream, m_tag, m_state.SeekOffset);
    return true;
  }

  // ID3v2.3 section 3.2: exactly 10 bytes, 4 more for a CRC only when the size says 10.
  bool extendedHeaderV23() {
    if (m_tag.ExtendedHeader() && ring().Remaining() > 10) {
      readScratch(10);
      const MemoryStream& b = scratch();
      m_tag.ExtHeaderSize = bigEndian32(b, 0);
      m_tag.SetCrcPresent(b[4] & 0x80);
      if ((b[4] & 0x7F) != 0 || b[5] != 0) m_result.addWarning(WarnExtFlags);
      m_tag.PaddingSize = bigEndian32(b, 6);
      if (m_tag.CrcPresent() && m_tag.ExtHeaderSize == 10) {
        readScratch(4, true);
        m_tag.TagCrc = bigEndian32(scratch(), 10);
      } else {
        m_tag.TagCrc = 0;
      }
      m_tag.Restrictions = 0;
    } else {
      m_tag.ExtHeaderSize = 0;
      m_tag.SetCrcPresent(false);
      m_tag.PaddingSize = 0;
      m_tag.TagCrc = 0;
      m_tag.Restrictions = 0;
    }
    m_tag.Modified = false;
    return true;
  }

  // ID3v2.4 structure 3.2: synchsafe size of the whole header, flag byte count, flags, then one
  // length-prefixed block per set flag in bit order.
  bool extendedHeaderV24() {
    if (m_tag.ExtendedHeader() && ring().Remaining() > 6) {
      readScratch(4);
      m_tag.ExtHeaderSize = synchsafe32(scratch(), 0);
      if (m_tag.ExtHeaderSize < 6) return stop(Outcome::ErrStructure);
      // Only the fields are kept: a flag byte count, 255 flag bytes and four blocks of at most
      // 256 bytes end well within kExtHeaderKept. The rest of a larger header is passed over.
      const std::uint32_t rest = m_tag.ExtHeaderSize - 4;
      const std::uint32_t kept = std::min(rest, kExtHeaderKept);
      readScratch(kept, true);
      ring().SkipFromRing(rest - kept);
      const MemoryStream& b = scratch();
      const std::uint8_t flagBytes = b[4];
      if (flagBytes < 1) return stop(Outcome::ErrStructure);
      const std::uint8_t flags = b[5];
      m_tag.PaddingSize = 0;
      m_tag.SetTagIsUpdate(flags & 0x40);
      m_tag.SetCrcPresent(flags & 0x20);
      m_tag.SetRestrictionsPresent(flags & 0x10);

      // Flag data that would run past the extended header is a damaged header like the others.
      std::size_t at = 5u + flagBytes;
      auto has = [&](std::size_t n) { return at + n <= b.size(); };
      auto skipBlock = [&]() {
        if (!has(1)) return false;
        at += 1u + b[at];
        return true;
      };
      if ((flags & 0x80) && !skipBlock()) return stop(Outcome::ErrStructure);
      if (m_tag.TagIsUpdate() && !skipBlock()) return stop(Outcome::ErrStructure);
      if (m_tag.CrcPresent()) {
        if (!has(1)) return stop(Outcome::ErrStructure);
        if (b[at] < 5) return stop(Outcome::ErrStructure);
        if (!has(6)) return stop(Outcome::ErrStructure);
        // 35-bit synchsafe value; the top bits fall off at 32.
        std::uint64_t crc = (std::uint64_t(b[at + 1]) << 28) | (std::uint64_t(b[at + 2]) << 21) |
                            (std::uint64_t(b[at + 3]) << 14) | (std::uint64_t(b[at + 4]) << 7) |
                            std::uint64_t(b[at + 5]);
        m_tag.TagCrc = static_cast<std::uint32_t>(crc);
        skipBlock();
      } else {
        m_tag.TagCrc = 0;
      }
      if (m_tag.RestrictionsPresent()) {
        if (!has(2)) return stop(Outcome::ErrStructure);
        m_tag.Restrictions = b[at + 1];
      } else {
        m_tag.Restrictions = 0;
      }
      if (flags & 0x8F) m_result.addWarning(WarnExtFlags);
      if (flagBytes > 1) m_result.addWarning(WarnExtFlags);
    } else {
      m_tag.ExtHeaderSize = 0;
      m_tag.SetTagIsUpdate(false);
      m_tag.SetCrcPresent(false);
      m_tag.SetRestrictionsPresent(false);
      m_tag.PaddingSize = 0;
      m_tag.TagCrc = 0;
      m_tag.Restrictions = 0;
    }
    m_tag.Modified = false;
    return true;
  }

  // One frame per turn:
  //   candidate -> padding          : measure it, stop
  //   candidate -> last tag bytes   : stop (ErrStructure unless padding is known)
  //   candidate -> refused id       : ErrFrameId
  //   size past the tag             : ErrStructure
  //   otherwise                     : extra header bytes, data, next turn
  void frameLoop() {
    TFrameIndex& frames = m_tag.Frames;
    const bool v23 = m_version == Version::V23;
    while (ring().Remaining() > 0) {
      readScratch(std::min<std::uint32_t>(10, ring().Remaining()));
      ring().UpdateProgress();
      const std::uint32_t candidate = static_cast<std::uint32_t>(scratch().size());
      if (IsPadding(scratch())) {
        if (ring().Remaining() > 0) {
          const std::uint32_t measured = candidate + ring().Remaining();
          ring().clearRemaining();
          if (v23 && m_tag.PaddingSize > 0) {
            if (measured != m_tag.PaddingSize) m_result.addWarning(WarnPadding);
          } else {
            m_tag.PaddingSize = measured;
          }
        } else {
          m_tag.PaddingSize = candidate;
        }
        scratch().reset();
      }
      if (ring().Remaining() == 0) {
        if (m_tag.PaddingSize == 0) m_result.setOutcome(Outcome::ErrStructure);
        return;
      }

      if (frames.Count() == kMaxFrames) {
        m_result.addWarning(WarnTagCut);
        return;
      }
      const std::string id(reinterpret_cast<const char*>(scratch().data()), 4);
      const std::uint32_t i = frames.AddFrame(id);
      if (i == 0) {
        m_result.setOutcome(Outcome::ErrFrameId);
        return;
      }
      const MemoryStream& h = scratch();
      std::uint32_t size = v23 ? bigEndian32(h, 4) : synchsafe32(h, 4);
      if (size > ring().Remaining()) {
        m_result.setOutcome(Outcome::ErrStructure);
        return;
      }
      if (v23 && std::uint64_t(ring().ConsumedBytes()) + size > 0x10000000u) {
        m_result.setOutcome(Outcome::ErrStructure);
        return;
      }
      frames.SetFrameOffset(i, ring().ConsumedBytes() - 10);

      std::uint8_t status = h[8];
      std::uint8_t format = h[9];
      if (v23) {
        // ID3v2.3 %abc00000 %ijk00000 into the 2.4 layout %0abc0000 %0h00kmnp.
        status = static_cast<std::uint8_t>(status >> 1);
        std::uint8_t converted = 0;
        // A 2.3 compressed frame always carries its decompressed size.
        if (format & 0x80) converted |= kFlagCompression | kFlagDataLength;
        if (format & 0x40) converted |= kFlagEncryption;
        if (format & 0x20) converted |= kFlagGrouping;
        format = converted;
      }
      frames.SetFlags(i, FlagByte::Status, status);
      frames.SetFlags(i, FlagByte::Format, format);
      frames.SetStoredFlags(i, FlagByte::Status, status);
      frames.SetStoredFlags(i, FlagByte::Format, format);

      if (!extraHeaderBytes(i, size)) {
        m_result.setOutcome(Outcome::ErrStructure);
        return;
      }
      frames.SetHeaderLength(i, ring().ConsumedBytes() - frames.GetFrameOffset(i));
      if (size > kMaxFrameData - m_dataHeld) {
        // Indexed, its data passed over: the frames after it are still read.
        m_result.addWarning(WarnTagCut);
        ring().SkipFromRing(size);
      } else {
        // Data the caller will not look at is passed over, but counts as held, so that what is
        // cut stays the same with or without a filter.
        const FrameFilter wanted = m_tag.FrameDataWanted;
        if (wanted == nullptr || wanted(frames.Item(i).FrameID)) {
          ring().ReadFrameData(frames, i, size);
        } else {
          ring().SkipFromRing(size);
        }
        m_dataHeld += size;
      }
    }
  }

  // Reads one extra header field of n bytes into the scratch buffer; false when the frame is too
  // small to hold it.
  bool takeField(std::uint32_t& size, std::uint32_t n) {
    if (size < n) return false;
    readScratch(n);
    size -= n;
    return true;
  }

  bool extraHeaderBytes(std::uint32_t i, std::uint32_t& size) {
    TFrameIndex& frames = m_tag.Frames;
    if (m_version == Version::V23) {
      if (frames.FrameCompressed(i)) {
        if (!takeField(size, 4)) return false;
        frames.SetDataLength(i, bigEndian32(scratch(), 0));
      }
      if (frames.FrameEncrypted(i)) {
        if (!takeField(size, 1)) return false;
        frames.SetEncryptionMethod(i, scratch()[0]);
      }
      if (frames.FrameGrouped(i)) {
        if (!takeField(size, 1)) return false;
        frames.SetGroupId(i, scratch()[0]);
      }
    } else {
      if (frames.FrameGrouped(i)) {
        if (!takeField(size, 1)) return false;
        frames.SetGroupId(i, scratch()[0]);
      }
      if (frames.FrameEncrypted(i)) {
        if (!takeField(size, 1)) return false;
        frames.SetEncryptionMethod(i, scratch()[0]);
      }
      if (frames.FrameHasDataLength(i)) {
        if (!takeField(size, 4)) return false;
        frames.SetDataLength(i, synchsafe32(scratch(), 0));
      }
    }
    return true;
  }

  LoadState& m_state;
  Tid3v2tag& m_tag;
  LoadResult& m_result;
  Version m_version;
  std::size_t m_dataHeld = 0;  // frame data taken into the index so far
};

}  // namespace

bool IsPadding(const MemoryStream& candidate) {
  const std::uint8_t* b = candidate.data();
  const std::size_t n = candidate.size();
  if (n >= 4 && b[0] == 0x4D && b[1] == 0x50 && b[2] == 0x33 && b[3] == 0x65) return true;
  return std::all_of(b, b + n, [](std::uint8_t c) { return c == 0; });
}

void ScanFramesV23(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V23).run();
}

void ScanFramesV24(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V24).run();
}

}  // namespace id3v2
