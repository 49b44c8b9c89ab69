// FLAC (the format's specification, RFC 9639): "fLaC", then metadata blocks, each with a 4-byte
// header (last-block flag, 7-bit type, 24-bit length), then the audio frames. STREAMINFO gives the
// rate, channels, bits and total samples; VORBIS_COMMENT the tags; PICTURE a cover. Other blocks
// (padding, seek table, application data) are passed over by their size, unread.

#include <algorithm>
#include <cstring>
#include <string>

#include "audio/readers.h"
#include "audio/vorbis_comment.h"

namespace audio {

namespace {

// More metadata blocks than this are junk, not a tagger's work (each needs 4 bytes at least, so a
// file of zeros would otherwise be walked block by block).
constexpr int kMaxBlocks = 4096;
// The comment block is fed to its reader in parts of this size.
constexpr std::size_t kFeedBytes = 64u << 10;

enum BlockType : std::uint8_t {
  kStreamInfo = 0,
  kVorbisComment = 4,
  kPicture = 6,
  kInvalid = 127,
};

const char* blockName(std::uint8_t type) {
  switch (type) {
    case kStreamInfo:
      return "STREAMINFO";
    case kVorbisComment:
      return "VORBIS_COMMENT";
    case kPicture:
      return "PICTURE";
    default:
      return "metadata";
  }
}

void readStreamInfo(std::span<const std::uint8_t> b, AudioFacts& facts) {
  // 16 bits min block, 16 max block, 24 min frame, 24 max frame; then 20 bits rate, 3 channels
  // - 1, 5 bits per sample - 1, 36 total samples.
  const std::uint8_t* p = b.data() + 10;
  facts.sampleRate = (std::uint32_t(p[0]) << 12) | (std::uint32_t(p[1]) << 4) | (p[2] >> 4);
  facts.channels = ((p[2] >> 1) & 7) + 1;
  facts.bitsPerSample = (((p[2] & 1) << 4) | (p[3] >> 4)) + 1;
  const std::uint64_t samples = (std::uint64_t(p[3] & 0x0F) << 32) | (std::uint64_t(p[4]) << 24) |
                                (std::uint64_t(p[5]) << 16) | (std::uint64_t(p[6]) << 8) | p[7];
  // A total of 0 means "not known" (a stream written without seeking back).
  if (samples > 0 && facts.sampleRate > 0) facts.seconds = double(samples) / facts.sampleRate;
}

// The comment block's bytes [at, at + available), fed in parts, covers skipped unread.
void readComments(ByteSource& source, std::uint64_t at, std::uint64_t length,
                  std::uint64_t available, AudioFile& file) {
  VorbisCommentReader comments(file.tags, length, "FLAC");
  std::uint64_t done = 0;
  while (done < available && !comments.done()) {
    if (const std::uint64_t skip = std::min(comments.skippable(), available - done)) {
      comments.skip(skip);
      done += skip;
      continue;
    }
    const std::span<const std::uint8_t> b =
        source.bytes(at + done, std::size_t(std::min<std::uint64_t>(kFeedBytes, available - done)));
    if (b.empty()) break;
    comments.feed(b);
    done += b.size();
  }
  comments.finish(file.faults);
}

}  // namespace

void ReadFlac(ByteSource& source, std::uint64_t streamAt, AudioFile& file) {
  file.container = Container::Flac;
  file.facts.codec = Codec::Flac;
  const std::uint64_t size = source.size();
  std::uint64_t at = streamAt + 4;  // past "fLaC"
  bool streamInfo = false;
  bool last = false;
  for (int k = 0; !last; ++k) {
    if (k == kMaxBlocks) {
      file.faults.emplace_back("FLAC: more than " + std::to_string(kMaxBlocks) +
                               " metadata blocks");
      return;
    }
    const std::span<const std::uint8_t> h = source.bytes(at, 4);
    if (h.size() < 4) {
      file.faults.emplace_back("FLAC: metadata cut short");
      return;
    }
    last = (h[0] & 0x80) != 0;
    const std::uint8_t type = h[0] & 0x7F;
    const std::uint64_t length =
        (std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | std::uint64_t(h[3]);
    if (type == kInvalid) {
      file.faults.emplace_back("FLAC: invalid metadata block");
      return;
    }
    const std::uint64_t body = at + 4;
    const std::uint64_t available = std::min(length, size - std::min(size, body));
    const bool cut = available < length;
    switch (type) {
      case kStreamInfo: {
        constexpr std::size_t kStreamInfoSize = 34;
        if (streamInfo) break;  // only the first counts
        if (length < kStreamInfoSize) {
          file.faults.emplace_back("FLAC: STREAMINFO block too short");
          break;
        }
        const std::span<const std::uint8_t> b = source.bytes(body, kStreamInfoSize);
        if (b.size() < kStreamInfoSize) break;  // cut: named below
        readStreamInfo(b, file.facts);
        streamInfo = true;
        break;
      }
      case kVorbisComment:
        readComments(source, body, length, available, file);
        break;
      case kPicture:
        file.tags.hasCover = true;
        break;
      default:
        break;
    }
    if (cut) {
      file.faults.push_back(std::string("FLAC: ") + blockName(type) + " block cut short");
      return;
    }
    at = body + length;
  }
  if (!streamInfo) file.faults.emplace_back("FLAC: no STREAMINFO block");
  // The audio frames run from the end of the metadata to the end of the file, less an ID3v1 tag
  // a tagger may have put there.
  std::uint64_t end = size;
  constexpr std::uint64_t kId3v1 = 128;
  if (end >= at + kId3v1) {
    const std::span<const std::uint8_t> t = source.bytes(end - kId3v1, 3);
    if (t.size() == 3 && std::memcmp(t.data(), "TAG", 3) == 0) end -= kId3v1;
  }
  file.facts.audioBytes = end - std::min(end, at);
  if (at >= size) file.faults.emplace_back("FLAC: no audio frames");
}

}  // namespace audio
