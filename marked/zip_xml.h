#pragma once
// Internal to marked/.
// Parts of a ZIP container (libzip) streamed through an XML parser (expat), for the two
// XML-based workbook formats. The only file that includes <zip.h> or <expat.h> is zip_xml.cpp.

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

class ZipArchive {
 public:
  // Throws ECatalogueError naming `shown` when the file is not a readable ZIP archive.
  ZipArchive(const std::string& path, const std::string& shown);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name) const;
  // The whole of a small part (at most maxBytes; more is an error), or nullopt when absent.
  std::optional<std::string> readSmall(const std::string& name, std::size_t maxBytes) const;
  // Streams the part through the XML parser into the handler, in pieces, so that memory stays
  // bounded whatever the part's size. Throws ECatalogueError when the part is missing, damaged
  // or not well-formed XML.
  void parse(const std::string& name, XmlHandler& handler) const;

  const std::string& shown() const { return m_shown; }

 private:
  struct Zip;
  std::unique_ptr<Zip> m_zip;
  std::string m_shown;
};

// Reads the first worksheet of the workbook in the archive into the collector.
class MarkCollector;
void ReadXlsxParts(const ZipArchive& zip, MarkCollector& out);
void ReadOdsParts(const ZipArchive& zip, MarkCollector& out);

}  // namespace marked
