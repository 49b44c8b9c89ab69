/*
 * Loads one ID3v2.3 or ID3v2.4 tag from a file into a Tid3v2tag, keeps its frames in a 1-based
 * TFrameIndex, and fetches text frames from it. LoadFromFile opens the named file, or takes over a
 * file handed over under the same name, then checks the offset, seeks and calls ReadTag. ReadTag
 * parses the 10-byte header and passes control to the frame scanner for the tag's major version.
 * ShortRead and InOutError thrown by any read below become result words, so neither leaves
 * LoadFromFile. Text fetching finds the first frame with the id, restores it in place, and decodes
 * from its encoding byte.
 */
#include "id3v2/tag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "id3v2/frame_scanner.h"
#include "id3v2/load_state.h"
#include "id3v2/tag_format.h"

namespace id3v2 {
namespace {

// The status byte or the format byte, held or as stored.
std::uint8_t& flagByte(FrameEntry& e, FlagByte which, bool stored) {
  // Returns a reference, so SetFlags and SetStoredFlags write through one selector; a FlagByte
  // cast from any other int throws before a field is touched.
  if (which == FlagByte::Status) return stored ? e.StoredStatusFlags : e.StatusFlags;
  if (which == FlagByte::Format) return stored ? e.StoredFormatFlags : e.FormatFlags;
  throw ERangeError();
}

}  // namespace

Tid3v2tag::~Tid3v2tag() { Frames.Clear(); }

std::uint32_t TFrameIndex::AddFrame(const std::string& id) {
  // Refused ids append nothing, so 0 can never be a real index in this 1-based numbering.
  if (id.size() != 4) return 0;
  std::string upper = id;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  // Room for a usual tag's frames at once rather than regrowing through 1, 2, 4 and 8.
  if (Items.capacity() == 0) Items.reserve(16);
  FrameEntry& e = Items.emplace_back();
  e.FrameID = upper;
  e.Changed = true;
  // The new entry's index is the count after appending: the third frame added gets 3. Example:
  // "tit2" is stored as "TIT2"; "TIT-" returns 0.
  return Count();
}

void TFrameIndex::Clear() {
  while (!Items.empty()) Items.pop_back();
  // Swapping with an empty vector also frees the capacity, which pop_back alone keeps.
  std::vector<FrameEntry>().swap(Items);
}

void TFrameIndex::ClearForReuse() {
  // A run reads thousands of tags one after another: their index need not be allocated anew for
  // each. The room of a huge tag is given back.
  constexpr std::size_t kKeptRoom = 64;
  while (!Items.empty()) Items.pop_back();
  // With up to 64 entries of room the capacity stays for the next tag; past that it is freed.
  if (Items.capacity() > kKeptRoom) std::vector<FrameEntry>().swap(Items);
}

FrameEntry& TFrameIndex::at(std::uint32_t i) {
  // Index 0 and any index above the count throw, so every accessor below shares this check.
  if (i < 1 || i > Items.size()) throw ERangeError();
  return Items[i - 1];
}
const FrameEntry& TFrameIndex::at(std::uint32_t i) const {
  if (i < 1 || i > Items.size()) throw ERangeError();
  return Items[i - 1];
}

const FrameEntry& TFrameIndex::Item(std::uint32_t i) const { return at(i); }
std::string TFrameIndex::GetFrameID(std::uint32_t i) const { return at(i).FrameID; }
std::uint32_t TFrameIndex::GetFrameOffset(std::uint32_t i) const { return at(i).FrameOffset; }
void TFrameIndex::SetFrameOffset(std::uint32_t i, std::uint32_t offset) {
  at(i).FrameOffset = offset;
}
void TFrameIndex::SetHeaderLength(std::uint32_t i, std::uint32_t length) {
  at(i).HeaderLength = length;
}
void TFrameIndex::SetDataLength(std::uint32_t i, std::uint32_t length) {
  at(i).DataLength = length;
}
void TFrameIndex::SetEncryptionMethod(std::uint32_t i, std::uint8_t method) {
  FrameEntry& e = at(i);
  if (e.EncryptionMethod == method) return;
  e.EncryptionMethod = method;
  e.Changed = true;
}
void TFrameIndex::SetGroupId(std::uint32_t i, std::uint8_t group) {
  FrameEntry& e = at(i);
  if (e.GroupId == group) return;
  e.GroupId = group;
  e.Changed = true;
}
std::size_t TFrameIndex::GetDataSize(std::uint32_t i) const { return at(i).Data.size(); }
MemoryStream& TFrameIndex::GetData(std::uint32_t i) { return at(i).Data; }

bool TFrameIndex::FrameGrouped(std::uint32_t i) const {
  return at(i).StoredFormatFlags & kFlagGrouping;
}
bool TFrameIndex::FrameCompressed(std::uint32_t i) const {
  return at(i).StoredFormatFlags & kFlagCompression;
}
bool TFrameIndex::FrameEncrypted(std::uint32_t i) const {
  return at(i).StoredFormatFlags & kFlagEncryption;
}
bool TFrameIndex::FrameUnsynchronised(std::uint32_t i) const {
  return at(i).StoredFormatFlags & kFlagUnsync;
}
bool TFrameIndex::FrameHasDataLength(std::uint32_t i) const {
  return at(i).StoredFormatFlags & kFlagDataLength;
}
// Unlike the Frame* queries, this reads the held flags, which describe Data after an inflation.
bool TFrameIndex::DataCompressed(std::uint32_t i) const {
  return at(i).FormatFlags & kFlagCompression;
}

std::uint8_t TFrameIndex::GetFlags(std::uint32_t i, FlagByte which) const {
  const FrameEntry& e = at(i);
  if (which == FlagByte::Status) return e.StatusFlags;
  if (which == FlagByte::Format) return e.FormatFlags;
  throw ERangeError();
}
void TFrameIndex::SetFlags(std::uint32_t i, FlagByte which, std::uint8_t flags) {
  flagByte(at(i), which, false) = flags;
}
void TFrameIndex::SetStoredFlags(std::uint32_t i, FlagByte which, std::uint8_t flags) {
  FrameEntry& e = at(i);
  flagByte(e, which, true) = flags;
  // Only a change to the stored flags marks the entry Changed.
  e.Changed = true;
}

std::uint16_t Tid3v2tag::LoadFromFile(const std::string& FileName, std::uint64_t Offset) {
  LoadState state(*this, Offset);
  LoadResult result;
  try {
    // The file is opened first and then asked about through its descriptor: one path lookup per
    // file instead of three.
    FileStatus.reset();
    PassedOver.clear();
    struct statx sx {};
    // A file opened ahead under this name is read as it is; one of another name is closed.
    std::optional<OpenedFile> handedOver = std::move(m_handedOver);
    m_handedOver.reset();
    // A descriptor from the previous load that was not taken back is closed here.
    m_handedBack.close();
    m_handedTail.reset();
    if (handedOver && handedOver->path == FileName) {
      if (handedOver->tail) {
        m_handedTail = handedOver->tail;
        m_handedTailPath = std::move(handedOver->path);
      }
      // Passing m_handedBack makes the SourceFile's close give the descriptor back to this object.
      state.SourceStream.adopt(std::move(*handedOver), &sx, &m_handedBack);
    } else if (!state.SourceStream.open(FileName, &sx)) {
      // FileStatus stays empty here, because it was reset above.
      return LoadResult(Outcome::ErrFileOpen).word();
    }
    FileStatus = sx;
    // A directory opens read-only without error, so it is refused here, after FileStatus is
    // already set.
    if (S_ISDIR(sx.stx_mode)) return LoadResult(Outcome::ErrFileOpen).word();
    // SourceFile reports size 0 for a non-regular file, so a FIFO always ends here. An offset
    // equal to the size is refused as well: size 1000 with offset 1000 gives ErrOffset.
    if (state.SourceStream.size() <= state.SeekOffset) {
      return LoadResult(Outcome::ErrOffset).word();
    }
    // A seek failure throws InOutError, which is caught below.
    state.SourceStream.seek(state.SeekOffset);
    this->FileName = FileName;
    result = LoadResult(ReadTag(state));
  } catch (const ShortRead&) {
    result = LoadResult(Outcome::ErrRead);
  } catch (const InOutError&) {
    result = LoadResult(Outcome::ErrInOut);
  }
  return result.word();
}

std::uint16_t Tid3v2tag::ReadTag(LoadState& state) {
  LoadDone = false;
  Progress = 0;
  StatusText = "Loading tag";
  LoadResult result;
  SourceFile& file = state.SourceStream;
  // The first test keeps the subtraction from wrapping when the position lies beyond the size.
  // Example: size 15 at position 8 leaves 7 bytes, fewer than the 10 a header needs, so the result
  // is ErrNoTag.
  if (file.size() < file.position() || file.size() - file.position() < 10) {
    result.setOutcome(Outcome::ErrNoTag);
    return result.word();
  }
  MemoryStream& header = state.ScratchBuffer;
  file.read(header.extendAt(10), 10);
  const std::optional<TagHeader> parsed = TagHeader::Parse(header.data(), header.size());
  if (!parsed) {
    result.setOutcome(Outcome::ErrNoTag);
    return result.word();
  }
  MajorVersion = parsed->major;
  Revision = parsed->revision;
  TagOffset = state.SeekOffset;
  const bool known = MajorVersion == 3 || MajorVersion == 4;
  // Example: a header 3.1 loads with WarnRevision while AcceptRevision is set; 4.0 loads clean.
  if (known && (Revision == 0 || AcceptRevision)) {
    if (Revision != 0) result.addWarning(WarnRevision);
    if (MajorVersion == 3) {
      ScanFramesV23(state, result);
    } else {
      ScanFramesV24(state, result);
    }
    LastResult = result.word();
    LoadDone = true;
    Progress = 100;
    StatusText = "Load Complete";
    return result.word();
  }
  // On these paths LoadDone stays false and LastResult keeps the previous load's word. Example:
  // 3.1 without AcceptRevision gives ErrRevision, and major 2 gives ErrVersion.
  result.setOutcome(known ? Outcome::ErrRevision : Outcome::ErrVersion);
  return result.word();
}

std::uint8_t Tid3v2tag::findTextFrame(const std::string& id, std::uint32_t& index) {
  // TXXX is refused because its data begins with a description rather than the value.
  if (id.size() != 4 || id[0] != 'T' || (id[1] == 'X' && id[2] == 'X' && id[3] == 'X')) {
    return kTextBadId;
  }
  std::uint32_t found = 0;
  // A linear search that takes the first match, so a repeated id yields only its first frame.
  for (std::uint32_t i = 1; i <= Frames.Count(); ++i) {
    if (Frames.Item(i).FrameID == id) {
      found = i;
      break;
    }
  }
  if (found == 0) return kTextNoFrame;
  const std::uint8_t code = RestoreTextFrame(found);
  if (code == kTextOk) index = found;
  return code;
}

std::uint8_t Tid3v2tag::RestoreTextFrame(std::uint32_t i) {
  // Unsynchronisation is removed before inflating, because DecompressFrame refuses an
  // unsynchronised frame.
  if (Frames.FrameUnsynchronised(i)) Frames.RemoveFrameUnsync(i);
  if (Frames.FrameEncrypted(i)) return kTextEncrypted;
  // A text frame larger than any text is damage: it is neither inflated nor decoded.
  const bool tooLarge =
      (Frames.FrameCompressed(i) &&
       Frames.DecompressFrame(i, kMaxTextFrameSize) == InflateResult::OverLimit) ||
      Frames.GetDataSize(i) > kMaxTextFrameSize;
  if (tooLarge) {
    LastResult |= WarnTagCut;
    return kTextMalformed;
  }
  if (Frames.Item(i).Data.empty()) return kTextEmpty;
  return kTextOk;
}

std::uint8_t Tid3v2tag::GetTextFrame(const std::string& id, std::string& text) {
  text.clear();
  std::uint32_t i = 0;
  if (const std::uint8_t code = findTextFrame(id, i); code != kTextOk) return code;
  const MemoryStream& data = Frames.Item(i).Data;
  // Byte 0 is the encoding and the text starts at byte 1; byteLimit 0 means the whole frame.
  // RestoreTextFrame has already ruled out empty data, so data[0] exists.
  return DecodeFrameText(data, 1, 0, data[0], text, false);
}

std::uint8_t Tid3v2tag::GetTextFrameUnicode(const std::string& id, std::string& utf8) {
  utf8.clear();
  std::uint32_t i = 0;
  if (const std::uint8_t code = findTextFrame(id, i); code != kTextOk) return code;
  const MemoryStream& data = Frames.Item(i).Data;
  return DecodeFrameTextUnicode(data, 1, 0, data[0], utf8, false);
}

std::uint8_t Tid3v2tag::GetTextFrameValues(const std::string& id,
                                           std::vector<std::string>& values) {
  values.clear();
  std::uint32_t i = 0;
  if (const std::uint8_t code = findTextFrame(id, i); code != kTextOk) return code;
  const MemoryStream& data = Frames.Item(i).Data;
  return DecodeFrameValues(data, 1, data[0], values);
}

}  // namespace id3v2
