#include "id3v2/frame_scanner.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/number_text.h"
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
    const std::uint64_t fileSize = m_state.SourceStream.size();
    if (fileSize < tagEnd) {
      if (!m_tag.Tolerant) return stop(Outcome::ErrTagTruncated);
      // A partial download: the frames that lie wholly inside the file are read.
      m_tag.TagSize = static_cast<std::uint32_t>(fileSize - m_state.SeekOffset - 10u);
      m_cutShort = true;
      passOver("tag cut short by the end of the file at byte " + common::groupedDigits(fileSize));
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
    if (m_tag.ExtendedHeader() && ring().Remaining() > 6 && !frameInsteadOfExtendedHeader()) {
      if (m_tag.Tolerant && !extendedHeaderFitsV24()) return readPastDamagedExtendedHeader();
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
      // Flag data that would run past the extended header is a damaged header like the others.
      if (!extendedFieldsFit(b.data(), b.size())) return stop(Outcome::ErrStructure);
      const std::uint8_t flagBytes = b[4];
      const std::uint8_t flags = b[5];
      m_tag.PaddingSize = 0;
      m_tag.SetTagIsUpdate(flags & 0x40);
      m_tag.SetCrcPresent(flags & 0x20);
      m_tag.SetRestrictionsPresent(flags & 0x10);
      std::size_t at = 5u + flagBytes;
      if (flags & 0x80) at += 1u + b[at];
      if (m_tag.TagIsUpdate()) at += 1u + b[at];
      if (m_tag.CrcPresent()) {
        // 35-bit synchsafe value; the top bits fall off at 32.
        std::uint64_t crc = (std::uint64_t(b[at + 1]) << 28) | (std::uint64_t(b[at + 2]) << 21) |
                            (std::uint64_t(b[at + 3]) << 14) | (std::uint64_t(b[at + 4]) << 7) |
                            std::uint64_t(b[at + 5]);
        m_tag.TagCrc = static_cast<std::uint32_t>(crc);
        at += 1u + b[at];
      } else {
        m_tag.TagCrc = 0;
      }
      m_tag.Restrictions = m_tag.RestrictionsPresent() ? b[at + 1] : 0;
      if (flags & 0x8F) m_result.addWarning(WarnExtFlags);
      if (flagBytes > 1) m_result.addWarning(WarnExtFlags);
    } else {
      noExtendedHeaderFields();
    }
    m_tag.Modified = false;
    return true;
  }

  void noExtendedHeaderFields() {
    m_tag.ExtHeaderSize = 0;
    m_tag.SetTagIsUpdate(false);
    m_tag.SetCrcPresent(false);
    m_tag.SetRestrictionsPresent(false);
    m_tag.PaddingSize = 0;
    m_tag.TagCrc = 0;
    m_tag.Restrictions = 0;
  }

  // Whether the first n bytes b of an ID3v2.4 extended header (its size field first, n at least
  // 6) hold what its flags announce: a flag byte, each flag's block, a CRC block of 5 bytes.
  static bool extendedFieldsFit(const std::uint8_t* b, std::size_t n) {
    const std::uint8_t flagBytes = b[4];
    if (flagBytes < 1) return false;
    const std::uint8_t flags = b[5];
    std::size_t at = 5u + flagBytes;
    auto has = [&](std::size_t k) { return at + k <= n; };
    auto skipBlock = [&]() {
      if (!has(1)) return false;
      at += 1u + b[at];
      return true;
    };
    if ((flags & 0x80) && !skipBlock()) return false;
    if ((flags & 0x40) && !skipBlock()) return false;
    if (flags & 0x20) {
      if (!has(1) || b[at] < 5 || !has(6)) return false;
      skipBlock();
    }
    return !(flags & 0x10) || has(2);
  }

  // Where the fields of an extended header end as its flag bytes and blocks say, as far as the
  // first n bytes b show them (the size field first).
  static std::size_t extendedFieldsEnd(const std::uint8_t* b, std::size_t n) {
    if (n < 5) return n;
    std::size_t at = 5u + b[4];
    if (b[4] == 0 || n < 6) return std::min(at, n);
    for (const int flag : {0x80, 0x40, 0x20, 0x10}) {
      if (!(b[5] & flag)) continue;
      if (at >= n) break;
      at += 1u + b[at];
    }
    return at;
  }

  // The tolerant reading only: looks at the extended header before taking it. False when its size
  // runs past the tag or its fields are not what its flags say; true also when its bytes cannot be
  // looked at ahead (the strict reading then judges it).
  bool extendedHeaderFitsV24() {
    m_extHeader.assign(std::min<std::uint32_t>(ring().Remaining(), 4 + kExtHeaderKept), 0);
    if (!ring().Peek(0, m_extHeader.data(), static_cast<std::uint32_t>(m_extHeader.size()))) {
      m_extHeader.clear();
      return true;
    }
    const std::uint32_t size = Synchsafe32(m_extHeader.data());
    if (size < 6 || size > ring().Remaining()) return false;
    return extendedFieldsFit(m_extHeader.data(), std::min<std::size_t>(size, m_extHeader.size()));
  }

  // A damaged ID3v2.4 extended header (the tolerant reading): its fields are not kept, and the
  // frames are read from where it ends by its size, else from where its fields end by its flags,
  // whichever holds a frame header, the padding or the tag's end. Where neither does, no frame is
  // read. Either way the loss is named.
  bool readPastDamagedExtendedHeader() {
    noExtendedHeaderFields();
    m_tag.Modified = false;
    const std::uint32_t at = ring().ConsumedBytes();
    const std::string where = "extended header at byte " + common::groupedDigits(m_state.SeekOffset + at);
    const std::uint64_t bySize = std::uint64_t(at) + Synchsafe32(m_extHeader.data());
    const std::uint64_t byFlags = at + extendedFieldsEnd(m_extHeader.data(), m_extHeader.size());
    for (const std::uint64_t start : {bySize, byFlags}) {
      // Past the size field at least: the first frame cannot begin inside it.
      if (start < at + 4u || !landsWell(start)) continue;
      ring().SkipFromRing(static_cast<std::uint32_t>(start - at));
      passOver(where + " damaged, passed over");
      return true;
    }
    ring().clearRemaining();
    passOver(where + " damaged, the rest passed over");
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
    walker.setTolerant(m_tag.Tolerant);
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
        if (m_tag.PaddingSize == 0 && !(spot == FrameSpot::End && tolerate(walker))) {
          fault(Outcome::ErrStructure, h.offset);
        }
        return;
      }

      if (frames.Count() == kMaxFrames) {
        m_result.addWarning(WarnTagCut);
        return;
      }
      if (spot == FrameSpot::BadId) {
        if (tolerate(walker)) continue;
        fault(Outcome::ErrFrameId, h.offset);
        return;
      }
      if (spot == FrameSpot::OlderId) {
        // An ID3v2.2 frame the catalogue does not show: passed over, nothing lost.
        if (walker.fields(h) == FrameSpot::Frame) {
          ring().SkipFromRing(h.size);
          continue;
        }
        fault(Outcome::ErrStructure, h.offset);
        return;
      }
      const std::uint32_t i = frames.AddFrame(std::string(h.idView()));
      const FrameHeader stored = h;
      spot = walker.fields(h);
      if (spot == FrameSpot::BadSize) {
        if (m_tag.Tolerant) frames.DropLast();
        if (tolerate(walker)) continue;
        fault(Outcome::ErrStructure, h.offset);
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
        if (m_tag.Tolerant && passOverDamaged(stored)) {
          frames.DropLast();
          continue;
        }
        fault(Outcome::ErrStructure, h.offset);
        return;
      }
      frames.SetHeaderLength(i, ring().ConsumedBytes() - h.offset);
      const std::uint32_t size = h.size;
      m_last = {i, h.offset, stored.size, stored.plainSize, false};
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
          m_last.kept = true;
        } else {
          ring().SkipFromRing(size);
        }
        m_dataHeld += size;
      }
    }
  }

  // The tolerant reading (Tid3v2tag::Tolerant) only: the checks below run where the strict
  // reading fails, never on a well-formed tag.

  // A fault of the frame list: the strict reading's outcome; the tolerant reading keeps the frames
  // read so far and names what it lost.
  void fault(Outcome o, std::uint32_t at) {
    if (!m_tag.Tolerant) {
      m_result.setOutcome(o);
    } else if (!m_cutShort) {
      // (A tag cut short ends in a frame cut short: that loss is named already.)
      passOver("frame list damaged at byte " + common::groupedDigits(m_state.SeekOffset + at) +
               ", the rest passed over");
    }
  }

  void passOver(std::string what) { m_tag.PassedOver.push_back(std::move(what)); }

  // Whether a frame header, the padding or the tag's end stands at tag byte `at` (not yet taken).
  bool landsWell(std::uint64_t at) {
    const std::uint64_t end = 10u + std::uint64_t(m_tag.TagSize);
    const std::uint64_t taken = ring().ConsumedBytes();
    if (at == end) return true;
    if (at > end || at < taken) return false;
    std::uint8_t b[10];
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(10, end - at));
    if (!ring().Peek(static_cast<std::uint32_t>(at - taken), b, n)) return false;
    return IsPadding(b, n) || (n == 10 && FrameIdAt(b));
  }

  // The strict walk found no frame where the last frame's size said (ID3v2.4): when that size,
  // read as a plain 32-bit number instead of a synchsafe one (iTunes writes them so), ends on a
  // frame header, the padding or the tag's end, the last frame gets its plain size, and so does
  // every frame from here on. The walk then goes on after it.
  bool tolerate(FrameWalker& walker) {
    if (!m_tag.Tolerant || m_version != Version::V24 || walker.plainSizes() || m_last.index == 0 ||
        m_last.plainSize == m_last.size) {
      return false;
    }
    const std::uint64_t plainEnd = std::uint64_t(m_last.offset) + 10u + m_last.plainSize;
    const std::uint32_t taken = ring().ConsumedBytes();
    if (plainEnd <= taken || !landsWell(plainEnd)) return false;
    // The bytes between the synchsafe end and the plain one belong to the last frame: the
    // candidate header taken from them, then the rest.
    const auto more = static_cast<std::uint32_t>(plainEnd - taken);
    const std::uint32_t candidate = walker.candidateLength();
    TFrameIndex& frames = m_tag.Frames;
    const std::uint32_t grown = m_last.plainSize - m_last.size;
    if (m_last.kept && grown <= kMaxFrameData - m_dataHeld) {
      MemoryStream& data = frames.GetData(m_last.index);
      data.seek(data.size());
      data.write(scratch().data(), candidate);
      ring().ReadFromRing(data, more);
      m_dataHeld += grown;
    } else {
      if (m_last.kept) frames.GetData(m_last.index).clear();
      ring().SkipFromRing(more);
    }
    walker.usePlainSizes();
    return true;
  }

  // A frame whose extra fields cannot be what its flags say: passed over when its size ends on a
  // frame header, the padding or the tag's end.
  bool passOverDamaged(const FrameHeader& frame) {
    const std::uint64_t end = std::uint64_t(frame.offset) + 10u + frame.size;
    if (!landsWell(end)) return false;
    ring().SkipFromRing(static_cast<std::uint32_t>(end - ring().ConsumedBytes()));
    passOver("frame " + std::string(frame.idView()) + " at byte " +
             common::groupedDigits(m_state.SeekOffset + frame.offset) + " damaged, passed over");
    return true;
  }

  // An ID3v2.4 extended-header flag with the first frame right after the tag header (the
  // "extended header size" would be a frame id): the frames are read from there.
  bool frameInsteadOfExtendedHeader() {
    std::uint8_t b[4];
    return m_tag.Tolerant && m_version == Version::V24 && ring().Peek(0, b, 4) && FrameIdAt(b) &&
           Synchsafe32(b) > ring().Remaining();
  }

  // The last frame indexed: where it stands, its size as read and as a plain number, and whether
  // its data was read.
  struct LastFrame {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t plainSize = 0;
    bool kept = false;
  };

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
  LastFrame m_last;
  bool m_cutShort = false;
  std::vector<std::uint8_t> m_extHeader;  // a damaged extended header's first bytes, looked at ahead
};

}  // namespace

void ScanFramesV23(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V23).run();
}

void ScanFramesV24(LoadState& state, LoadResult& result) {
  Scan(state, result, Version::V24).run();
}

}  // namespace id3v2
