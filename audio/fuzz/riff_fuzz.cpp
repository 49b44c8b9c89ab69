// libFuzzer target: any bytes as a WAV or AIFF file, read by ReadRiff through a MemorySource;
// every result checked (reader_fuzz.h).

#include <cstddef>
#include <cstdint>

#include "audio/fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  audio::fuzz::fuzzReader(audio::ReadRiff, data, size);
  return 0;
}
