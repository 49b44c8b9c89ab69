#pragma once
// Internal to marked/.
// Parts of a ZIP container (libzip) streamed through an XML parser (expat), for the two
// XML-based workbook formats. The only file that includes <zip.h> or <expat.h> is zip_xml.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marked {

// One element's attribute list as expat hands it over: name, value, name, value, ..., nullptr.
// Names are "namespace-URI\x01local-name" (or just the local name outside any namespace).
using XmlAttributes = const char**;

// The value of the attribute with this local name, whatever its namespace; nullopt when absent.
std::optional<std::string_view> Attribute(XmlAttributes attributes, std::string_view localName);

// What a format reader does with the events of one part. Element names arrive split into their
// namespace URI and local name.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view ns, std::string_view local, XmlAttributes attributes) = 0;
  virtual void end(std::string_view ns, std::string_view local) = 0;
  virtual void text(std::string_view characters) = 0;
  // Set to end the part early: no further events arrive, and the rest is not read.
  bool done = false;
};

class MarkCollector;

class ZipArchive {
 public:
  // Takes fd (the archive, size bytes) over. Throws ECatalogueError naming the catalogue when it
  // is not a readable ZIP archive. The collector gives the catalogue's name, the abort key and
  // the refusal of what would take more memory than a catalogue gets.
  ZipArchive(int fd, std::uint64_t size, MarkCollector& collector);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name) const;
  // The whole of a small part (at most maxBytes; more is an error), or nullopt when absent.
  std::optional<std::string> readSmall(const std::string& name, std::size_t maxBytes) const;
  // Streams the part through the XML parser into the handler, in pieces, so that memory stays
  // bounded whatever the part's size, asking the abort key before each piece. Throws
  // ECatalogueError when the part is missing, damaged or not well-formed XML, or when it would
  // take more than its bounds: more inflated bytes than kMaxInflation times its compressed size
  // (and at least kMinPartBound), elements nested deeper than kMaxDepth, or a single piece of
  // markup (a tag with its attributes, a comment) longer than kMaxMarkupBytes.
  void parse(const std::string& name, XmlHandler& handler) const;

  const std::string& shown() const;
  MarkCollector& collector() const { return m_collector; }

 private:
  struct Zip;
  std::unique_ptr<Zip> m_zip;
  std::uint64_t m_size;
  MarkCollector& m_collector;
};

// The bounds of a part. Deflate, the method spreadsheet programs use, inflates to at most about
// 1,032 times its size, so the ratio only stops other methods (bzip2 and the like) from making a
// small file into an endless one.
constexpr std::uint64_t kMaxInflation = 1100;
constexpr std::uint64_t kMinPartBound = std::uint64_t(1) << 20;
// Spreadsheet parts nest a dozen levels deep; the parser's memory grows with the depth.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxMarkupBytes = std::size_t(4) << 20;

// Reads the first worksheet of the workbook in the archive into the collector.
void ReadXlsxParts(const ZipArchive& zip, MarkCollector& out);
void ReadOdsParts(const ZipArchive& zip, MarkCollector& out);

}  // namespace marked
