#pragma once
// Internal to audio/'s fuzz targets: a reading of the input from memory against one through a
// file descriptor with only a part of it read ahead (its start, and its end), as the run hands
// files over. The two must agree to the last field and fault, and each must be sane: valid UTF-8
// values, a finite length that is not negative, no more audio bytes than the file holds.

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>

#include "audio/audio_file.h"
#include "audio/byte_source.h"
#include "common/fuzz/memory_file.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace audio::fuzz {

inline bool validUtf8(const std::string& s) {
  return common::forEachCodePoint(s, [](char32_t) {});
}

inline void checkSane(const AudioFile& f, std::uint64_t size) {
  if (f.facts.seconds && (!std::isfinite(*f.facts.seconds) || *f.facts.seconds < 0)) std::abort();
  if (f.facts.audioBytes > size) std::abort();
  for (const std::vector<std::string>& values : f.tags.values) {
    for (const std::string& v : values) {
      if (!validUtf8(v)) std::abort();
    }
  }
  for (const std::string& fault : f.faults) {
    if (fault.empty()) std::abort();
  }
}

inline void checkSame(const AudioFile& a, const AudioFile& b) {
  if (a.container != b.container || a.facts.codec != b.facts.codec ||
      a.facts.seconds != b.facts.seconds || a.facts.estimated != b.facts.estimated ||
      a.facts.sampleRate != b.facts.sampleRate || a.facts.bitsPerSample != b.facts.bitsPerSample ||
      a.facts.channels != b.facts.channels || a.facts.audioBytes != b.facts.audioBytes ||
      a.tags.values != b.tags.values || a.tags.hasCover != b.tags.hasCover ||
      a.id3v2At != b.id3v2At || a.faults != b.faults) {
    std::abort();
  }
}

// Reads the input with `read` from memory and through the file (its first bytes and its last
// 128 in memory, how many first bytes chosen by the input's size so that every split is tried).
inline void readBothWays(const std::uint8_t* data, std::size_t size,
                         const std::function<AudioFile(ByteSource&)>& read) {
  static common::MemoryFile file("audio-fuzz");
  file.fill(data, size);
  const std::span<const std::uint8_t> bytes(data, size);
  MemorySource memory(bytes);
  const AudioFile a = read(memory);
  checkSane(a, size);
  const std::size_t head = std::min<std::size_t>(size, 64 + size % 4096);
  const std::size_t tail = size % 3 == 0 ? 0 : std::min<std::size_t>(size, 128);
  common::UniqueFd fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) std::abort();
  FileSource ahead(fd.get(), size, bytes.first(head), bytes.last(tail));
  const AudioFile b = read(ahead);
  checkSame(a, b);
}

}  // namespace audio::fuzz
