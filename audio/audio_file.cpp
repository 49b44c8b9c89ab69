#include "audio/audio_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/mpeg_audio.h"
#include "audio/readers.h"
#include "id3v2/tag_format.h"

namespace audio {

namespace {

// A tagger may stack tags; more than this in front of the audio is junk, not tags.
constexpr int kMaxStackedTags = 4;
// What the sniff looks at behind each tag.
constexpr std::size_t kSniffBytes = 64;

bool startsWith(std::span<const std::uint8_t> b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// The ASF header object's GUID, 75B22630-668E-11CF-A6D9-00AA0062CE6C as stored.
constexpr std::uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The end of an ID3v2 tag beginning b (with a 2.4 footer), or nothing.
std::optional<std::uint64_t> id3v2End(std::span<const std::uint8_t> b) {
  const std::optional<id3v2::TagHeader> h = id3v2::TagHeader::Parse(b.data(), b.size());
  if (!h) return std::nullopt;
  constexpr std::uint8_t kFooter = 0x10;
  return h->end() + (h->major == 4 && (h->flags & kFooter) ? id3v2::TagHeader::kSize : 0);
}

// The containers told by their first bytes alone (no ID3v2 in front).
Container sniffPlain(std::span<const std::uint8_t> b) {
  if (startsWith(b, 0, "fLaC")) return Container::Flac;
  if (startsWith(b, 0, "OggS")) return Container::Ogg;
  if (startsWith(b, 4, "ftyp")) return Container::Mp4;
  if (b.size() >= 16 && std::memcmp(b.data(), kAsfHeaderGuid, 16) == 0) return Container::Asf;
  if (startsWith(b, 0, "RIFF") && startsWith(b, 8, "WAVE")) return Container::Wav;
  if (startsWith(b, 0, "FORM") && (startsWith(b, 8, "AIFF") || startsWith(b, 8, "AIFC"))) {
    return Container::Aiff;
  }
  if (MpegFrameAt(b)) return Container::Mpeg;
  return Container::Unknown;
}

}  // namespace

std::string_view CodecName(Codec codec) {
  switch (codec) {
    case Codec::Unknown:
      return "";
    case Codec::Mp3:
      return "MP3";
    case Codec::Flac:
      return "FLAC";
    case Codec::Vorbis:
      return "Vorbis";
    case Codec::Opus:
      return "Opus";
    case Codec::Aac:
      return "AAC";
    case Codec::Alac:
      return "ALAC";
    case Codec::Wma:
      return "WMA";
    case Codec::Pcm:
      return "PCM";
    case Codec::Mp2:
      return "MP2";
    case Codec::Mp1:
      return "MP1";
  }
  return "";
}

std::string_view TagFields::first(Field f) const {
  const std::vector<std::string>& v = (*this)[f];
  return v.empty() ? std::string_view() : std::string_view(v.front());
}

bool TagFields::empty() const {
  return !hasCover && std::all_of(values.begin(), values.end(),
                                  [](const std::vector<std::string>& v) { return v.empty(); });
}

Container SniffContainer(std::span<const std::uint8_t> first) {
  std::uint64_t at = 0;
  for (int k = 0; k < kMaxStackedTags; ++k) {
    const std::optional<std::uint64_t> end = id3v2End(first.subspan(std::size_t(at)));
    if (!end) break;
    // A tag reaching past what we were given may hide anything; an ID3v2 tag says MP3 first.
    if (*end >= first.size() - at) return Container::Mpeg;
    at += *end;
  }
  const Container c = sniffPlain(first.subspan(std::size_t(at)));
  // Behind a tag, only FLAC is read as its own container (taggers put ID3 in front of it);
  // anything else behind an ID3v2 tag is taken as MP3, the tag's own format.
  if (at > 0 && c != Container::Flac) return Container::Mpeg;
  return c;
}

AudioFile ReadAudio(ByteSource& source, bool exactLength) {
  AudioFile file;
  // Look past the ID3v2 tags in front, each by its header, reading only their headers.
  std::uint64_t streamAt = 0;
  std::vector<std::uint8_t> head;
  for (int k = 0; k <= kMaxStackedTags; ++k) {
    const std::span<const std::uint8_t> b = source.bytes(streamAt, kSniffBytes);
    head.assign(b.begin(), b.end());
    const std::optional<std::uint64_t> end = k < kMaxStackedTags ? id3v2End(head) : std::nullopt;
    if (!end) break;
    streamAt += *end;
  }
  Container container = sniffPlain(head);
  if (streamAt > 0 && container != Container::Flac) container = Container::Mpeg;
  file.container = container;
  switch (container) {
    case Container::Unknown:
      file.faults.emplace_back("not an audio file of a known format");
      break;
    case Container::Mpeg:
      file.facts = ReadMpegFacts(source, streamAt, MpegAudioEnd(source, streamAt), exactLength,
                                 &file.faults);
      break;
    case Container::Flac:
      if (streamAt > 0) file.id3v2At = 0;
      ReadFlac(source, streamAt, file);
      break;
    case Container::Ogg:
      ReadOgg(source, file);
      break;
    case Container::Mp4:
      ReadMp4(source, file);
      break;
    case Container::Asf:
      ReadAsf(source, file);
      break;
    case Container::Wav:
    case Container::Aiff:
      ReadRiff(source, file);
      break;
  }
  return file;
}

}  // namespace audio
