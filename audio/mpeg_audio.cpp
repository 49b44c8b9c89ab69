#include "audio/mpeg_audio.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

// The stream's first frame is looked for this far behind its start: junk or a tag's padding left
// uncounted by its size, never megabytes of it.
constexpr std::uint64_t kMaxSyncSearch = 1u << 20;
// The frames the length of a stream without a header is judged by (its first 64 KiB).
constexpr std::uint64_t kSampleBytes = 64u << 10;
// What one read takes while every frame of a stream is counted.
constexpr std::size_t kCountChunk = 1u << 20;
// The longest frame: layer II at 384 kbit/s and 32 kHz, 1,728 bytes, padded.
constexpr std::size_t kMaxFrameBytes = 1729;

constexpr std::uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 II, III
};
constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered 2.5

std::uint32_t bigEndian32(const std::uint8_t* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}

bool sameStream(const MpegFrame& a, const MpegFrame& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A frame at `at` of `chunk` (the bytes from chunkAt on) that another of the same stream follows,
// or that ends where the stream ends (or past it: a last frame cut short). A lone sync pattern in
// junk or inside a picture is rarely followed by a second one at the right distance.
std::optional<MpegFrame> plausibleFrame(ByteSource& source, std::span<const std::uint8_t> chunk,
                                        std::uint64_t chunkAt, std::size_t at,
                                        std::uint64_t audioEnd) {
  const std::optional<MpegFrame> f = MpegFrameAt(chunk.subspan(at));
  if (!f) return std::nullopt;
  const std::uint64_t next = chunkAt + at + f->length;
  if (next + 4 > audioEnd) return f;
  std::optional<MpegFrame> g;
  if (at + f->length + 4 <= chunk.size()) {
    g = MpegFrameAt(chunk.subspan(at + f->length));
  } else {
    std::uint8_t header[4];
    const std::span<const std::uint8_t> b = source.bytes(next, 4);
    if (b.size() < 4) return f;
    std::memcpy(header, b.data(), 4);
    g = MpegFrameAt(header);
  }
  if (g && sameStream(*f, *g)) return f;
  return std::nullopt;
}

struct Found {
  std::uint64_t at = 0;
  MpegFrame frame;
};

// The first plausible frame at or after `from`, searched up to `limit`.
std::optional<Found> findFrame(ByteSource& source, std::uint64_t from, std::uint64_t limit,
                               std::uint64_t audioEnd) {
  std::vector<std::uint8_t> chunk;
  // The first frame lies at the start nearly always: a small first window keeps the look within
  // the bytes read ahead; the windows grow when junk is met.
  std::size_t window = 4u << 10;
  constexpr std::size_t kMostWindow = 64u << 10;
  for (std::uint64_t at = from; at < limit && at + 4 <= audioEnd;
       window = std::min(window * 4, kMostWindow)) {
    const std::span<const std::uint8_t> b =
        source.bytes(at, std::size_t(std::min<std::uint64_t>(window + 3, audioEnd - at)));
    if (b.size() < 4) return std::nullopt;
    chunk.assign(b.begin(), b.end());
    const std::size_t lastStart = std::min<std::uint64_t>(chunk.size() - 3, limit - at);
    for (std::size_t k = 0; k < lastStart; ++k) {
      if (chunk[k] != 0xFF) continue;
      if (std::optional<MpegFrame> f = plausibleFrame(source, chunk, at, k, audioEnd)) {
        return Found{at + k, *f};
      }
    }
    at += lastStart;
  }
  return std::nullopt;
}

// The side information that lies between a layer III frame's header and a Xing/Info header.
std::size_t sideInfoBytes(const MpegFrame& f) {
  if (f.version == 1) return f.channels == 1 ? 17 : 32;
  return f.channels == 1 ? 9 : 17;
}

struct LengthHeader {
  std::uint64_t frames = 0;
  std::uint64_t delay = 0;    // LAME: samples the encoder put in front
  std::uint64_t padding = 0;  // LAME: samples it put at the end
};

// The Xing/Info header (with a LAME tag) or the VBRI header in the first frame, when it has one
// and it counts the frames.
std::optional<LengthHeader> lengthHeader(std::span<const std::uint8_t> frame, const MpegFrame& f) {
  const std::size_t xing = 4 + sideInfoBytes(f);
  if (frame.size() >= xing + 8 && (std::memcmp(frame.data() + xing, "Xing", 4) == 0 ||
                                   std::memcmp(frame.data() + xing, "Info", 4) == 0)) {
    const std::uint32_t flags = bigEndian32(frame.data() + xing + 4);
    std::size_t at = xing + 8;
    LengthHeader h;
    bool counted = false;
    if (flags & 1) {
      if (frame.size() < at + 4) return std::nullopt;
      h.frames = bigEndian32(frame.data() + at);
      counted = true;
      at += 4;
    }
    if (flags & 2) at += 4;    // bytes
    if (flags & 4) at += 100;  // table of contents
    if (flags & 8) at += 4;    // quality
    // The LAME tag: a 9-byte version ("LAME3.100", or libavcodec's "Lavc..."), then at 21 the
    // encoder delay and padding, 12 bits each.
    if (frame.size() >= at + 24 && (std::memcmp(frame.data() + at, "LAME", 4) == 0 ||
                                    std::memcmp(frame.data() + at, "Lavf", 4) == 0 ||
                                    std::memcmp(frame.data() + at, "Lavc", 4) == 0)) {
      const std::uint8_t* d = frame.data() + at + 21;
      h.delay = (std::uint32_t(d[0]) << 4) | (d[1] >> 4);
      h.padding = (std::uint32_t(d[1] & 0x0F) << 8) | d[2];
    }
    if (!counted || h.frames == 0) return std::nullopt;
    return h;
  }
  // VBRI (Fraunhofer): 32 bytes behind the header, whatever the channels.
  constexpr std::size_t kVbri = 36;
  if (frame.size() >= kVbri + 18 && std::memcmp(frame.data() + kVbri, "VBRI", 4) == 0) {
    LengthHeader h;
    h.frames = bigEndian32(frame.data() + kVbri + 14);
    if (h.frames == 0) return std::nullopt;
    return h;
  }
  return std::nullopt;
}

struct FrameSample {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  bool sameBitrate = true;
};

// The frames in [from, until), walked one by one while each header is valid and of the stream.
FrameSample sampleFrames(ByteSource& source, std::uint64_t from, std::uint64_t until,
                         const MpegFrame& first) {
  FrameSample s;
  const std::span<const std::uint8_t> b = source.bytes(from, std::size_t(until - from));
  std::size_t at = 0;
  while (at + 4 <= b.size()) {
    const std::optional<MpegFrame> f = MpegFrameAt(b.subspan(at));
    if (!f || !sameStream(*f, first)) break;
    if (f->bitrate != first.bitrate) s.sameBitrate = false;
    ++s.frames;
    s.bytes += f->length;
    at += f->length;
  }
  return s;
}

// Every frame from `from` to audioEnd, counted; junk between frames is passed over to the next
// plausible frame of the stream.
std::uint64_t countFrames(ByteSource& source, std::uint64_t from, std::uint64_t audioEnd,
                          const MpegFrame& first, std::vector<std::string>* faults) {
  std::uint64_t frames = 0;
  bool junk = false;
  bool resyncing = false;  // after junk, a frame must be followed by another to count
  std::vector<std::uint8_t> chunk;
  std::uint64_t at = from;
  while (at + 4 <= audioEnd) {
    const std::span<const std::uint8_t> b =
        source.bytes(at, std::size_t(std::min<std::uint64_t>(kCountChunk, audioEnd - at)));
    if (b.size() < 4) break;
    chunk.assign(b.begin(), b.end());
    // k: where the next frame is due, counted from `at`; it passes the chunk's end when a frame
    // reaches into the next chunk.
    std::size_t k = 0;
    while (k + 4 <= chunk.size()) {
      std::optional<MpegFrame> f = MpegFrameAt(std::span(chunk).subspan(k));
      if (f && !sameStream(*f, first)) f.reset();
      if (f && resyncing) f = plausibleFrame(source, chunk, at, k, audioEnd);
      if (!f) {
        junk = resyncing = true;
        ++k;
        continue;
      }
      resyncing = false;
      ++frames;
      k += f->length;
    }
    at += k;
  }
  if (junk && faults) faults->emplace_back("MPEG: junk between the frames passed over");
  return frames;
}

}  // namespace

std::optional<MpegFrame> MpegFrameAt(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (b[1] >> 3) & 3;
  const int layerBits = (b[1] >> 1) & 3;
  const int bitrateIndex = b[2] >> 4;
  const int rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3) {
    return std::nullopt;
  }
  MpegFrame f;
  f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  f.layer = 4 - layerBits;
  const int table = f.version == 1 ? f.layer - 1 : f.layer == 1 ? 3 : 4;
  f.bitrate = std::uint32_t(kBitrates[table][bitrateIndex]) * 1000;
  f.sampleRate = kRates[rateIndex] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
  f.channels = (b[3] >> 6) == 3 ? 1 : 2;
  const std::uint32_t padding = (b[2] >> 1) & 1;
  if (f.layer == 1) {
    f.length = (12 * f.bitrate / f.sampleRate + padding) * 4;
    f.samples = 384;
  } else if (f.layer == 2 || f.version == 1) {
    f.length = 144 * f.bitrate / f.sampleRate + padding;
    f.samples = 1152;
  } else {
    f.length = 72 * f.bitrate / f.sampleRate + padding;
    f.samples = 576;
  }
  return f;
}

std::uint64_t MpegAudioEnd(ByteSource& source, std::uint64_t audioStart) {
  std::uint64_t end = source.size();
  constexpr std::uint64_t kId3v1 = 128;
  if (end >= audioStart + kId3v1) {
    const std::span<const std::uint8_t> b = source.bytes(end - kId3v1, 3);
    if (b.size() == 3 && std::memcmp(b.data(), "TAG", 3) == 0) end -= kId3v1;
  }
  // An APE tag's footer: "APETAGEX", version, size (items and footer), count, flags (bit 31: a
  // header of 32 bytes in front too).
  constexpr std::uint64_t kApeFooter = 32;
  if (end >= audioStart + kApeFooter) {
    const std::span<const std::uint8_t> b = source.bytes(end - kApeFooter, kApeFooter);
    if (b.size() == kApeFooter && std::memcmp(b.data(), "APETAGEX", 8) == 0) {
      auto le32 = [&b](std::size_t at) {
        return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
               (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
      };
      const std::uint64_t total = std::uint64_t(le32(12)) + ((le32(20) >> 31) ? 32 : 0);
      if (total >= kApeFooter && total <= end - audioStart) end -= total;
    }
  }
  return end;
}

AudioFacts ReadMpegFacts(ByteSource& source, std::uint64_t audioStart, std::uint64_t audioEnd,
                         bool exact, std::vector<std::string>* faults) {
  AudioFacts facts;
  audioEnd = std::min(audioEnd, source.size());
  if (audioStart >= audioEnd) {
    if (faults) faults->emplace_back("MPEG: no audio frame found");
    return facts;
  }
  const std::optional<Found> found =
      findFrame(source, audioStart, audioStart + kMaxSyncSearch, audioEnd);
  if (!found) {
    if (faults) faults->emplace_back("MPEG: no audio frame found");
    return facts;
  }
  const MpegFrame& f = found->frame;
  facts.codec = f.layer == 3 ? Codec::Mp3 : f.layer == 2 ? Codec::Mp2 : Codec::Mp1;
  facts.sampleRate = f.sampleRate;
  facts.channels = f.channels;

  const std::span<const std::uint8_t> first =
      source.bytes(found->at, std::min<std::size_t>(f.length, kMaxFrameBytes));
  if (const std::optional<LengthHeader> h = lengthHeader(first, f)) {
    const std::uint64_t total = h->frames * f.samples;
    const std::uint64_t cut = std::min(total, h->delay + h->padding);
    facts.seconds = double(total - cut) / f.sampleRate;
    const std::uint64_t dataAt = std::min(audioEnd, found->at + f.length);
    facts.audioBytes = audioEnd - dataAt;
    return facts;
  }
  facts.audioBytes = audioEnd - found->at;
  const FrameSample s =
      sampleFrames(source, found->at, std::min(audioEnd, found->at + kSampleBytes), f);
  if (s.frames == 0) return facts;  // the first frame alone, cut: no length to tell
  if (s.sameBitrate) {
    facts.seconds = double(facts.audioBytes) * 8 / f.bitrate;
  } else if (exact) {
    const std::uint64_t frames = countFrames(source, found->at, audioEnd, f, faults);
    facts.seconds = double(frames * f.samples) / f.sampleRate;
  } else {
    const double bytesPerSecond = double(s.bytes) * f.sampleRate / double(s.frames * f.samples);
    facts.seconds = double(facts.audioBytes) / bytesPerSecond;
    facts.estimated = true;
  }
  return facts;
}

}  // namespace audio
