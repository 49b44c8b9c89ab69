// Ogg (RFC 3533): pages, each "OggS", version 0, a type byte, a 64-bit granule position, the
// stream's serial number, a sequence number, a CRC and a segment table whose lacing values (255:
// the packet goes on) cut the page's body into packets. The first logical stream is read: its
// header packets (Vorbis I: identification, comments, setup; Opus, RFC 7845: OpusHead, OpusTags;
// FLAC in Ogg: the mapping's header, then one metadata block per packet), then its last page's
// granule position for the length. The comment packet is streamed through the Vorbis comment
// reader page by page; what it passes over (a cover) is skipped without being read.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "audio/readers.h"
#include "audio/vorbis_comment.h"

namespace audio {

namespace {

constexpr std::size_t kPageHeader = 27;
// Header pages walked at most before the audio: a comment packet with a cover of tens of
// megabytes fits many times over.
constexpr int kMaxHeaderPages = 1 << 16;
// Header bytes read at most: a comment packet larger than this is no tag.
constexpr std::uint64_t kMaxHeaderBytes = 256u << 20;
// The end of the file is searched back this far, in windows of kTailWindow, for the stream's last
// page: a page is at most 65,307 bytes, so only junk appended to the file needs more than one.
constexpr std::size_t kTailWindow = 64u << 10;
constexpr std::size_t kFirstTailWindow = 16u << 10;
constexpr std::uint64_t kMaxTailSearch = 1u << 20;
// The comment packet is fed to its reader in parts of this size.
constexpr std::size_t kFeedBytes = 64u << 10;
// The first bytes of a header packet kept: all that is parsed of an identification header.
constexpr std::size_t kKeptPacketStart = 64;

struct Page {
  std::uint64_t at = 0;
  std::uint8_t type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::array<std::uint8_t, 255> lacing{};
  std::size_t segments = 0;
  std::uint64_t bodyAt = 0;
  std::uint64_t bodySize = 0;
  std::uint64_t end() const { return bodyAt + bodySize; }
};

std::uint32_t le32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
         (std::uint32_t(b[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* b) {
  return std::uint64_t(le32(b)) | (std::uint64_t(le32(b + 4)) << 32);
}

// The page header at `at`; nothing when none is there (no capture pattern, another version, a
// segment table cut by the file's end).
std::optional<Page> readPage(ByteSource& source, std::uint64_t at) {
  const std::span<const std::uint8_t> b = source.bytes(at, kPageHeader + 255);
  if (b.size() < kPageHeader || std::memcmp(b.data(), "OggS", 4) != 0 || b[4] != 0) {
    return std::nullopt;
  }
  Page p;
  p.at = at;
  p.type = b[5];
  p.granule = le64(b.data() + 6);
  p.serial = le32(b.data() + 14);
  p.segments = b[26];
  if (b.size() < kPageHeader + p.segments) return std::nullopt;
  std::copy_n(b.data() + kPageHeader, p.segments, p.lacing.begin());
  p.bodyAt = at + kPageHeader + p.segments;
  for (std::size_t k = 0; k < p.segments; ++k) p.bodySize += p.lacing[k];
  return p;
}

enum class StreamKind { Unknown, Vorbis, Opus, Flac };

// The walk through the first stream's header packets. Packet 0 names the codec and how many
// header packets follow; of each later one the first bytes (its magic) tell whether its rest is
// a comment block, which then goes to the comment reader as it comes.
class HeaderWalk {
 public:
  HeaderWalk(ByteSource& source, AudioFile& file) : m_source(source), m_file(file) {}

  // The bytes [at, at + n) of the current packet; `ends`: the packet ends with them.
  void packetBytes(std::uint64_t at, std::uint64_t n, bool ends) {
    if (m_packet == 0 || m_startHave < magicLength()) {
      const std::size_t want = std::min<std::uint64_t>(
          n, (m_packet == 0 ? kKeptPacketStart : magicLength()) - m_startHave);
      const std::span<const std::uint8_t> b = m_source.bytes(at, want);
      std::copy(b.begin(), b.end(), m_start.begin() + m_startHave);
      m_startHave += b.size();
      at += want;
      n -= want;
      if (m_packet > 0 && m_startHave == magicLength()) startCommentsIfAny(at);
    }
    if (m_comments) feedComments(at, n);
    m_packetSize += n;
    if (ends) endPacket();
  }

  bool done() const { return m_packet >= m_headerPackets || m_stopped; }
  void stop() {
    if (m_comments) m_comments->finish(m_file.faults);
    m_comments.reset();
    m_stopped = true;
  }
  StreamKind kind() const { return m_kind; }
  std::uint32_t preSkip() const { return m_preSkip; }

 private:
  std::size_t magicLength() const {
    switch (m_kind) {
      case StreamKind::Vorbis:
        return 7;  // 3, "vorbis"
      case StreamKind::Opus:
        return 8;  // "OpusTags"
      case StreamKind::Flac:
        return 4;  // a metadata block header
      case StreamKind::Unknown:
        return 0;
    }
    return 0;
  }

  void startCommentsIfAny(std::uint64_t at) {
    const std::uint8_t* m = m_start.data();
    bool comments = false;
    if (m_kind == StreamKind::Vorbis) {
      comments = m_packet == 1 && std::memcmp(m, "\x03vorbis", 7) == 0;
    } else if (m_kind == StreamKind::Opus) {
      comments = m_packet == 1 && std::memcmp(m, "OpusTags", 8) == 0;
    } else if (m_kind == StreamKind::Flac) {
      if ((m[0] & 0x7F) == 6) m_file.tags.hasCover = true;
      comments = (m[0] & 0x7F) == 4;
    }
    if (m_packet == 1 && !comments && m_kind != StreamKind::Flac) {
      m_file.faults.emplace_back("Ogg: no comment header");
    }
    if (comments && !m_commentsSeen) {
      m_commentsSeen = true;
      m_comments.emplace(m_file.tags, m_source.size() - std::min(m_source.size(), at), "Ogg");
    }
  }

  void feedComments(std::uint64_t at, std::uint64_t n) {
    while (n > 0 && !m_comments->done()) {
      if (const std::uint64_t skip = std::min(m_comments->skippable(), n)) {
        m_comments->skip(skip);
        at += skip;
        n -= skip;
        continue;
      }
      const std::span<const std::uint8_t> b =
          m_source.bytes(at, std::size_t(std::min<std::uint64_t>(n, kFeedBytes)));
      if (b.empty()) return;
      m_comments->feed(b);
      at += b.size();
      n -= b.size();
    }
  }

  void endPacket() {
    if (m_packet == 0) {
      identify();
    } else if (m_comments) {
      m_comments->finish(m_file.faults);
      m_comments.reset();
    }
    ++m_packet;
    m_startHave = 0;
    m_packetSize = 0;
  }

  // The identification header: Vorbis I 4.2.2, RFC 7845 5.1, the FLAC-in-Ogg mapping.
  void identify() {
    const std::uint8_t* b = m_start.data();
    const std::size_t n = m_startHave;
    AudioFacts& facts = m_file.facts;
    if (n >= 30 && std::memcmp(b, "\x01vorbis", 7) == 0) {
      m_kind = StreamKind::Vorbis;
      facts.codec = Codec::Vorbis;
      facts.channels = b[11];
      facts.sampleRate = le32(b + 12);
      m_headerPackets = 3;
    } else if (n >= 19 && std::memcmp(b, "OpusHead", 8) == 0) {
      m_kind = StreamKind::Opus;
      facts.codec = Codec::Opus;
      facts.channels = b[9];
      m_preSkip = std::uint32_t(b[10]) | (std::uint32_t(b[11]) << 8);
      facts.sampleRate = 48000;  // Opus always decodes at 48 kHz; b[12..15] is only the input's
      m_headerPackets = 2;
    } else if (n >= 51 &&
               std::memcmp(b,
                           "\x7F"
                           "FLAC",
                           5) == 0 &&
               std::memcmp(b + 9, "fLaC", 4) == 0) {
      m_kind = StreamKind::Flac;
      facts.codec = Codec::Flac;
      const std::uint8_t* p = b + 13 + 4 + 10;  // the STREAMINFO block's rate field
      facts.sampleRate = (std::uint32_t(p[0]) << 12) | (std::uint32_t(p[1]) << 4) | (p[2] >> 4);
      facts.channels = ((p[2] >> 1) & 7) + 1;
      facts.bitsPerSample = (((p[2] & 1) << 4) | (p[3] >> 4)) + 1;
      // The count of header packets after this one; 0: not known, the first audio packet ends
      // them (here: the comment block, which FLAC puts first, is all that is looked for).
      const std::uint32_t count = (std::uint32_t(b[7]) << 8) | b[8];
      m_headerPackets = 1 + (count == 0 ? 1 : count);
    } else {
      m_file.faults.emplace_back("Ogg: a stream of a codec not read");
      m_stopped = true;
    }
  }

  ByteSource& m_source;
  AudioFile& m_file;
  StreamKind m_kind = StreamKind::Unknown;
  std::uint32_t m_headerPackets = 1;
  std::uint32_t m_packet = 0;
  std::array<std::uint8_t, kKeptPacketStart> m_start{};
  std::size_t m_startHave = 0;
  std::uint64_t m_packetSize = 0;
  std::optional<VorbisCommentReader> m_comments;
  bool m_commentsSeen = false;
  bool m_stopped = false;
  std::uint32_t m_preSkip = 0;
};

// The granule position of the last complete page of `serial` that has one, searched back from
// the file's end.
std::optional<std::uint64_t> lastGranule(ByteSource& source, std::uint32_t serial,
                                         std::uint64_t notBefore, AudioFile& file) {
  const std::uint64_t size = source.size();
  std::vector<std::uint8_t> window;
  std::uint64_t end = size;
  bool cutNamed = false;
  // A stream's last page is rarely larger than a few KiB: the first window is small, so that
  // the common file costs one small read at its end.
  std::size_t windowSize = kFirstTailWindow;
  for (; end > notBefore && size - end < kMaxTailSearch; windowSize = kTailWindow) {
    const std::uint64_t start = std::max(notBefore, end - std::min<std::uint64_t>(end, windowSize));
    const std::span<const std::uint8_t> b = source.bytes(start, std::size_t(end - start));
    window.assign(b.begin(), b.end());
    for (std::size_t k = window.size(); k-- > 0;) {
      if (k + 4 > window.size() || std::memcmp(window.data() + k, "OggS", 4) != 0) continue;
      const std::optional<Page> p = readPage(source, start + k);
      if (!p || p->serial != serial) continue;
      if (p->end() > size) {
        if (!cutNamed) file.faults.emplace_back("Ogg: last page cut short");
        cutNamed = true;
        continue;
      }
      if (p->granule == ~std::uint64_t(0)) continue;  // no packet ends on this page
      return p->granule;
    }
    if (start == notBefore) break;
    end = start + 3;  // a capture pattern across the windows' border is seen in the next
  }
  return std::nullopt;
}

}  // namespace

void ReadOgg(ByteSource& source, AudioFile& file) {
  file.container = Container::Ogg;
  const std::uint64_t size = source.size();
  const std::optional<Page> first = readPage(source, 0);
  if (!first) {
    file.faults.emplace_back("Ogg: first page damaged");
    return;
  }
  const std::uint32_t serial = first->serial;
  HeaderWalk walk(source, file);
  std::uint64_t at = 0;
  std::optional<std::uint64_t> headerEnd;
  for (int pages = 0; !walk.done(); ++pages) {
    if (pages == kMaxHeaderPages || at > kMaxHeaderBytes) {
      file.faults.emplace_back("Ogg: header packets beyond the cap");
      walk.stop();
      break;
    }
    const std::optional<Page> p = readPage(source, at);
    if (!p) {
      file.faults.emplace_back(at >= size ? "Ogg: header pages cut short"
                                          : "Ogg: page damaged at byte " + std::to_string(at));
      walk.stop();
      break;
    }
    if (p->serial == serial) {
      std::uint64_t bodyAt = p->bodyAt;
      std::size_t k = 0;
      while (k < p->segments && !walk.done()) {
        std::uint64_t run = 0;
        bool ends = false;
        for (; k < p->segments; ++k) {
          run += p->lacing[k];
          if (p->lacing[k] < 255) {
            ends = true;
            ++k;
            break;
          }
        }
        const std::uint64_t available = std::min(run, size - std::min(size, bodyAt));
        walk.packetBytes(bodyAt, available, ends && available == run);
        bodyAt += run;
      }
      if (p->end() > size) {
        file.faults.emplace_back("Ogg: header pages cut short");
        walk.stop();
        break;
      }
      if (walk.done()) headerEnd = p->end();
    }
    at = p->end();
  }
  // Where the walk stopped: the granule positions before it are the headers' (0), no length.
  const std::uint64_t walked = headerEnd.value_or(at);
  if (walk.kind() == StreamKind::Unknown) return;
  const std::optional<std::uint64_t> granule = lastGranule(source, serial, walked, file);
  AudioFacts& facts = file.facts;
  if (headerEnd) facts.audioBytes = size - *headerEnd;
  if (!granule) {
    file.faults.emplace_back("Ogg: no last page with a position");
    return;
  }
  if (walk.kind() == StreamKind::Opus) {
    facts.seconds = double(*granule - std::min<std::uint64_t>(*granule, walk.preSkip())) / 48000;
  } else if (facts.sampleRate > 0) {
    facts.seconds = double(*granule) / facts.sampleRate;
  }
}

}  // namespace audio
