#pragma once
// Internal to id3v2/.
// What one LoadFromFile call holds: the open file, the scratch buffer and the ring. It lives on
// the stack of that call; its destructor releases everything on every way out.

#include <cstdint>
#include <optional>

#include "id3v2/memory_stream.h"
#include "id3v2/ring_buffer.h"
#include "id3v2/source_file.h"

namespace id3v2 {

class Tid3v2tag;

class LoadState {
 public:
  LoadState(Tid3v2tag& tag, std::uint64_t seekOffset) : CurrentTag(tag), SeekOffset(seekOffset) {}
  ~LoadState() { ReleaseLoadState(); }
  LoadState(const LoadState&) = delete;
  LoadState& operator=(const LoadState&) = delete;

  // Frees the ring, the scratch buffer and closes the file; safe at any point and more than once.
  void ReleaseLoadState() {
    Ring.reset();
    ScratchBuffer.clear();
    SourceStream.close();
  }

  Tid3v2tag& CurrentTag;
  const std::uint64_t SeekOffset;
  SourceFile SourceStream;
  MemoryStream ScratchBuffer;
  std::optional<RingBuffer> Ring;
};

}  // namespace id3v2
