// MP4 audio (.m4a, .m4b, .mp4): the atom tree of ISO/IEC 14496-12 with Apple's iTunes metadata
// (moov/udta/meta/ilst). The top level is walked atom by atom through the source, so that a
// `moov` behind the media data is found without reading `mdat`; inside `moov` only the headers
// of atoms and the payloads this reader parses are asked for (a cover is never read).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/reader_support.h"
#include "audio/readers.h"
#include "common/id3v1_genres.h"

namespace audio {
namespace {

using namespace support;

// Real files nest moov/udta/meta/ilst/item/data: six levels; trak/mdia/minf/stbl/stsd/entry/
// cookie: seven. Sixteen leaves room for writers' wrappers and stops a self-nesting file.
constexpr int kMaxAtomDepth = 16;
// Atoms visited in one file, at all levels: a real file has a few hundred; a file of nothing but
// empty 8-byte atoms would otherwise be walked for as long as it is large.
constexpr int kMaxAtoms = 100000;
// The ilst items read: a heavily tagged file has about fifty.
constexpr int kMaxItems = 4096;
// stsz entries summed for the audio bytes of a file with other tracks beside the audio one (4
// bytes each): about seven hours of 44.1 kHz AAC. Longer tables are not read; the media data's
// size stands in.
constexpr std::uint32_t kMaxSampleSizes = 1u << 20;

struct Atom {
  std::uint32_t type = 0;
  std::uint64_t at = 0;    // where its payload begins
  std::uint64_t size = 0;  // its payload's size, cut at its parent's end
  bool cutShort = false;   // its size reached past its parent's end
};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}
constexpr std::uint32_t kCopyright = 0xA9;  // '©' in Mac Roman, the first byte of iTunes' names
constexpr std::uint32_t itunes(const char (&s)[4]) {
  return kCopyright << 24 | std::uint32_t(std::uint8_t(s[0])) << 16 |
         std::uint32_t(std::uint8_t(s[1])) << 8 | std::uint8_t(s[2]);
}

std::string typeText(std::uint32_t type) {
  const char id[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
  return idText(std::string_view(id, 4));
}

// The facts of one `trak`, kept until the audio one is chosen.
struct Track {
  bool sound = false;
  std::uint32_t entryType = 0;
  std::uint32_t channels = 0, bits = 0, rate = 0;
  std::uint8_t objectType = 0;  // esds: the MPEG-4 object type (0x40 AAC, 0x69/0x6B MP3)
  std::optional<double> seconds;
  std::uint32_t timescale = 0;
  std::optional<Atom> stsz;  // its sample sizes, read only when the media data holds others
  // The edit list: the presentation's length (movie timescale) and, for a single edit, where in
  // the media it begins (the encoder's priming samples it skips).
  std::optional<std::uint64_t> editDuration;
  std::optional<std::uint64_t> editMediaTime;
  std::uint64_t mediaDuration = 0;
};

class Mp4Reader {
 public:
  Mp4Reader(ByteSource& source, AudioFile& file) : m_source(source), m_file(file) {}

  void read() {
    m_file.container = Container::Mp4;
    const std::uint64_t end = m_source.size();
    std::optional<std::uint64_t> mdatBytes;
    bool moovSeen = false;
    walk(0, end, 0, [&](const Atom& atom) {
      if (atom.type == fourcc("moov") && !moovSeen) {
        moovSeen = true;
        readMoov(atom);
      } else if (atom.type == fourcc("mdat")) {
        mdatBytes = mdatBytes.value_or(0) + atom.size;
      }
      return true;
    });
    if (!moovSeen) {
      fault("MP4: no moov atom (no stream facts or tags)");
      return;
    }
    chooseTrack(mdatBytes);
  }

 private:
  void fault(std::string text) { support::addFault(m_file, std::move(text)); }

  // The bytes [at, at + n), or an empty span (and a fault) when the file holds fewer.
  std::span<const std::uint8_t> bytes(std::uint64_t at, std::size_t n) {
    return support::wholeBytes(m_source, m_file, at, n, "MP4: ");
  }

  // The first bytes of an atom's payload, at most `most` of them.
  std::span<const std::uint8_t> payload(const Atom& a, std::uint64_t most) {
    return bytes(a.at, std::size_t(std::min(a.size, most)));
  }

  // Calls visit(atom) for each atom in [begin, end) in order, while it returns true. A size that
  // does not fit ends the walk at that atom (its payload cut at end, a fault named).
  template <typename Visit>
  void walk(std::uint64_t begin, std::uint64_t end, int depth, Visit&& visit) {
    if (depth > kMaxAtomDepth) {
      fault("MP4: atoms nested too deep");
      return;
    }
    std::uint64_t at = begin;
    while (at < end) {
      if (end - at < 8) {
        // Some writers pad the end of a list (ilst, udta) with up to four zero bytes.
        if (depth == 0 || end - at != 4) fault("MP4: stray bytes after the last atom");
        return;
      }
      if (++m_atoms > kMaxAtoms) {
        fault("MP4: too many atoms");
        return;
      }
      std::span<const std::uint8_t> h =
          bytes(at, std::size_t(std::min<std::uint64_t>(16, end - at)));
      if (h.empty()) return;
      Atom atom;
      atom.type = be32(&h[4]);
      std::uint64_t size = be32(&h[0]);
      std::uint64_t header = 8;
      if (size == 1) {
        if (h.size() < 16) {
          fault("MP4: atom " + typeText(atom.type) + " cut short");
          return;
        }
        size = be64(&h[8]);
        header = 16;
      } else if (size == 0) {
        size = end - at;  // to the end of the file (or of its parent)
      }
      if (size < header) {
        fault("MP4: atom " + typeText(atom.type) + " has an impossible size");
        return;
      }
      atom.at = at + header;
      atom.size = size - header;
      if (size > end - at) {
        atom.size = end - at - header;
        atom.cutShort = true;
        fault("MP4: atom " + typeText(atom.type) + " reaches past its end");
      }
      if (!visit(atom) || atom.cutShort) return;
      at += size;
    }
  }

  void readMoov(const Atom& moov) {
    walk(moov.at, moov.at + moov.size, 1, [&](const Atom& a) {
      if (a.type == fourcc("mvhd")) {
        readMvhd(a);
      } else if (a.type == fourcc("trak")) {
        m_tracks.emplace_back();
        readTrak(a, 2, m_tracks.back());
      } else if (a.type == fourcc("udta")) {
        walk(a.at, a.at + a.size, 2, [&](const Atom& u) {
          if (u.type == fourcc("meta")) readMeta(u, 3);
          return true;
        });
      } else if (a.type == fourcc("meta")) {
        readMeta(a, 2);
      }
      return true;
    });
  }

  // mvhd and mdhd: version, flags, times, then the timescale and the duration (32 or 64 bits).
  static std::optional<double> headerSeconds(std::span<const std::uint8_t> p,
                                             std::uint32_t* timescaleOut = nullptr,
                                             std::uint64_t* durationOut = nullptr) {
    if (p.size() < 4) return std::nullopt;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    bool unknown = false;
    if (p[0] == 1) {
      if (p.size() < 32) return std::nullopt;
      timescale = be32(&p[20]);
      duration = be64(&p[24]);
      unknown = duration == ~std::uint64_t(0);
    } else {
      if (p.size() < 20) return std::nullopt;
      timescale = be32(&p[12]);
      duration = be32(&p[16]);
      unknown = duration == 0xFFFFFFFFu;
    }
    if (timescaleOut) *timescaleOut = timescale;
    if (durationOut) *durationOut = duration;
    if (timescale == 0 || unknown) return std::nullopt;
    return double(duration) / timescale;
  }

  void readMvhd(const Atom& a) {
    std::span<const std::uint8_t> p = payload(a, 32);
    m_movieSeconds = headerSeconds(p, &m_movieTimescale);
  }

  void readTrak(const Atom& atom, int depth, Track& track) {
    walk(atom.at, atom.at + atom.size, depth, [&](const Atom& a) {
      if (a.type == fourcc("edts")) {
        walk(a.at, a.at + a.size, depth + 1, [&](const Atom& e) {
          if (e.type == fourcc("elst")) readElst(e, track);
          return true;
        });
      } else if (a.type == fourcc("mdia") || a.type == fourcc("minf") || a.type == fourcc("stbl")) {
        readTrak(a, depth + 1, track);
      } else if (a.type == fourcc("hdlr")) {
        std::span<const std::uint8_t> p = payload(a, 12);
        if (p.size() == 12 && be32(&p[8]) == fourcc("soun")) track.sound = true;
      } else if (a.type == fourcc("mdhd")) {
        std::span<const std::uint8_t> p = payload(a, 32);
        track.seconds = headerSeconds(p, &track.timescale, &track.mediaDuration);
      } else if (a.type == fourcc("stsd")) {
        // The sample entry's layout depends on the handler (a video entry is longer).
        if (track.sound) readStsd(a, depth + 1, track);
      } else if (a.type == fourcc("stsz")) {
        if (!a.cutShort) track.stsz = a;
      }
      return true;
    });
  }

  // The first sample entry: its codec, and the audio sample entry's channels, sample size and
  // rate (QuickTime's versions 1 and 2 of it included).
  void readStsd(const Atom& a, int depth, Track& track) {
    if (a.size < 8 + 36) return;
    std::span<const std::uint8_t> p = payload(a, 8 + 72);
    if (p.empty()) return;
    const std::span<const std::uint8_t> e = p.subspan(8);  // the entry, from its size field
    const std::uint64_t entrySize = std::min<std::uint64_t>(be32(&e[0]), a.size - 8);
    if (entrySize < 36) return;
    track.entryType = be32(&e[4]);
    const std::uint16_t version = be16(&e[16]);
    track.channels = be16(&e[24]);
    track.bits = be16(&e[26]);
    track.rate = be32(&e[32]) >> 16;
    std::uint64_t children = 36;
    if (version == 1) {
      children = 52;
    } else if (version == 2 && e.size() >= 72 && entrySize >= 72) {
      children = 72;
      const std::uint64_t bits = be64(&e[40]);
      double rate = 0;
      static_assert(sizeof(double) == sizeof(std::uint64_t));
      std::memcpy(&rate, &bits, sizeof rate);
      track.rate = rate >= 1 && rate < 4.0e9 ? std::uint32_t(rate) : 0;
      track.channels = be32(&e[48]);
      track.bits = be32(&e[56]);
    }
    if (children >= entrySize) return;
    const std::uint64_t begin = a.at + 8 + children;
    walk(begin, a.at + 8 + entrySize, depth + 1, [&](const Atom& c) {
      if (c.type == fourcc("alac") && c.size >= 28 && !c.cutShort) readAlacCookie(c, track);
      if (c.type == fourcc("esds") && !c.cutShort) readEsds(c, track);
      return true;
    });
  }

  // ALACSpecificConfig (after the full box's version and flags): frame length, compatible
  // version, bit depth, three tuning bytes, channels, max run, max frame bytes, average bitrate,
  // sample rate. The sample entry's 16.16 rate cannot hold 96 kHz and up; the cookie can.
  void readAlacCookie(const Atom& c, Track& track) {
    std::span<const std::uint8_t> p = bytes(c.at, 28);
    if (p.empty()) return;
    track.bits = p[9];
    track.channels = p[13];
    track.rate = be32(&p[24]);
  }

  // Version and flags, a count, then per edit: segment duration (movie timescale), media time
  // (-1: an empty edit) and rate; 32-bit or (version 1) 64-bit times.
  void readElst(const Atom& a, Track& track) {
    std::span<const std::uint8_t> p = payload(a, 8);
    if (p.size() < 8) return;
    const bool wide = p[0] == 1;
    const std::uint64_t entrySize = wide ? 20 : 12;
    const std::uint32_t count = be32(&p[4]);
    if (count == 0 || count > 64 || a.size < 8 + count * entrySize) return;
    std::span<const std::uint8_t> e = bytes(a.at + 8, std::size_t(count * entrySize));
    if (e.empty()) return;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* q = &e[i * entrySize];
      total += wide ? be64(q) : be32(q);
    }
    track.editDuration = total;
    if (count == 1) {
      const std::uint64_t mediaTime = wide ? be64(&e[8]) : be32(&e[4]);
      if (mediaTime != (wide ? ~std::uint64_t(0) : 0xFFFFFFFFu)) track.editMediaTime = mediaTime;
    }
  }

  // The playing time of a track: its edit list's when it has one (the encoder's priming and
  // padding left out), else its media's.
  std::optional<double> trackSeconds(const Track& t) const {
    if (!t.editDuration || m_movieTimescale == 0 || *t.editDuration == 0) return t.seconds;
    double seconds = double(*t.editDuration) / m_movieTimescale;
    // The movie timescale is often coarse (1/1000 s); the media's count of samples after the
    // skipped priming is exact when it is the shorter.
    if (t.editMediaTime && t.timescale != 0 && *t.editMediaTime <= t.mediaDuration)
      seconds = std::min(seconds, double(t.mediaDuration - *t.editMediaTime) / t.timescale);
    return seconds;
  }

  // esds (ISO/IEC 14496-1 descriptors, after version and flags): ES_Descriptor, in it the
  // DecoderConfigDescriptor (object type, ...), in it the AudioSpecificConfig (14496-3 1.6.2.1):
  // object type, sampling frequency index, channel configuration. The sample entry's channel
  // count is a fixed 2 in files of some writers; this is the stream's own.
  void readEsds(const Atom& a, Track& track) {
    std::span<const std::uint8_t> p = payload(a, 256);
    std::size_t at = 4;
    // A descriptor: tag, then a length of 1 to 4 bytes of 7 bits each.
    auto descriptor = [&](std::uint8_t tag) -> bool {
      if (at >= p.size() || p[at] != tag) return false;
      ++at;
      for (int i = 0; i < 4 && at < p.size(); ++i)
        if (!(p[at++] & 0x80)) break;
      return at <= p.size();
    };
    if (!descriptor(0x03) || p.size() < at + 3) return;
    const std::uint8_t flags = p[at + 2];
    at += 3;
    if (flags & 0x80) at += 2;                             // depends on another stream
    if ((flags & 0x40) && at < p.size()) at += 1 + p[at];  // URL
    if (flags & 0x20) at += 2;                             // OCR stream
    if (!descriptor(0x04) || p.size() < at + 13) return;
    track.objectType = p[at];
    at += 13;
    if (!descriptor(0x05) || p.size() < at + 2) return;
    // Bits: object type (5, or 5 + 6 when 31), frequency index (4, or 4 + 24 when 15), channel
    // configuration (4); SBR and PS (5, 29) then give the output's frequency index.
    std::uint64_t bits = 0;
    const std::size_t n = std::min<std::size_t>(p.size() - at, 8);
    for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < n ? p[at + i] : 0);
    int used = 0;
    auto take = [&](int count) -> std::uint32_t {
      if (used + count > 64) return 0;
      const auto v = std::uint32_t((bits << used) >> (64 - count));
      used += count;
      return v;
    };
    static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
    auto rate = [&]() -> std::uint32_t {
      const std::uint32_t index = take(4);
      if (index == 15) return take(24);
      return index < 13 ? kRates[index] : 0;
    };
    std::uint32_t objectType = take(5);
    if (objectType == 31) objectType = 32 + take(6);
    std::uint32_t sampleRate = rate();
    const std::uint32_t channels = take(4);
    if (objectType == 5 || objectType == 29) sampleRate = rate();
    if (std::size_t(used + 7) / 8 > n) return;
    if (sampleRate != 0) track.rate = sampleRate;
    // Configurations 1-6 are that many channels, 7 is eight; 0 leaves it to the stream.
    if (channels >= 1 && channels <= 7) track.channels = channels == 7 ? 8 : channels;
  }

  // The sum of a track's sample sizes (a fixed size, or one per sample); nothing when the table
  // is damaged or longer than is read.
  std::optional<std::uint64_t> sampleBytes(const Atom& a) {
    std::span<const std::uint8_t> p = payload(a, 12);
    if (p.size() < 12) return std::nullopt;
    const std::uint32_t sampleSize = be32(&p[4]);
    const std::uint32_t count = be32(&p[8]);
    if (sampleSize != 0) return std::uint64_t(sampleSize) * count;
    if (count > kMaxSampleSizes || a.size < 12 + std::uint64_t(count) * 4) return std::nullopt;
    std::uint64_t sum = 0;
    std::uint64_t at = a.at + 12;
    std::uint64_t left = std::uint64_t(count) * 4;
    while (left > 0) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(left, 1u << 16));
      std::span<const std::uint8_t> s = bytes(at, n);
      if (s.empty()) return std::nullopt;
      for (std::size_t i = 0; i < n; i += 4) sum += be32(&s[i]);
      at += n;
      left -= n;
    }
    return sum;
  }

  void chooseTrack(std::optional<std::uint64_t> mdatBytes) {
    AudioFacts& facts = m_file.facts;
    const Track* chosen = nullptr;
    for (const Track& t : m_tracks) {
      if (t.sound) {
        chosen = &t;
        break;
      }
    }
    if (!chosen) {
      fault("MP4: no audio track");
      facts.seconds = m_movieSeconds;
      return;
    }
    const Track& t = *chosen;
    switch (t.entryType) {
      case fourcc("mp4a"):
        // MPEG-1/2 audio (0x69, 0x6B) in an MP4 is MP3; any other object type is AAC.
        facts.codec = t.objectType == 0x69 || t.objectType == 0x6B ? Codec::Mp3 : Codec::Aac;
        break;
      case fourcc("alac"):
        facts.codec = Codec::Alac;
        break;
      case fourcc("fLaC"):
        facts.codec = Codec::Flac;
        break;
      case fourcc("Opus"):
        facts.codec = Codec::Opus;
        break;
      default:
        facts.codec = Codec::Unknown;
        break;
    }
    facts.channels = t.channels;
    facts.sampleRate = t.rate != 0 ? t.rate : t.timescale;
    // AAC's sample entry says 16 bits whatever it decodes to: a lossy stream has no depth.
    facts.bitsPerSample = facts.codec == Codec::Alac || facts.codec == Codec::Flac ? t.bits : 0;
    facts.seconds = trackSeconds(t);
    if (!facts.seconds) facts.seconds = m_movieSeconds;
    // The media data of a file of one track is that track's samples: its size needs no read.
    // With other tracks beside it, the sample table counts this track's bytes alone.
    std::optional<std::uint64_t> audioBytes;
    if (m_tracks.size() > 1 || !mdatBytes) {
      if (t.stsz) audioBytes = sampleBytes(*t.stsz);
    }
    if (audioBytes && *audioBytes > m_source.size()) {
      fault("MP4: sample sizes beyond the file's size");
      audioBytes.reset();
    }
    if (!audioBytes) audioBytes = mdatBytes;
    facts.audioBytes = audioBytes.value_or(0);
  }

  // meta is a full box (version and flags before its children), but some writers leave those
  // four bytes out: when a child's type follows at once, there are none.
  void readMeta(const Atom& a, int depth) {
    std::span<const std::uint8_t> p = payload(a, 8);
    if (p.size() < 8) return;
    const std::uint32_t firstType = be32(&p[4]);
    const bool noVersion = firstType == fourcc("hdlr") || firstType == fourcc("ilst") ||
                           firstType == fourcc("free") || firstType == fourcc("keys");
    const std::uint64_t begin = a.at + (noVersion ? 0 : 4);
    walk(begin, a.at + a.size, depth + 1, [&](const Atom& c) {
      if (c.type == fourcc("ilst")) {
        walk(c.at, c.at + c.size, depth + 2, [&](const Atom& item) {
          if (++m_items > kMaxItems) {
            fault("MP4: too many tag items");
            return false;
          }
          readItem(item, depth + 3);
          return true;
        });
      }
      return true;
    });
  }

  // One data atom's value: its type (1 UTF-8, 2 UTF-16BE, 0 implicit, 21 signed and 22 unsigned
  // big-endian integers, 13/14/27 pictures) and its bytes after the type and the locale.
  struct Data {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> value;
  };

  void readItem(const Atom& item, int depth) {
    const std::uint32_t type = item.type;
    if (type == fourcc("covr")) {
      walk(item.at, item.at + item.size, depth, [&](const Atom& d) {
        if (d.type == fourcc("data") && d.size > 8 && !d.cutShort) m_file.tags.hasCover = true;
        return true;
      });
      return;
    }
    std::optional<Field> field = textField(type);
    const bool freeForm = type == fourcc("----");
    const bool known = field || freeForm || type == fourcc("gnre") || type == fourcc("trkn") ||
                       type == fourcc("disk") || type == fourcc("tmpo");
    if (!known) return;
    std::string mean, name;
    std::vector<Data> values;
    walk(item.at, item.at + item.size, depth, [&](const Atom& d) {
      if (d.type == fourcc("data")) {
        // mean and name come before the data: a free-form value nobody shows is not read.
        // A value cut short by the end of the file is not shown in part.
        if (d.size < 8 || d.cutShort || (freeForm && !wantedFreeForm(mean, name))) return true;
        if (!m_budget.take(std::size_t(std::min<std::uint64_t>(d.size, kMaxTextBytes + 1)))) {
          fault("MP4: more tag text than is read");
          return false;
        }
        std::span<const std::uint8_t> p = bytes(d.at, std::size_t(d.size));
        if (p.empty()) return false;
        values.push_back({be32(&p[0]) & 0xFFFFFF, {p.begin() + 8, p.end()}});
      } else if (freeForm && (d.type == fourcc("mean") || d.type == fourcc("name"))) {
        // Full boxes: four bytes of version and flags, then the text.
        if (d.size < 4 || d.size > 4 + 256 || d.cutShort) return true;
        std::span<const std::uint8_t> p = bytes(d.at, std::size_t(d.size));
        if (p.empty()) return false;
        (d.type == fourcc("mean") ? mean : name) = std::string(chars(p.subspan(4)));
      }
      return true;
    });
    if (freeForm) {
      field = wantedFreeForm(mean, name);
      if (!field) return;
    }
    for (const Data& d : values) {
      if (type == fourcc("gnre")) {
        // The ID3v1 genre number plus one, in 16 bits.
        if (d.value.size() >= 2) {
          const std::string_view genre = common::Id3v1GenreName(int(be16(d.value.data())) - 1);
          if (!genre.empty()) m_file.tags[Field::Genre].emplace_back(genre);
        }
      } else if (type == fourcc("trkn") || type == fourcc("disk")) {
        // Two reserved bytes, the number, the total (disk may end after the total).
        if (d.value.size() < 4) continue;
        const std::uint16_t number = be16(&d.value[2]);
        const std::uint16_t total = d.value.size() >= 6 ? be16(&d.value[4]) : 0;
        if (number == 0 && total == 0) continue;
        std::string text = std::to_string(number);
        if (total != 0) text += "/" + std::to_string(total);
        m_file.tags[type == fourcc("trkn") ? Field::Track : Field::Disc].push_back(std::move(text));
      } else if (std::optional<std::string> text = valueText(d)) {
        m_file.tags[type == fourcc("tmpo") ? Field::Bpm : *field].push_back(std::move(*text));
      }
    }
  }

  // The free-form items shown: ----:com.apple.iTunes:NAME.
  static std::optional<Field> wantedFreeForm(std::string_view mean, std::string_view name) {
    if (!sameName(mean, "com.apple.iTunes")) return std::nullopt;
    if (sameName(name, "FMPS_Rating")) return Field::FmpsRating;
    if (sameName(name, "replaygain_track_gain")) return Field::TrackGain;
    return std::nullopt;
  }

  static std::optional<Field> textField(std::uint32_t type) {
    switch (type) {
      case itunes("nam"):
        return Field::Title;
      case itunes("ART"):
        return Field::Artist;
      case itunes("alb"):
        return Field::Album;
      case itunes("day"):
        return Field::Date;
      case itunes("gen"):
        return Field::Genre;
      case fourcc("aART"):
        return Field::AlbumArtist;
      case itunes("wrt"):
        return Field::Composer;
      case itunes("cmt"):
        return Field::Comment;
      case itunes("too"):
        return Field::Encoder;
      case fourcc("rate"):
        return Field::PercentRating;
      default:
        return std::nullopt;
    }
  }

  // A value as text: texts as they are, integers in decimal; pictures and other binary values
  // give nothing.
  static std::optional<std::string> valueText(const Data& d) {
    std::span<const std::uint8_t> v(d.value);
    switch (d.type) {
      case 1:
        return utf8Text(chars(v));
      case 2:
        return utf16Text(v, true);
      case 0:
      case 21:
      case 22: {
        if (v.size() != 1 && v.size() != 2 && v.size() != 4 && v.size() != 8) return std::nullopt;
        std::uint64_t n = 0;
        for (const std::uint8_t b : v) n = n << 8 | b;
        if (d.type != 21) return std::to_string(n);
        auto value = std::int64_t(n);  // two's complement of v.size() bytes
        if (v.size() < 8 && (v[0] & 0x80)) value -= std::int64_t(1) << (8 * v.size());
        return std::to_string(value);
      }
      default:
        return std::nullopt;
    }
  }

  ByteSource& m_source;
  AudioFile& m_file;
  std::vector<Track> m_tracks;
  std::optional<double> m_movieSeconds;
  std::uint32_t m_movieTimescale = 0;
  TextBudget m_budget;
  int m_atoms = 0;
  int m_items = 0;
};

}  // namespace

void ReadMp4(ByteSource& source, AudioFile& file) { Mp4Reader(source, file).read(); }

}  // namespace audio
