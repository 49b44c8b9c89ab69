// WAV (RIFF/WAVE, and RF64 with its 64-bit sizes) and AIFF/AIFC (IFF's FORM): a list of chunks,
// each an id, a size and a body padded to an even length; little-endian in RIFF, big-endian in
// IFF. The stream facts come from `fmt ` / COMM and the size of `data` / SSND; the tags from a
// LIST INFO (WAV) or NAME, AUTH, ANNO (AIFF), and an ID3v2 tag in an `id3 ` / `ID3 ` chunk is
// pointed at for the caller. The audio data is never read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/reader_support.h"
#include "audio/readers.h"

namespace audio {
namespace {

using namespace support;

// Chunks looked at in one file: a real file has a handful; a file of empty chunks would
// otherwise be walked for as long as it is large.
constexpr int kMaxChunks = 4096;
// INFO entries read: a tagged file has ten or so.
constexpr int kMaxInfoEntries = 1024;

struct Chunk {
  std::string_view id;     // four characters
  std::uint64_t at = 0;    // where its body begins
  std::uint64_t size = 0;  // its body's size, cut at the end of the file or its list
  bool cutShort = false;
};

enum class Kind { Wav, Rf64, Aiff, Aifc };

class RiffReader {
 public:
  RiffReader(ByteSource& source, AudioFile& file) : m_source(source), m_file(file) {}

  void read() {
    std::span<const std::uint8_t> h = m_source.bytes(0, 12);
    const std::string_view head = h.size() == 12 ? chars(h) : std::string_view();
    if (head.starts_with("RIFF") && head.substr(8) == "WAVE") {
      m_kind = Kind::Wav;
    } else if (head.starts_with("RF64") && head.substr(8) == "WAVE") {
      m_kind = Kind::Rf64;
    } else if (head.starts_with("FORM") && head.substr(8) == "AIFF") {
      m_kind = Kind::Aiff;
    } else if (head.starts_with("FORM") && head.substr(8) == "AIFC") {
      m_kind = Kind::Aifc;
    } else {
      const bool form = head.starts_with("FORM");
      m_file.container = form ? Container::Aiff : Container::Wav;
      m_name = form ? "AIFF: " : "WAV: ";
      fault("not a WAVE or AIFF file");
      return;
    }
    const bool aiff = m_kind == Kind::Aiff || m_kind == Kind::Aifc;
    m_file.container = aiff ? Container::Aiff : Container::Wav;
    m_name = aiff ? "AIFF: " : "WAV: ";
    m_bigEndian = aiff;
    // The outer size counts from byte 8; a file longer than it says has bytes after the form
    // (ignored), a shorter one is cut short (read as far as it goes).
    const std::uint64_t formSize = m_bigEndian ? be32(&h[4]) : le32(&h[4]);
    std::uint64_t end = m_source.size();
    // RF64 keeps its sizes in ds64; a stream written without seeking back says 0 or ~0.
    if (m_kind != Kind::Rf64 && formSize != 0 && formSize != 0xFFFFFFFFu) {
      if (formSize + 8 < end)
        end = formSize + 8;
      else if (formSize + 8 > end)
        fault("file cut short");
    }
    walk(12, end);
    finish();
  }

 private:
  void fault(std::string_view text) { support::addFault(m_file, m_name + std::string(text)); }

  std::span<const std::uint8_t> bytes(std::uint64_t at, std::size_t n) {
    return support::wholeBytes(m_source, m_file, at, n, m_name);
  }

  std::uint16_t u16(const std::uint8_t* p) const { return m_bigEndian ? be16(p) : le16(p); }
  std::uint32_t u32(const std::uint8_t* p) const { return m_bigEndian ? be32(p) : le32(p); }

  void walk(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t at = begin;
    while (at < end) {
      if (end - at < 8) {
        // A pad byte after an odd-sized last chunk the form's size left out, or rubbish.
        if (end - at > 1) fault("stray bytes after the last chunk");
        return;
      }
      if (++m_chunks > kMaxChunks) {
        fault("too many chunks");
        return;
      }
      std::span<const std::uint8_t> h = bytes(at, 8);
      if (h.empty()) return;
      char id[4];
      std::copy_n(h.begin(), 4, id);
      Chunk c;
      c.id = std::string_view(id, 4);
      std::uint64_t size = u32(&h[4]);
      c.at = at + 8;
      if (c.id == "data" && m_dataSize64) {
        size = *m_dataSize64;  // RF64: the real size is in ds64
      } else if (c.id == "data" && size == 0xFFFFFFFFu) {
        size = end - c.at;  // a stream written without seeking back: to the end
      }
      c.size = size;
      if (size > end - c.at) {
        c.size = end - c.at;
        c.cutShort = true;
        fault("chunk '" + idText(c.id) + "' reaches past the end");
      }
      visit(c);
      if (c.cutShort) return;
      at = c.at + c.size + (c.size & 1);
    }
  }

  void visit(const Chunk& c) {
    if (c.id == "ds64" && m_kind == Kind::Rf64 && c.size >= 24) {
      // RIFF size, data size, sample count (64 bits each), table length.
      std::span<const std::uint8_t> p = bytes(c.at, 24);
      if (!p.empty()) m_dataSize64 = le64(&p[8]);
    } else if (c.id == "fmt " && !isAiff()) {
      readFmt(c);
    } else if (c.id == "data" && !isAiff()) {
      if (!m_audioBytes) m_audioBytes = c.size;
    } else if (c.id == "LIST" && !isAiff()) {
      readList(c);
    } else if ((c.id == "id3 " || c.id == "ID3 ") && !m_file.id3v2At) {
      m_file.id3v2At = c.at;
    } else if (c.id == "COMM" && isAiff()) {
      readComm(c);
    } else if (c.id == "SSND" && isAiff()) {
      // Offset and block size, then the sound data (after `offset` bytes of alignment).
      std::span<const std::uint8_t> p =
          c.size >= 8 ? bytes(c.at, 8) : std::span<const std::uint8_t>();
      if (!p.empty() && !m_audioBytes)
        m_audioBytes = c.size - 8 - std::min<std::uint64_t>(be32(&p[0]), c.size - 8);
    } else if ((c.id == "NAME" || c.id == "AUTH" || c.id == "ANNO") && isAiff() && !c.cutShort) {
      addText(c.id == "NAME"   ? Field::Title
              : c.id == "AUTH" ? Field::Artist
                               : Field::Comment,
              c.at, c.size);
    }
  }

  bool isAiff() const { return m_kind == Kind::Aiff || m_kind == Kind::Aifc; }

  void addText(Field field, std::uint64_t at, std::uint64_t n) {
    if (n == 0) return;
    if (!m_budget.take(std::size_t(std::min<std::uint64_t>(n, kMaxTextBytes + 1)))) {
      fault("more tag text than is read");
      return;
    }
    std::span<const std::uint8_t> t = bytes(at, std::size_t(n));
    if (t.empty()) return;
    const std::string_view text = beforeNul(chars(t));
    if (!text.empty()) m_file.tags[field].push_back(eightBitText(text));
  }

  // WAVEFORMAT(EX/EXTENSIBLE): format tag, channels, samples per second, bytes per second,
  // block align, bits per sample; EXTENSIBLE adds the valid bits and a sub-format GUID whose first
  // two bytes are the format tag.
  void readFmt(const Chunk& c) {
    if (m_fmtSeen) return;
    if (c.size < 16) {
      fault("fmt chunk too short");
      return;
    }
    std::span<const std::uint8_t> p = bytes(c.at, std::size_t(std::min<std::uint64_t>(c.size, 40)));
    if (p.empty()) return;
    m_fmtSeen = true;
    std::uint16_t tag = le16(&p[0]);
    AudioFacts& facts = m_file.facts;
    facts.channels = le16(&p[2]);
    facts.sampleRate = le32(&p[4]);
    m_bytesPerSecond = le32(&p[8]);
    m_blockAlign = le16(&p[12]);
    std::uint32_t bits = le16(&p[14]);
    if (tag == 0xFFFE && p.size() >= 26) {
      if (le16(&p[18]) != 0) bits = le16(&p[18]);
      if (p.size() >= 26) tag = le16(&p[24]);
    }
    switch (tag) {
      case 0x0001:  // integer PCM
      case 0x0003:  // IEEE float
      case 0x0006:  // A-law
      case 0x0007:  // mu-law
        facts.codec = Codec::Pcm;
        facts.bitsPerSample = bits;
        break;
      case 0x0055:
        facts.codec = Codec::Mp3;
        break;
      default:
        facts.codec = Codec::Unknown;
        break;
    }
  }

  // LIST INFO: entries of id, size, text (NUL-terminated, padded to even).
  void readList(const Chunk& c) {
    if (c.size < 4) return;
    std::span<const std::uint8_t> t = bytes(c.at, 4);
    if (t.empty() || chars(t) != "INFO") return;
    std::uint64_t at = c.at + 4;
    const std::uint64_t end = c.at + c.size;
    int entries = 0;
    while (end - at >= 8) {
      if (++entries > kMaxInfoEntries) {
        fault("too many INFO entries");
        return;
      }
      std::span<const std::uint8_t> h = bytes(at, 8);
      if (h.empty()) return;
      const std::string id(chars(h.first(4)));
      std::uint64_t size = le32(&h[4]);
      at += 8;
      if (size > end - at) {
        // Not shown in part.
        fault("INFO entry '" + idText(id) + "' reaches past its list");
        return;
      }
      if (std::optional<Field> field = infoField(id)) addText(*field, at, size);
      at += size + (size & 1);
      if (at > end) return;
    }
  }

  static std::optional<Field> infoField(std::string_view id) {
    if (id == "INAM") return Field::Title;
    if (id == "IART") return Field::Artist;
    if (id == "IPRD") return Field::Album;
    if (id == "ICRD") return Field::Date;
    if (id == "IGNR") return Field::Genre;
    if (id == "ITRK" || id == "IPRT") return Field::Track;  // IPRT: "part", as ffmpeg writes it
    if (id == "ICMT") return Field::Comment;
    if (id == "ISFT") return Field::Encoder;
    return std::nullopt;
  }

  // COMM: channels, sample frames, bits per sample, the sample rate as an 80-bit IEEE extended
  // number; AIFC adds the compression type and its name.
  void readComm(const Chunk& c) {
    if (m_commSeen) return;
    if (c.size < 18) {
      fault("COMM chunk too short");
      return;
    }
    std::span<const std::uint8_t> p = bytes(c.at, std::size_t(std::min<std::uint64_t>(c.size, 22)));
    if (p.empty()) return;
    m_commSeen = true;
    AudioFacts& facts = m_file.facts;
    facts.channels = be16(&p[0]);
    m_frames = be32(&p[2]);
    const std::uint32_t bits = be16(&p[6]);
    m_rate = extended(&p[8]);
    facts.sampleRate = m_rate >= 1 && m_rate < 4.0e9 ? std::uint32_t(std::lround(m_rate)) : 0;
    std::string_view compression = "NONE";
    if (m_kind == Kind::Aifc) {
      if (p.size() < 22) {
        fault("COMM chunk too short");
        return;
      }
      compression = chars(p.subspan(18, 4));
    }
    // Uncompressed sample formats of either byte order, integer or float; a-law and mu-law are
    // 8-bit companded PCM.
    static constexpr std::string_view kPcm[] = {"NONE", "sowt", "twos", "raw ", "in24", "in32",
                                                "fl32", "fl64", "FL32", "FL64", "23ni", "42ni"};
    static constexpr std::string_view kCompanded[] = {"ulaw", "alaw", "ULAW", "ALAW"};
    if (std::find(std::begin(kPcm), std::end(kPcm), compression) != std::end(kPcm)) {
      facts.codec = Codec::Pcm;
      facts.bitsPerSample = bits;
    } else if (std::find(std::begin(kCompanded), std::end(kCompanded), compression) !=
               std::end(kCompanded)) {
      facts.codec = Codec::Pcm;
      facts.bitsPerSample = 8;
    } else {
      facts.codec = Codec::Unknown;  // a compressed stream (ima4, MAC3, ...): no depth
    }
  }

  // IEEE 754 80-bit extended: sign and 15-bit exponent, then a 64-bit mantissa with its integer
  // bit. 0 for what is no positive finite number.
  static double extended(const std::uint8_t* p) {
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]);
    const std::uint64_t mantissa = be64(p + 2);
    if ((p[0] & 0x80) || exponent == 0x7FFF || mantissa == 0) return 0;
    return std::ldexp(double(mantissa), exponent - 16383 - 63);
  }

  void finish() {
    AudioFacts& facts = m_file.facts;
    if (m_audioBytes) facts.audioBytes = *m_audioBytes;
    if (isAiff()) {
      if (!m_commSeen) {
        fault("no COMM chunk");
        return;
      }
      if (facts.sampleRate != 0) facts.seconds = double(m_frames) / m_rate;
      return;
    }
    if (!m_fmtSeen) {
      fault("no fmt chunk");
      return;
    }
    if (!m_audioBytes) {
      fault("no data chunk");
      return;
    }
    // PCM: whole frames over the rate. A compressed stream in a WAV (MP3, ADPCM) by its byte
    // rate.
    if (facts.codec == Codec::Pcm && m_blockAlign != 0 && facts.sampleRate != 0)
      facts.seconds = double(*m_audioBytes / m_blockAlign) / facts.sampleRate;
    else if (facts.codec != Codec::Pcm && m_bytesPerSecond != 0)
      facts.seconds = double(*m_audioBytes) / m_bytesPerSecond;
  }

  ByteSource& m_source;
  AudioFile& m_file;
  Kind m_kind = Kind::Wav;
  std::string m_name;
  bool m_bigEndian = false;
  TextBudget m_budget;
  int m_chunks = 0;
  std::optional<std::uint64_t> m_dataSize64;
  std::optional<std::uint64_t> m_audioBytes;
  bool m_fmtSeen = false;
  bool m_commSeen = false;
  std::uint32_t m_bytesPerSecond = 0;
  std::uint32_t m_blockAlign = 0;
  std::uint32_t m_frames = 0;
  double m_rate = 0;
};

}  // namespace

void ReadRiff(ByteSource& source, AudioFile& file) { RiffReader(source, file).read(); }

}  // namespace audio
