#include "id3v2/tag.h"

namespace id3v2 {

Tid3v2tag::~Tid3v2tag() { Frames.Clear(); }

std::uint32_t TFrameIndex::AddFrame(const std::string& id) {
  if (id.size() != 4) return 0;
  std::string upper = id;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  FrameEntry& e = Items.emplace_back();
  e.FrameID = upper;
  e.Changed = true;
  return Count();
}

void TFrameIndex::Clear() {
  while (!Items.empty()) Items.pop_back();
  std::vector<FrameEntry>().swap(Items);
}

FrameEntry& TFrameIndex::at(std::uint32_t i) {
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
void TFrameIndex::SetFrameOffset(std::uint32_t i, std::uint32_t offset) { at(i).FrameOffset = offset; }
void TFrameIndex::SetHeaderLength(std::uint32_t i, std::uint32_t length) {
  at(i).HeaderLength = length;
}
void TFrameIndex::SetDataLength(std::uint32_t i, std::uint32_t length) { at(i).DataLength = length; }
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
bool TFrameIndex::DataCompressed(std::uint32_t i) const {
  return at(i).FormatFlags & kFlagCompression;
}

std::uint8_t TFrameIndex::GetFlags(std::uint32_t i, int which) const {
  const FrameEntry& e = at(i);
  if (which == 1) return e.StatusFlags;
  if (which == 2) return e.FormatFlags;
  throw ERangeError();
}
void TFrameIndex::SetFlags(std::uint32_t i, int which, std::uint8_t flags) {
  FrameEntry& e = at(i);
  if (which == 1) {
    e.StatusFlags = flags;
  } else if (which == 2) {
    e.FormatFlags = flags;
  } else {
    throw ERangeError();
  }
}
void TFrameIndex::SetStoredFlags(std::uint32_t i, int which, std::uint8_t flags) {
  FrameEntry& e = at(i);
  if (which == 1) {
    e.StoredStatusFlags = flags;
  } else if (which == 2) {
    e.StoredFormatFlags = flags;
  } else {
    throw ERangeError();
  }
  e.Changed = true;
}

std::int32_t TFrameIndex::RemoveFrameUnsync(std::uint32_t i) {
  at(i);
  return -1;  // filled in with the frame transforms
}
std::int32_t TFrameIndex::DecompressFrame(std::uint32_t i) {
  at(i);
  return -1;
}

std::uint16_t Tid3v2tag::LoadFromFile(const std::string&, std::uint32_t) { return 0x1000; }
std::uint8_t Tid3v2tag::GetTextFrame(const std::string&, std::string& text) {
  text.clear();
  return kTextNoFrame;
}
std::uint8_t Tid3v2tag::DecodeFrameText(const MemoryStream&, std::uint32_t, std::uint32_t,
                                        std::uint8_t, std::string& text, bool) {
  text.clear();
  return kTextEmpty;
}
std::uint16_t Tid3v2tag::ReadTag(LoadState&) { return 0x1000; }

}  // namespace id3v2
