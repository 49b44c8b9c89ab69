#pragma once
// The frame list of an ID3v2.3 or ID3v2.4 tag, walked frame header by frame header. The rules of
// what stands where a frame is due (padding, a frame id, its size, flags and extra header fields)
// are written here once: the reader's frame scanner walks the tag it loads with them, and a caller
// that reads a file ahead asks TagNeeds which bytes of the tag a frame filter needs.

#include <array>
#include <cstdint>
#include <string_view>

#include "id3v2/opened_file.h"
#include "id3v2/tag_format.h"

namespace id3v2 {

// Where the walk takes the tag's bytes from: the frame list in order.
class TagBytes {
 public:
  virtual ~TagBytes() = default;
  // Tag bytes not yet taken.
  virtual std::uint32_t remaining() const = 0;
  // Takes the next n bytes (n <= remaining()) and returns them, valid until the next call; null
  // when they are not at hand (TagNeeds: not read yet). May throw ShortRead.
  virtual const std::uint8_t* take(std::uint32_t n) = 0;
  // Tag bytes taken so far, counted from the tag header's first byte.
  virtual std::uint32_t taken() const = 0;
};

// One frame header, with its extra fields, in the ID3v2.4 layout.
struct FrameHeader {
  std::array<char, 4> id{};  // A-Z (a-z taken as A-Z) and 0-9
  std::uint32_t offset = 0;  // the header's distance from the tag header's first byte
  std::uint32_t size = 0;    // the size field; after fields(): the data's size, fields taken off
  std::uint32_t plainSize = 0;  // the size field read as a plain 32-bit number
  std::uint8_t status = 0;
  std::uint8_t format = 0;
  std::uint32_t dataLength = 0;  // the extra fields, where present
  std::uint8_t encryptionMethod = 0;
  std::uint8_t groupId = 0;
  std::string_view idView() const { return {id.data(), id.size()}; }
};

// What stands where the next frame is due.
enum class FrameSpot {
  Frame,       // a frame header (after fields(): its extra fields read, its data next)
  Padding,     // padding begins (the candidate bytes are taken)
  End,         // the last tag bytes, too few or just enough for a header: no frame follows
  BadId,       // bytes that are no frame id
  BadSize,     // the size runs past the tag
  BadFields,   // the frame is too small for the extra fields its flags announce
  Unavailable, // TagBytes had not the bytes at hand
  OlderId      // tolerant only: an ID3v2.2 id padded with a NUL that has no newer twin
};

// Whether the 4 bytes at b are a frame id (A-Z, a-z taken as A-Z, 0-9); the id goes to *id.
bool FrameIdAt(const std::uint8_t* b, std::array<char, 4>* id = nullptr);

// The ID3v2.3 id of a text frame whose ID3v2.2 id (3 characters) the catalogue shows; null for the
// others.
const char* NewerFrameId(const std::uint8_t* olderId);



class FrameWalker {
 public:
  FrameWalker(TagBytes& bytes, std::uint8_t majorVersion)
      : m_bytes(bytes), m_v24(majorVersion == 4) {}

  // The catalogue's reading: an ID3v2.2 id padded with a NUL (a writer's quirk) is read as its
  // ID3v2.3 twin (OlderId where it has none) instead of BadId.
  void setTolerant(bool on) { m_tolerant = on; }
  // From now on ID3v2.4 sizes are read as plain 32-bit numbers (a writer that never made them
  // synchsafe).
  void usePlainSizes() { m_plainSizes = true; }
  bool plainSizes() const { return m_plainSizes; }

  // Takes the candidate header bytes (10, or what is left of the tag) and tells what they are:
  // Padding, End, BadId, Frame (id, offset, size field and flags filled in) or Unavailable.
  FrameSpot header(FrameHeader& h);
  // How many bytes the last header() took.
  std::uint32_t candidateLength() const { return m_candidate; }
  // For a Frame from header(): checks its size against the tag and takes its extra header fields
  // (h.size is then the data's size; the fields read before a BadFields are filled in).
  FrameSpot fields(FrameHeader& h);

 private:
  // The next n bytes, or null when TagBytes has them not at hand.
  const std::uint8_t* field(std::uint32_t& size, std::uint32_t n, bool& tooSmall);

  TagBytes& m_bytes;
  const bool m_v24;
  bool m_tolerant = false;
  bool m_plainSizes = false;
  std::uint32_t m_candidate = 0;
};

// Which bytes of the tag at the start of a file a reader with a frame filter needs: every frame
// header and extra field, and the data of the frames the filter keeps. Asked over the bytes a
// caller has read so far, it names the next range it lacks; the caller reads that and asks again,
// until the walk is over. Where the walk stops early (a damaged frame list) the reader reads what
// it needs itself: the answer decides how much is read ahead, never what the reader finds.
class TagNeeds {
 public:
  // File bytes [from, to); empty when nothing more is needed.
  struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool empty() const { return from >= to; }
  };
  // Gives file bytes [at, at + n) where the caller holds them in one run of memory, else null.
  class Memory {
   public:
    virtual ~Memory() = default;
    virtual const std::uint8_t* bytesAt(std::uint64_t at, std::size_t n) const = 0;
  };

  // Whether the frames of this tag can be walked so: ID3v2.3 or 2.4, without ID3v2.3's tag-level
  // unsynchronisation (it hides the frame sizes) and without an extended header (rare enough to be
  // read whole).
  static bool Walkable(const TagHeader& header);

  TagNeeds(const TagHeader& header, FrameFilter keep) : m_header(header), m_keep(keep) {}
  // The next range the walk needs that memory lacks; empty when the walk is over.
  Range next(const Memory& memory);

 private:
  const TagHeader m_header;
  const FrameFilter m_keep;
  std::uint64_t m_at = TagHeader::kSize;  // the next frame header, walked up to here
};

}  // namespace id3v2
