// id3dump: prints what the tag reader makes of each file, one JSON line per argument.
//   id3dump FILE...
// Each file is read with a fresh tag object at offset 0. "tag" and "index" are taken right after
// the load (fetching texts transforms frames in place), then TIT2 TPE1 TALB TYER TCON TRCK are
// fetched; a second fetch that differs from the first adds "refetch_differs": true.

#include <cstdint>
#include <cstdio>
#include <string>

#include "id3v2/tag.h"

namespace {

const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};

void appendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

std::string dumpFile(const std::string& path) {
  id3v2::Tid3v2tag tag;
  const std::uint16_t result = tag.LoadFromFile(path, 0);
  std::string line = "{\"path\": ";
  appendJsonString(line, path);
  line += ", \"result\": " + std::to_string(result);
  if (!id3v2::IsUsable(result)) {
    line += ", \"tag\": null, \"index\": null, \"frames\": null}";
    return line;
  }
  line += ", \"tag\": {\"major\": " + std::to_string(tag.MajorVersion) +
          ", \"revision\": " + std::to_string(tag.Revision) +
          ", \"size\": " + std::to_string(tag.TagSize) +
          ", \"flags\": " + std::to_string(tag.HeaderFlags) +
          ", \"extflags\": " + std::to_string(tag.ExtHeaderFlags) +
          ", \"padding\": " + std::to_string(tag.PaddingSize) +
          ", \"extsize\": " + std::to_string(tag.ExtHeaderSize) +
          ", \"crc\": " + std::to_string(tag.TagCrc) +
          ", \"restrictions\": " + std::to_string(tag.Restrictions) + "}";
  line += ", \"index\": [";
  for (std::uint32_t i = 1; i <= tag.Frames.Count(); ++i) {
    const id3v2::FrameEntry& e = tag.Frames.Item(i);
    if (i > 1) line += ", ";
    line += "[";
    appendJsonString(line, e.FrameID);
    line += ", " + std::to_string(e.FrameOffset) + ", " + std::to_string(e.HeaderLength) + ", " +
            std::to_string(e.StoredStatusFlags) + ", " + std::to_string(e.StoredFormatFlags) +
            ", " + std::to_string(e.DataLength) + ", " + std::to_string(e.GroupId) + ", " +
            std::to_string(e.EncryptionMethod) + ", " + std::to_string(e.Data.size()) + "]";
  }
  line += "], \"frames\": {";
  std::string first[6];
  bool comma = false;
  for (int k = 0; k < 6; ++k) {
    const std::uint8_t code = tag.GetTextFrame(kFrames[k], first[k]);
    if (comma) line += ", ";
    comma = true;
    line += std::string("\"") + kFrames[k] + "\": [" + std::to_string(code) + ", \"" +
            hex(first[k]) + "\"]";
  }
  line += "}";
  bool differs = false;
  for (int k = 0; k < 6; ++k) {
    std::string again;
    tag.GetTextFrame(kFrames[k], again);
    if (again != first[k]) differs = true;
  }
  if (differs) line += ", \"refetch_differs\": true";
  line += "}";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const std::string line = dumpFile(argv[a]);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
