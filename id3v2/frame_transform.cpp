/*
 * Inflates zlib-compressed frame data into a growing vector and strips unsynchronisation bytes in
 * place, then applies both to entries of the tag's frame index. Each transform clears its format
 * flag and marks the entry changed. CheckInflate turns negative zlib results into exceptions,
 * InflateStream ends the inflation when one escapes, and DecompressFrame catches them and returns
 * InflateResult codes. A frame still flagged unsynchronised is refused by DecompressFrame, so
 * RemoveFrameUnsync has to run first.
 */
#include "id3v2/frame_transform.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "id3v2/tag.h"

namespace id3v2 {

// Z_OK, Z_STREAM_END and Z_NEED_DICT are not negative and come back unchanged for the caller to
// tell apart.
int CheckInflate(int result) {
  if (result >= 0) return result;
  switch (result) {
    case Z_ERRNO:
      throw EZDecompressionError("file error");
    case Z_STREAM_ERROR:
      throw EZDecompressionError("stream error");
    case Z_DATA_ERROR:
      throw EZDecompressionError("data error");
    case Z_MEM_ERROR:
      throw EZDecompressionError("insufficient memory");
    case Z_BUF_ERROR:
      throw EZDecompressionError("buffer error");
    case Z_VERSION_ERROR:
      throw EZDecompressionError("incompatible version");
    default:
      throw EZDecompressionError("unknown zlib error");
  }
}

namespace {

// Ends the inflation on every way out; the normal way checks inflateEnd's result too.
class InflateStream {
 public:
  InflateStream() = default;
  ~InflateStream() {
    if (m_open) inflateEnd(&z);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  // m_open is set only after inflateInit succeeds, so a failed init never reaches inflateEnd in
  // the destructor.
  void init() {
    CheckInflate(inflateInit(&z));
    m_open = true;
  }
  // m_open is cleared before the call, so a throwing inflateEnd is not called a second time by the
  // destructor.
  void end() {
    m_open = false;
    CheckInflate(inflateEnd(&z));
  }
  z_stream z{};

 private:
  bool m_open = false;
};

}  // namespace

std::vector<std::uint8_t> InflateBuffer(const std::uint8_t* input, std::size_t inputSize,
                                        std::size_t sizeEstimate, std::size_t limit) {
  limit = std::min(limit, kMaxInflatedSize);
  // The input size rounded up to a multiple of 256: 300 gives 512, 0 gives 0.
  const std::size_t step = (inputSize + 255) & ~std::size_t(255);
  std::size_t outSize = std::min(sizeEstimate != 0 ? sizeEstimate : step, limit);
  // avail_in is a 32-bit uInt and cannot describe a larger input.
  if (inputSize > 0xFFFFFFFFu) throw EZDecompressionError("buffer error");
  // resize() grows geometrically underneath, so many growth steps stay linear in time.
  std::vector<std::uint8_t> out(outSize);
  InflateStream s;
  s.z.next_in = const_cast<Bytef*>(input);
  s.z.avail_in = static_cast<uInt>(inputSize);
  s.z.next_out = out.data();
  s.z.avail_out = static_cast<uInt>(outSize);
  s.init();
  for (;;) {
    const int r = CheckInflate(inflate(&s.z, Z_NO_FLUSH));
    if (r == Z_STREAM_END) break;
    // No dictionary is ever supplied: asking again would only ask again.
    if (r == Z_NEED_DICT) throw EZDecompressionError("need dictionary");
    // With an empty input the step is 0 and the output could never grow.
    if (step == 0) throw EZDecompressionError("buffer error");
    // The output is full (zlib stops only then, or at the end of its input).
    if (s.z.avail_out != 0) throw EZDecompressionError("buffer error");
    // The output is full and already at the limit, so the stream inflates to more than the limit
    // allows.
    if (outSize >= limit) throw EInflateLimit();
    const std::size_t produced = outSize - s.z.avail_out;
    // With a 300-byte input, no estimate and the default limit, the output goes 512, 1024, 1536
    // and so on, clamped to the limit.
    outSize = std::min(outSize + step, limit);
    // Capacity grows geometrically, but never past the limit.
    if (outSize > out.capacity()) out.reserve(std::min(std::max(outSize, 2 * out.capacity()), limit));
    out.resize(outSize);
    // resize may move the storage, so the output pointer is set again from the bytes already
    // produced.
    s.z.next_out = out.data() + produced;
    s.z.avail_out = static_cast<uInt>(outSize - produced);
  }
  // avail_out counts the unused tail; the vector is cut to exactly what was produced.
  const std::size_t produced = outSize - s.z.avail_out;
  s.end();
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

std::size_t RemoveUnsyncInPlace(std::uint8_t* data, std::size_t size) {
  // Fewer than 3 bytes cannot hold 0xFF, 0x00 and a follower.
  if (size < 3) return size;
  std::size_t tgt = 1;
  std::size_t src = 1;
  std::uint8_t prev = data[0];
  // Judge bytes 1..size-2 on their stored neighbours; the last byte has no follower and stays.
  while (src + 1 < size) {
    const std::uint8_t b = data[src];
    // tgt never passes src, so each byte is read before it can be overwritten. 0xFF 0x00 0xE0 0x41
    // becomes 0xFF 0xE0 0x41, returning 3; prev takes the kept follower, which is itself never
    // judged.
    if (b == 0x00 && prev == 0xFF) {
      const std::uint8_t follower = data[src + 1];
      if (follower == 0x00 || follower >= 0xE0) {
        data[tgt++] = follower;
        prev = follower;
        src += 2;
        continue;
      }
    }
    data[tgt++] = b;
    prev = b;
    ++src;
  }
  if (src < size) data[tgt++] = data[src];
  return tgt;
}

UnsyncResult TFrameIndex::RemoveFrameUnsync(std::uint32_t i) {
  FrameEntry& e = at(i);
  if (!(e.FormatFlags & kFlagUnsync)) return UnsyncResult::NotUnsynchronised;
  const std::size_t kept = RemoveUnsyncInPlace(e.Data.data(), e.Data.size());
  e.Data.setSize(kept);
  // With the flag cleared, a second call returns NotUnsynchronised and leaves the data alone.
  e.FormatFlags = static_cast<std::uint8_t>(e.FormatFlags & ~kFlagUnsync);
  e.Changed = true;
  return UnsyncResult::Done;
}

InflateResult TFrameIndex::DecompressFrame(std::uint32_t i, std::size_t limit) {
  FrameEntry& e = at(i);
  // Inserted unsync bytes or encryption would corrupt the zlib stream, so these cases are turned
  // away before inflating.
  if (e.FormatFlags & kFlagUnsync) return InflateResult::Unsynchronised;
  if (e.FormatFlags & kFlagEncryption) return InflateResult::Encrypted;
  if (!(e.FormatFlags & kFlagCompression)) return InflateResult::NotCompressed;
  try {
    std::vector<std::uint8_t> inflated = InflateBuffer(e.Data.data(), e.Data.size(), 0, limit);
    const InflateResult code =
        inflated.size() == e.DataLength ? InflateResult::Done : InflateResult::SizeDiffers;
    e.DataLength = 0;
    e.Data.assign(std::move(inflated));
    e.FormatFlags = static_cast<std::uint8_t>(e.FormatFlags & ~kFlagCompression);
    e.Changed = true;
    return code;
  } catch (const EInflateLimit&) {
    return InflateResult::OverLimit;
  } catch (const std::exception&) {
    return InflateResult::Failed;
  }
}

}  // namespace id3v2
