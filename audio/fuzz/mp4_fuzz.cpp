// libFuzzer target: any bytes as an MP4 (AAC, ALAC) file, read from memory and through a descriptor
// with a part read ahead; both readings must agree (see differential.h).

#include "audio/fuzz/differential.h"
#include "audio/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  audio::fuzz::readBothWays(data, size, [](audio::ByteSource& source) {
    audio::AudioFile file;
    audio::ReadMp4(source, file);
    return file;
  });
  return 0;
}
