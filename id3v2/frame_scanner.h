#pragma once
// Internal to id3v2/.
// The frame walks of ID3v2.3 and ID3v2.4: header flags and size, ring set-up, extended header,
// then frame after frame into the tag's frame index. On entry ScratchBuffer holds the 10 header
// bytes and the file stands just after them. Codes and warnings go into the result word.

#include "id3v2/load_result.h"

namespace id3v2 {

class LoadState;

void ScanFramesV23(LoadState& state, LoadResult& result);
void ScanFramesV24(LoadState& state, LoadResult& result);

}  // namespace id3v2
