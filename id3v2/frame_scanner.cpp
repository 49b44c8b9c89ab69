#include "id3v2/frame_scanner.h"

#include <algorithm>
#include <string>

#include "id3v2/frame_walk.h"
#include "id3v2/load_state.h"
#include "id3v2/tag_format.h"
#include "id3v2/tag.h"

namespace id3v2 {
namespace {

std::uint32_t bigEndian32(const MemoryStream& b, std::size_t at) { return BigEndian32(b.data() + at); }
std::uint32_t synchsafe32(const MemoryStream& b, std::size_t at) { return Synchsafe32(b.data() + at); }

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

  // One frame per turn (the rules of what stands there are FrameWalker's):
  //   padding                       : measure it, stop
  //   the last tag bytes            : stop (ErrStructure unless padding is known)
  //   a refused id                  : ErrFrameId
  //   a size past the tag           : ErrStructure
  //   otherwise                     : extra header fields, data, next turn
  void frameLoop() {
    TFrameIndex& frames = m_tag.Frames;
    const bool v23 = m_version == Version::V23;
    RingBytes bytes(*this);
    FrameWalker walker(bytes, v23 ? 3 : 4);
    FrameHeader h;
    while (ring().Remaining() > 0) {
      FrameSpot spot = walker.header(h);
      ring().UpdateProgress();
      if (spot == FrameSpot::Padding) {
        const std::uint32_t candidate = walker.candidateLength();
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
      if (spot == FrameSpot::BadId) {
        m_result.setOutcome(Outcome::ErrFrameId);
        return;
      }
      const std::uint32_t i = frames.AddFrame(std::string(h.idView()));
      spot = walker.fields(h);
      if (spot == FrameSpot::BadSize) {
        m_result.setOutcome(Outcome::ErrStructure);
        return;
      }
      frames.SetFrameOffset(i, h.offset);
      frames.SetFlags(i, FlagByte::Status, h.status);
      frames.SetFlags(i, FlagByte::Format, h.format);
      frames.SetStoredFlags(i, FlagByte::Status, h.status);
      frames.SetStoredFlags(i, FlagByte::Format, h.format);
      frames.SetDataLength(i, h.dataLength);
      frames.SetEncryptionMethod(i, h.encryptionMethod);
      frames.SetGroupId(i, h.groupId);
      if (spot != FrameSpot::Frame) {
        m_result.setOutcome(Outcome::ErrStructure);
        return;
      }
      frames.SetHeaderLength(i, ring().ConsumedBytes() - h.offset);
      const std::uint32_t size = h.size;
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

  // The walk's bytes from the ring, through the scratch buffer.
  class RingBytes : public TagBytes {
   public:
    explicit RingBytes(Scan& scan) : m_scan(scan) {}
    std::uint32_t remaining() const override { return m_scan.ring().Remaining(); }
    std::uint32_t taken() const override { return m_scan.ring().ConsumedBytes(); }
    const std::uint8_t* take(std::uint32_t n) override {
      m_scan.readScratch(n);
      return m_scan.scratch().data();
    }

   private:
    Scan& m_scan;
  };

  LoadState& m_state;
  Tid3v2tag& m_tag;
  LoadResult& m_result;
  Version m_version;
  std::size_t m_dataHeld = 0;  // frame data taken into the index so far
};

}  // namespace

void ScanFramesV23(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V23).run();
}

void ScanFramesV24(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V24).run();
}

}  // namespace id3v2
