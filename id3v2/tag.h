#pragma once
// The ID3v2 tag reader (ID3v2.3 and ID3v2.4): the tag object, its frame index and text fetching.
// Failures are result codes; the only exceptions that leave this header's operations are
// ERangeError for a bad frame index and std::bad_alloc for memory exhaustion.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "id3v2/load_result.h"
#include "id3v2/memory_stream.h"
#include "id3v2/opened_file.h"

namespace id3v2 {

class LoadState;

// A frame index or flag selector outside its range. The message is always
// "Array range out of bounds.".
class ERangeError : public std::out_of_range {
 public:
  ERangeError() : std::out_of_range("Array range out of bounds.") {}
};

// Format-flag bits, ID3v2.4 layout (both the held and the stored format byte).
inline constexpr std::uint8_t kFlagGrouping = 0x40;
inline constexpr std::uint8_t kFlagCompression = 0x08;
inline constexpr std::uint8_t kFlagEncryption = 0x04;
inline constexpr std::uint8_t kFlagUnsync = 0x02;
inline constexpr std::uint8_t kFlagDataLength = 0x01;

// What one tag may cost, whatever the file claims; real tags stay far below (hundreds of frames,
// a few MB of pictures). Meeting a limit sets WarnTagCut.
inline constexpr std::uint32_t kMaxFrames = 65536;           // frames indexed per tag
inline constexpr std::size_t kMaxFrameData = 16u << 20;      // frame data held per tag
inline constexpr std::size_t kMaxTextFrameSize = 1u << 20;   // a text frame, inflated or not

// One frame of the tag. The held flags (StatusFlags, FormatFlags) describe the bytes now in Data;
// the stored flags keep what the file said.
struct FrameEntry {
  bool Changed = false;
  std::uint32_t FrameOffset = 0;   // frame header's distance from the tag header's first byte
  std::uint32_t HeaderLength = 0;  // 10 plus the extra header bytes
  std::string FrameID;             // 4 characters, A-Z or 0-9
  std::uint8_t StatusFlags = 0;
  std::uint8_t FormatFlags = 0;
  std::uint8_t StoredStatusFlags = 0;
  std::uint8_t StoredFormatFlags = 0;
  std::uint32_t DataLength = 0;  // size once decompressed; 0 after decompression
  std::uint8_t EncryptionMethod = 0;
  std::uint8_t GroupId = 0;
  MemoryStream Data;
};

// Which byte of a frame's flag pair an operation reads or writes.
enum class FlagByte : int { Status = 1, Format = 2 };

// What RemoveFrameUnsync did.
enum class UnsyncResult : std::int32_t { Done = 0, NotUnsynchronised = -1, Failed = 4 };

// What DecompressFrame did; the entry is unchanged after every result but Done and SizeDiffers.
enum class InflateResult : std::int32_t {
  Done = 0,
  NotCompressed = -1,
  SizeDiffers = -2,  // inflated, but to another size than DataLength
  Encrypted = 1,
  Unsynchronised = 2,  // the unsynchronisation must be removed first
  OverLimit = 3,  // would inflate beyond the limit
  Failed = 4,
};

// The frames of one tag, numbered from 1 in tag order. Every index outside 1..Count() and every
// FlagByte other than the two named ones throws ERangeError and changes nothing.
class TFrameIndex {
 public:
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Items.size()); }

  // Appends an entry for a 4-character id (a-z taken as A-Z); returns its index, or 0 if refused.
  std::uint32_t AddFrame(const std::string& id);
  // Frees every entry, last to first.
  void Clear();
  // Frees the last entry (the tolerant reading's damaged frame).
  void DropLast() {
    if (!Items.empty()) Items.pop_back();
  }
  // The same, but keeps the room of a usual tag's entries for the next tag read into the index.
  void ClearForReuse();

  const FrameEntry& Item(std::uint32_t i) const;  // read access for tools and tests
  std::string GetFrameID(std::uint32_t i) const;
  std::uint32_t GetFrameOffset(std::uint32_t i) const;
  void SetFrameOffset(std::uint32_t i, std::uint32_t offset);
  void SetHeaderLength(std::uint32_t i, std::uint32_t length);
  void SetDataLength(std::uint32_t i, std::uint32_t length);
  void SetEncryptionMethod(std::uint32_t i, std::uint8_t method);
  void SetGroupId(std::uint32_t i, std::uint8_t group);
  std::size_t GetDataSize(std::uint32_t i) const;
  MemoryStream& GetData(std::uint32_t i);

  // Stored format flags: how the frame was found in the file.
  bool FrameGrouped(std::uint32_t i) const;
  bool FrameCompressed(std::uint32_t i) const;
  bool FrameEncrypted(std::uint32_t i) const;
  bool FrameUnsynchronised(std::uint32_t i) const;
  bool FrameHasDataLength(std::uint32_t i) const;
  // Held format flags: the bytes now in Data.
  bool DataCompressed(std::uint32_t i) const;

  std::uint8_t GetFlags(std::uint32_t i, FlagByte which) const;
  void SetFlags(std::uint32_t i, FlagByte which, std::uint8_t flags);
  void SetStoredFlags(std::uint32_t i, FlagByte which, std::uint8_t flags);

  // Frame-level unsynchronisation removal, in place.
  UnsyncResult RemoveFrameUnsync(std::uint32_t i);
  // zlib inflation, in place, of at most limit bytes.
  InflateResult DecompressFrame(std::uint32_t i, std::size_t limit = kMaxFrameData);

 private:
  FrameEntry& at(std::uint32_t i);
  const FrameEntry& at(std::uint32_t i) const;

  std::vector<FrameEntry> Items;
};

// Result codes of GetTextFrame and DecodeFrameText.
inline constexpr std::uint8_t kTextOk = 0;
inline constexpr std::uint8_t kTextNoFrame = 1;
inline constexpr std::uint8_t kTextEmpty = 2;
inline constexpr std::uint8_t kTextBadId = 3;
inline constexpr std::uint8_t kTextUnrepresentable = 4;
inline constexpr std::uint8_t kTextBadEncoding = 5;
inline constexpr std::uint8_t kTextMalformed = 8;
inline constexpr std::uint8_t kTextEncrypted = 9;

// The most strings GetTextFrameValues and DecodeFrameValues give for one frame; later ones are
// left out (a frame of many NULs must not become millions of strings).
inline constexpr std::size_t kMaxTextValues = 256;

// The tag object: what the reader learned from the last file's ID3v2 tag. One object serves any
// number of reads; each read overwrites its fields and refills Frames. Not thread-safe.
class Tid3v2tag {
 public:
  Tid3v2tag() = default;
  virtual ~Tid3v2tag();
  Tid3v2tag(const Tid3v2tag&) = delete;
  Tid3v2tag& operator=(const Tid3v2tag&) = delete;

  // Reads the ID3v2 tag found at byte Offset of the file (sizes and offsets are 64-bit: files of
  // 4 GiB and more are read like any other). Returns the result word: high byte the outcome, low
  // byte warning bits; 0x00FF or less is a usable tag whose frames may be fetched.
  std::uint16_t LoadFromFile(const std::string& FileName, std::uint64_t Offset);

  // Hands a file opened ahead (OpenedFile) to the next LoadFromFile: if that load is for the same
  // name, it reads the file handed over instead of opening the name again, with the same result;
  // otherwise the file is closed unread. Either way the next load ends the hand-over.
  void HandOver(OpenedFile file) { m_handedOver = std::move(file); }
  // The descriptor of the file handed over that the last load read, for the caller to close when
  // it likes (invalid when there is none); the next load or the destructor closes one not taken.
  common::UniqueFd HandBack() { return std::move(m_handedBack); }
  // That descriptor while it is not taken back, if the last load read path; -1 otherwise.
  int HandedDescriptor(const std::string& path) const {
    return m_handedBack.valid() && FileName == path ? m_handedBack.get() : -1;
  }
  // The tail of the file the last load read, if it was handed over with one (OpenedFile::tail)
  // and path names it; null otherwise.
  const FileTail* HandedTail(const std::string& path) const {
    return m_handedTail && m_handedTailPath == path ? &*m_handedTail : nullptr;
  }

  // Fetches the first frame with this exact id (T???, not TXXX) and decodes its first string.
  // text receives one byte per character (ISO-8859-1 code points 0x00-0xFF). Restores
  // unsynchronised and compressed frames in place on the way. Result: kText* code; a frame of
  // more than kMaxTextFrameSize bytes, stored or inflated, is kTextMalformed (and WarnTagCut is
  // added to LastResult).
  std::uint8_t GetTextFrame(const std::string& id, std::string& text);

  // Readies frame i (numbered from 1) for decoding its text as GetTextFrame does: removes its
  // unsynchronisation and inflates it in place. kTextOk, kTextEmpty for no data, kTextEncrypted,
  // or kTextMalformed for a frame larger than kMaxTextFrameSize (WarnTagCut added to LastResult).
  // A frame that does not inflate stays compressed (TFrameIndex::DataCompressed) and is kTextOk.
  std::uint8_t RestoreTextFrame(std::uint32_t i);

  // Decodes the string at `start` of data. byteLimit 0 means no limit. Encoding 0 ISO-8859-1,
  // 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8, 9 UTF-16LE. Result: 0, 2, 4, 5 or 8.
  static std::uint8_t DecodeFrameText(const MemoryStream& data, std::uint32_t start,
                                      std::uint32_t byteLimit, std::uint8_t encoding,
                                      std::string& text, bool multiLine);

  // The Unicode form of GetTextFrame and DecodeFrameText: the same fetch, the same rules and
  // codes, but the text is UTF-8 and holds every character. A UTF-16 unit above 0x00FF is a
  // character (a high surrogate and a low one together, any other surrogate U+FFFD); a UTF-8 lead
  // byte 0xC4-0xF4 starts a sequence of two to four bytes, and a sequence that is cut short or not
  // valid UTF-8 (overlong, a surrogate, above U+10FFFF), or a byte 0xF5-0xFF, is one U+FFFD and
  // decoding goes on after it. So code 4 never comes. Lead bytes up to 0xC3 keep the 8-bit rules.
  std::uint8_t GetTextFrameUnicode(const std::string& id, std::string& utf8);
  static std::uint8_t DecodeFrameTextUnicode(const MemoryStream& data, std::uint32_t start,
                                             std::uint32_t byteLimit, std::uint8_t encoding,
                                             std::string& utf8, bool multiLine);

  // Every string of the frame in the Unicode form (ID3v2.4 keeps several values of one frame
  // apart by NULs): the first as GetTextFrameUnicode decodes it, then each string after a NUL
  // terminator while they decode with code 0, at most kMaxTextValues in all. Result: the first
  // string's code; values is empty unless that code is 0 or 8.
  std::uint8_t GetTextFrameValues(const std::string& id, std::vector<std::string>& values);
  static std::uint8_t DecodeFrameValues(const MemoryStream& data, std::uint32_t start,
                                        std::uint8_t encoding, std::vector<std::string>& values);

  // Single bits of HeaderFlags and ExtHeaderFlags. Every write sets Modified.
  bool Unsynchronised() const { return HeaderFlags & 0x80; }
  void SetUnsynchronised(bool on) { setBit(HeaderFlags, 0x80, on); }
  bool ExtendedHeader() const { return HeaderFlags & 0x40; }
  void SetExtendedHeader(bool on) { setBit(HeaderFlags, 0x40, on); }
  void SetExperimental(bool on) { setBit(HeaderFlags, 0x20, on); }
  void SetFooterPresent(bool on) { setBit(HeaderFlags, 0x10, on); }
  bool TagIsUpdate() const { return ExtHeaderFlags & 0x40; }
  void SetTagIsUpdate(bool on) { setBit(ExtHeaderFlags, 0x40, on); }
  bool CrcPresent() const { return ExtHeaderFlags & 0x20; }
  void SetCrcPresent(bool on) { setBit(ExtHeaderFlags, 0x20, on); }
  bool RestrictionsPresent() const { return ExtHeaderFlags & 0x10; }
  void SetRestrictionsPresent(bool on) { setBit(ExtHeaderFlags, 0x10, on); }

  std::uint8_t MajorVersion = 3;
  std::uint8_t Revision = 0;
  std::uint32_t TagSize = 0;  // body size from the header, without the 10 header bytes
  std::uint8_t HeaderFlags = 0;
  std::uint8_t ExtHeaderFlags = 0;  // always in the ID3v2.4 bit layout
  std::uint32_t PaddingSize = 0;
  std::uint32_t ExtHeaderSize = 0;
  std::uint32_t TagCrc = 0;  // stored only, never verified
  std::uint8_t Restrictions = 0;
  std::uint16_t LastResult = 0;
  bool Modified = false;
  std::string FileName;
  // The status of the file the last LoadFromFile opened, asked through its descriptor (the fields
  // of SourceFile::kStatusMask: type, mode, owner, size, modification and birth time); empty when
  // that call could not open the file. A caller takes the file's dates from here instead of
  // looking the path up again.
  std::optional<struct statx> FileStatus;
  std::uint64_t TagOffset = 0;
  bool LoadDone = true;
  std::uint8_t Progress = 0;  // percent
  std::string StatusText;
  TFrameIndex Frames;
  bool AcceptRevision = true;
  // When set, only frames it accepts get their data read; the others are indexed as always (id,
  // offset, flags, header length and data length) with empty data. The result word, the warnings
  // and everything else a load sets are the same as without it. Unset: every frame's data.
  FrameFilter FrameDataWanted = nullptr;
  // The catalogue's reading, beside the strict one (off, as id3dump shows it): where the strict
  // reading of the frame list fails, a writer's known quirk is read as it was meant (ID3v2.4 sizes
  // that are plain numbers, ID3v2.2 ids in a newer tag, an extended-header flag without the
  // header), a damaged frame whose end is plain is passed over, a tag cut short by the end of the
  // file gives the frames inside the file, and any other fault keeps the frames read before it.
  // A well-formed tag reads exactly as without it.
  bool Tolerant = false;
  // What a tolerant load passed over and so lost, one text each ("frame TENC at byte 412 damaged,
  // passed over"); empty after a load that lost nothing.
  std::vector<std::string> PassedOver;

 private:
  friend class LoadState;
  std::optional<OpenedFile> m_handedOver;
  common::UniqueFd m_handedBack;
  std::optional<FileTail> m_handedTail;
  std::string m_handedTailPath;
  std::uint16_t ReadTag(LoadState& state);
  // The first frame with this id, restored for decoding: kTextOk and its index, or the code.
  std::uint8_t findTextFrame(const std::string& id, std::uint32_t& index);
  void setBit(std::uint8_t& byte, std::uint8_t bit, bool on) {
    byte = on ? std::uint8_t(byte | bit) : std::uint8_t(byte & ~bit);
    Modified = true;
  }
};

}  // namespace id3v2
