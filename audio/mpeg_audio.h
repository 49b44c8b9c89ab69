#pragma once
// The facts of an MPEG audio stream (MP3, and layers I and II) from its frames: the first frame's
// rate and channels, and the length from a Xing/Info or VBRI header (exact; LAME's encoder delay
// and padding taken off), from the bytes and the bitrate of a constant-bitrate stream (exact), or
// from the frames in the stream's first 64 KiB (an estimate), or by counting every frame.
// (ISO/IEC 11172-3 and 13818-3 frame headers; the Xing, LAME and VBRI headers as their encoders
// write them.)

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/byte_source.h"

namespace audio {

// One frame header, decoded.
struct MpegFrame {
  int version = 0;            // 1, 2 or 25 (MPEG 2.5)
  int layer = 0;              // 1, 2 or 3
  std::uint32_t bitrate = 0;  // bits per second
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t length = 0;   // bytes, the header included
  std::uint32_t samples = 0;  // per channel
};

// The frame whose 4-byte header begins b; nothing when b begins no valid header (no sync, a
// reserved version, layer, bitrate or rate; a free-format frame, whose length its header does not
// tell).
std::optional<MpegFrame> MpegFrameAt(std::span<const std::uint8_t> b);

// Where the audio of an MPEG file ends: before an ID3v1 tag and an APE tag at its end (not before
// audioStart).
std::uint64_t MpegAudioEnd(ByteSource& source, std::uint64_t audioStart);

// The stream facts of the bytes [audioStart, audioEnd) (after an ID3v2 tag, before ID3v1/APE).
// exact: a stream without a length header has its frames counted (all its bytes read) instead of
// the length estimated. Damage (no frame found, junk inside the stream when counting) is named in
// faults when given. Throws only EReadFailed, from the source.
AudioFacts ReadMpegFacts(ByteSource& source, std::uint64_t audioStart, std::uint64_t audioEnd,
                         bool exact, std::vector<std::string>* faults = nullptr);

}  // namespace audio
