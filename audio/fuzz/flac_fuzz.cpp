// libFuzzer target: any bytes as a FLAC file (its metadata walked from offset 0 whatever its first
// bytes, and again through the dispatch), read from memory and through a descriptor with a part
// read ahead; both readings must agree (see differential.h).

#include "audio/fuzz/differential.h"
#include "audio/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  audio::fuzz::readBothWays(data, size, [](audio::ByteSource& source) {
    audio::AudioFile file;
    audio::ReadFlac(source, 0, file);
    return file;
  });
  audio::fuzz::readBothWays(data, size,
                            [](audio::ByteSource& source) { return audio::ReadAudio(source); });
  return 0;
}
