#pragma once
// Internal to audio/: one reader per container, each over a source SniffContainer judged to be
// of its kind. Each fills `file` (container, facts, tags, id3v2At, faults) and never throws for
// what the bytes say.

#include <cstdint>

#include "audio/audio_file.h"

namespace audio {

void ReadFlac(ByteSource& source, std::uint64_t streamAt, AudioFile& file);  // flac_reader.cpp
void ReadOgg(ByteSource& source, AudioFile& file);                           // ogg_reader.cpp
void ReadMp4(ByteSource& source, AudioFile& file);                           // mp4_reader.cpp
void ReadAsf(ByteSource& source, AudioFile& file);                           // asf_reader.cpp
void ReadRiff(ByteSource& source, AudioFile& file);  // WAV and AIFF (riff_reader.cpp)

}  // namespace audio
