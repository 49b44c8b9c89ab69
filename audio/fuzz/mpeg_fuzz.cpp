// libFuzzer target: any bytes as an MPEG audio stream, its facts estimated and counted, and the
// whole file through the dispatch (ID3v2 tags looked past, ID3v1 and APE tags at the end left
// out), read from memory and through a descriptor with a part read ahead; both readings must
// agree (see differential.h).

#include "audio/fuzz/differential.h"
#include "audio/mpeg_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool exact : {false, true}) {
    audio::fuzz::readBothWays(data, size, [exact](audio::ByteSource& source) {
      audio::AudioFile file;
      file.facts =
          audio::ReadMpegFacts(source, 0, audio::MpegAudioEnd(source, 0), exact, &file.faults);
      return file;
    });
  }
  audio::fuzz::readBothWays(data, size,
                            [](audio::ByteSource& source) { return audio::ReadAudio(source); });
  return 0;
}
