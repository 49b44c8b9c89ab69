#pragma once
// Workbooks built byte by byte for the tests that read catalogues back (marked/, app/): BIFF8 record streams in a
// compound file ([MS-XLS], [MS-CFB]) and ZIP packages of SpreadsheetML or OpenDocument parts.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sheet/compound_file.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

class Body {
 public:
  Body& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Body& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
  Body& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
  // Characters in the 8-bit form (each byte one character U+0000..U+00FF).
  Body& compressed(const std::string& latin1) {
    for (char c : latin1) u8(std::uint8_t(c));
    return *this;
  }
  Body& wide(const std::u16string& text) {
    for (char16_t c : text) u16(c);
    return *this;
  }
  // An XLUnicodeString with a 16-bit count, 8-bit form.
  Body& string16(const std::string& latin1) {
    return u16(std::uint16_t(latin1.size())).u8(0).compressed(latin1);
  }
  Bytes b;
};

// A record stream with the ability to patch a 32-bit value later (BOUNDSHEET offsets).
class Stream {
 public:
  void record(std::uint16_t type, const Body& body) {
    bytes.push_back(std::uint8_t(type));
    bytes.push_back(std::uint8_t(type >> 8));
    bytes.push_back(std::uint8_t(body.b.size()));
    bytes.push_back(std::uint8_t(body.b.size() >> 8));
    bytes.insert(bytes.end(), body.b.begin(), body.b.end());
  }
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  }
  Bytes bytes;
};

inline Body bof(std::uint16_t version, std::uint16_t kind) {
  Body b;
  b.u16(version).u16(kind).u16(0).u16(0).u32(0).u32(0);
  return b;
}

inline Bytes compoundFile(const std::string& streamName, Bytes stream) {
  sheet::CompoundFile file;
  file.setStream(streamName, std::move(stream));
  return file.toBytes();
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A ZIP archive of the given parts, in order, deflated (or compressed by `method`, a libzip
// ZIP_CM_ value).
inline void writeZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& parts,
                     std::int32_t method = ZIP_CM_DEFAULT) {
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : parts) {
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    if (zip_set_file_compression(zip, zip_uint64_t(index), method, 0) != 0)
      throw std::runtime_error("zip_set_file_compression failed");
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

// A catalogue saved as .xlsx with texts in the cells: row 1 the headings (paths in J), then one
// row per (column A, path).
inline void writeMarkedXlsx(const std::string& file,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
  auto cell = [](const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  std::string sheet =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
      "main\"><sheetData><row r=\"1\">" +
      cell("A1", "x") + cell("J1", "Path") + "</row>";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i + 2);
    sheet += "<row r=\"" + n + "\">" + cell("A" + n, rows[i].first) + cell("B" + n, "Title") +
             cell("J" + n, rows[i].second) + "</row>";
  }
  sheet += "</sheetData></worksheet>";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  test_support::writeZip(
      file,
      {{"[Content_Types].xml", "<Types/>"},
       {"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + rel +
                           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml", "<workbook xmlns:r=\"" + rel +
                               "\"><sheets><sheet name=\"C\" r:id=\"s\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"s\" Type=\"" + rel +
                                          "/worksheet\" Target=\"sheet.xml\"/></Relationships>"},
       {"xl/sheet.xml", sheet}});
}

}  // namespace test_support
