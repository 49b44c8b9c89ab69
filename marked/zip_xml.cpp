#include "marked/zip_xml.h"

#include <expat.h>
#include <zip.h>

#include <cstring>
#include <vector>

#include "marked/mark_collector.h"

namespace marked {

namespace {

constexpr char kNamespaceSeparator = '\x01';
constexpr std::size_t kChunk = 64 * 1024;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

std::pair<std::string_view, std::string_view> splitName(const char* name) {
  const std::string_view full(name);
  const std::size_t cut = full.find(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {std::string_view(), full};
  return {full.substr(0, cut), full.substr(cut + 1)};
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* handler = static_cast<XmlHandler*>(data);
  if (handler->done) return;
  const auto [ns, local] = splitName(name);
  handler->start(ns, local, attributes);
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* handler = static_cast<XmlHandler*>(data);
  if (handler->done) return;
  const auto [ns, local] = splitName(name);
  handler->end(ns, local);
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
  auto* handler = static_cast<XmlHandler*>(data);
  if (!handler->done) handler->text(std::string_view(s, static_cast<std::size_t>(len)));
}

}  // namespace

struct ZipArchive::Zip {
  zip_t* archive = nullptr;
  ~Zip() {
    if (archive) zip_discard(archive);  // opened read-only: nothing to write back
  }
};

std::optional<std::string_view> Attribute(XmlAttributes attributes, std::string_view localName) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
    if (splitName(attributes[i]).second == localName) return std::string_view(attributes[i + 1]);
  return std::nullopt;
}

ZipArchive::ZipArchive(const std::string& path, const std::string& shown)
    : m_zip(std::make_unique<Zip>()), m_shown(shown) {
  int error = 0;
  m_zip->archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (m_zip->archive == nullptr) {
    zip_error_t z;
    zip_error_init_with_code(&z, error);
    const std::string reason = zip_error_strerror(&z);
    zip_error_fini(&z);
    throw ECatalogueError("The catalogue " + shown + " is damaged: " + reason + ".");
  }
}

ZipArchive::~ZipArchive() = default;

bool ZipArchive::has(const std::string& name) const {
  return zip_name_locate(m_zip->archive, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::readSmall(const std::string& name,
                                                 std::size_t maxBytes) const {
  const zip_int64_t index = zip_name_locate(m_zip->archive, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(m_zip->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file)
    throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name +
                          " cannot be opened.");
  std::string out;
  char buffer[4096];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0)
      throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name +
                            " cannot be read.");
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
    if (out.size() > maxBytes)
      throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name +
                            " is larger than it can be.");
  }
}

void ZipArchive::parse(const std::string& name, XmlHandler& handler) const {
  const zip_int64_t index = zip_name_locate(m_zip->archive, name.c_str(), 0);
  if (index < 0)
    throw ECatalogueError("The catalogue " + m_shown + " is damaged: it has no " + name + ".");
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(m_zip->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file)
    throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name +
                          " cannot be opened (" + zip_strerror(m_zip->archive) + ").");
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  XML_SetUserData(parser.get(), &handler);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  std::vector<char> buffer(kChunk);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0)
      throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name +
                            " cannot be read (" + zip_file_strerror(file.get()) + ").");
    const bool last = got == 0;
    if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last) == XML_STATUS_ERROR) {
      throw ECatalogueError("The catalogue " + m_shown + " is damaged: " + name + " line " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                            XML_ErrorString(XML_GetErrorCode(parser.get())) + ".");
    }
    if (last || handler.done) return;
  }
}

void ReadZipCatalogue(const std::filesystem::path& path, const std::string& shown,
                      MarkCollector& out) {
  const ZipArchive zip(path.string(), shown);
  if (const auto mimetype = zip.readSmall("mimetype", 256)) {
    if (mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
      return ReadOdsParts(zip, out);
    throw ECatalogueError("The catalogue " + shown + " is an OpenDocument file of another kind (" +
                          *mimetype + "), not a spreadsheet.");
  }
  if (zip.has("[Content_Types].xml")) return ReadXlsxParts(zip, out);
  if (zip.has("content.xml")) return ReadOdsParts(zip, out);
  throw ECatalogueError("The catalogue " + shown +
                        " is a ZIP archive but not a workbook (.xlsx or .ods).");
}

}  // namespace marked
