#pragma once
// Internal to id3v2/.
// Frame-level transforms: unsynchronisation removal and zlib inflation (the inflate side only).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace id3v2 {

// A zlib failure; carries only a message.
class EZLibError : public std::runtime_error {
 public:
  explicit EZLibError(const std::string& message) : std::runtime_error(message) {}
};

// Any zlib failure met while inflating; the message is zlib's text for the result.
class EZDecompressionError : public EZLibError {
 public:
  explicit EZDecompressionError(const std::string& message) : EZLibError(message) {}
};

// A stream that inflates to more than the caller allows.
class EInflateLimit : public EZDecompressionError {
 public:
  EInflateLimit() : EZDecompressionError("output limit") {}
};

// Returns a zlib result of 0 or more unchanged; throws EZDecompressionError for a negative one.
int CheckInflate(int result);

// No frame can hold more than a tag can: the 28-bit synchsafe sizes of ID3v2 end at 256 MiB.
inline constexpr std::size_t kMaxInflatedSize = std::size_t(1) << 28;

// Inflates one complete zlib stream (zlib header, 15-bit window). The output starts at
// sizeEstimate bytes, or the input size rounded up to 256 when that is 0, grows by that rounded
// size at a time and ends exactly as large as the inflated data. Throws EZDecompressionError for
// any zlib failure or a stream that needs a preset dictionary, EInflateLimit for output beyond
// limit bytes (at most kMaxInflatedSize), before holding more than that.
std::vector<std::uint8_t> InflateBuffer(const std::uint8_t* input, std::size_t inputSize,
                                        std::size_t sizeEstimate,
                                        std::size_t limit = kMaxInflatedSize);

// ID3v2.4 structure 6.1 unsynchronisation removal over a whole buffer, in place: a 0x00 after
// 0xFF is dropped when the next stored byte is 0x00 or 0xE0..0xFF. Returns the new size.
std::size_t RemoveUnsyncInPlace(std::uint8_t* data, std::size_t size);

}  // namespace id3v2
