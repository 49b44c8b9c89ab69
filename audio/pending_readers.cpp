// Until the MP4, ASF and RIFF readers land beside this one (their files still say "Being
// written."), the dispatch links against these: each names its container as not read yet. The
// build adds this file and defines SONILIST_PENDING_<READER> only while a reader's own file is the
// placeholder; delete this file once all three are in.
#include "audio/readers.h"

namespace audio {

#ifdef SONILIST_PENDING_MP4
void ReadMp4(ByteSource&, AudioFile& file) {
  file.container = Container::Mp4;
  file.faults.emplace_back("MP4: not read yet");
}
#endif
#ifdef SONILIST_PENDING_ASF
void ReadAsf(ByteSource&, AudioFile& file) {
  file.container = Container::Asf;
  file.faults.emplace_back("ASF: not read yet");
}
#endif
#ifdef SONILIST_PENDING_RIFF
void ReadRiff(ByteSource&, AudioFile& file) { file.faults.emplace_back("RIFF: not read yet"); }
#endif

}  // namespace audio
