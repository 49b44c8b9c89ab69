#pragma once
// Internal to audio/'s fuzz targets: one container reader over any bytes, through a MemorySource,
// with what every result must satisfy: texts of valid UTF-8, each fault named, a length that is a
// finite number of seconds, no more audio bytes than the file holds, no reader throwing.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "audio/readers.h"
#include "common/utf8.h"

namespace audio::fuzz {

inline bool validUtf8(const std::string& s) {
  return common::forEachCodePoint(s, [](char32_t) {});
}

inline void checkResult(const AudioFile& file, std::uint64_t size) {
  if (file.facts.audioBytes > size) std::abort();
  for (const std::vector<std::string>& values : file.tags.values)
    for (const std::string& v : values)
      if (!validUtf8(v)) std::abort();
  for (const std::string& fault : file.faults)
    if (fault.empty() || !validUtf8(fault)) std::abort();
  if (file.facts.seconds && !(std::isfinite(*file.facts.seconds) && *file.facts.seconds >= 0))
    std::abort();
}

inline bool sameResult(const AudioFile& a, const AudioFile& b) {
  return a.container == b.container && a.facts.codec == b.facts.codec &&
         a.facts.seconds == b.facts.seconds && a.facts.sampleRate == b.facts.sampleRate &&
         a.facts.bitsPerSample == b.facts.bitsPerSample && a.facts.channels == b.facts.channels &&
         a.facts.audioBytes == b.facts.audioBytes && a.tags.values == b.tags.values &&
         a.tags.hasCover == b.tags.hasCover && a.id3v2At == b.id3v2At && a.faults == b.faults;
}

// Reads the bytes with `read` (ReadMp4, ReadAsf, ReadRiff) and checks the result; a second read
// of the same source must give the same result (the reader keeps no state of its own).
template <typename Read>
void fuzzReader(Read read, const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::span<const std::uint8_t>(data, size));
  AudioFile first;
  read(source, first);
  checkResult(first, size);
  AudioFile second;
  read(source, second);
  if (!sameResult(first, second)) std::abort();
}

}  // namespace audio::fuzz
