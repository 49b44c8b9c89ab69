/*
 * Opens a ZIP archive from a file descriptor through libzip and streams its named members through
 * a namespace-aware expat parser into an XmlHandler, then picks the workbook reader from what the
 * archive holds. ZipArchive keeps the libzip handle in Zip, which discards it when the archive is
 * destroyed. Each parse call makes its own parser and a ParseState on its stack, wires onStart,
 * onEnd and onText to it, and feeds the member in kChunk pieces. The callbacks record a handler's
 * exception or too deep nesting in ParseState and stop the parser. Parse checks those after every
 * XML_Parse, rethrowing the exception or reporting the bound through the collector's tooLarge.
 */
#include "marked/zip_xml.h"

#include <expat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "common/number_text.h"
#include "marked/mark_collector.h"

namespace marked {

namespace {

// Given to XML_ParserCreateNS in parse, so expat joins namespace URI and local name with it;
// splitName cuts at its first occurrence.
constexpr char kNamespaceSeparator = '\x01';
// Bytes asked of zip_fread per piece in parse; it is also the step by which sinceEvent grows while
// no element or text appears.
constexpr std::size_t kChunk = 64 * 1024;

// Deleters for unique_ptr, so the member is closed and the parser freed on every way out of parse,
// throws included.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// Example: "urn:x\x01row" gives {"urn:x", "row"}; "row" gives {"", "row"}, an empty namespace.
std::pair<std::string_view, std::string_view> splitName(const char* name) {
  const std::string_view full(name);
  const std::size_t cut = full.find(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {std::string_view(), full};
  return {full.substr(0, cut), full.substr(cut + 1)};
}

// The parser's view of one part: the handler, and what the bounds of the part count.
struct ParseState {
  XmlHandler& handler;
  XML_Parser parser;
  // Raised in onStart before its limit check and lowered in onEnd even when the handler is
  // skipped, so it stays the current nesting.
  int depth = 0;
  // Set only by onStart; parse reads it after XML_Parse returns, because the stop alone only shows
  // as an error status.
  bool tooDeep = false;
  bool event = false;  // an element or text was met since the last piece was handed over
  // What a handler threw: held here and thrown again once the parser has returned, since an
  // exception must not pass through the parser's own (C) frames.
  std::exception_ptr error = nullptr;
};

// Runs a handler's step, and stops the parser with what it throws.
template <typename Step>
void guarded(ParseState* state, Step step) {
  // XML_StopParser with XML_FALSE is not resumable, so XML_Parse returns an error status; parse
  // looks at state.error first, so the handler's exception is what surfaces.
  try {
    step();
  } catch (...) {
    state->error = std::current_exception();
    XML_StopParser(state->parser, XML_FALSE);
  }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<ParseState*>(data);
  state->event = true;
  // Example: with kMaxDepth 256, the 257th nested start sets tooDeep. This check comes before the
  // done test, so depth is bounded even after the handler has finished.
  if (++state->depth > kMaxDepth) {
    state->tooDeep = true;
    XML_StopParser(state->parser, XML_FALSE);
    return;
  }
  // Once done or an error is set, events still in the current buffer are dropped without reaching
  // the handler.
  if (state->handler.done || state->error) return;
  const auto parts = splitName(name);
  guarded(state, [&] { state->handler.start(parts.first, parts.second, attributes); });
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* state = static_cast<ParseState*>(data);
  state->event = true;
  --state->depth;
  if (state->handler.done || state->error) return;
  const auto parts = splitName(name);
  guarded(state, [&] { state->handler.end(parts.first, parts.second); });
}

// expat may hand one run of text over in several calls, so a handler gets it in pieces and must
// join them itself.
void XMLCALL onText(void* data, const XML_Char* s, int len) {
  auto* state = static_cast<ParseState*>(data);
  state->event = true;
  if (state->handler.done || state->error) return;
  guarded(state, [&] { state->handler.text(std::string_view(s, static_cast<std::size_t>(len))); });
}

}  // namespace

// Keeps zip_t out of the header, which includes no libzip declaration.
struct ZipArchive::Zip {
  zip_t* archive = nullptr;
  ~Zip() {
    if (archive) zip_discard(archive);  // opened read-only: nothing to write back
  }
};

// Walks name/value pairs up to the terminating nullptr and matches the local name only, so the
// first match in any namespace wins. The view points into expat's buffer and is valid only during
// the start callback.
std::optional<std::string_view> Attribute(XmlAttributes attributes, std::string_view localName) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
    if (splitName(attributes[i]).second == localName) return std::string_view(attributes[i + 1]);
  return std::nullopt;
}

ZipArchive::ZipArchive(int fd, std::uint64_t size, MarkCollector& collector)
    : m_zip(std::make_unique<Zip>()), m_size(size), m_collector(collector) {
  // libzip writes its error code here, which is turned into text through a zip_error_t below.
  int error = 0;
  m_zip->archive = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (m_zip->archive == nullptr) {
    ::close(fd);  // taken over only on success
    zip_error_t z;
    zip_error_init_with_code(&z, error);
    // The reason is copied into a std::string before zip_error_fini releases the error.
    const std::string reason = zip_error_strerror(&z);
    zip_error_fini(&z);
    throw ECatalogueError("The catalogue " + shown() + " is damaged: " + reason + ".");
  }
}

const std::string& ZipArchive::shown() const { return m_collector.shown(); }

ZipArchive::~ZipArchive() = default;

// Exact member name, flags 0; a negative index means absent.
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
    throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name +
                          " cannot be opened.");
  std::string out;
  char buffer[4096];
  // The size is checked after each append, so up to 4,095 bytes past maxBytes may be held briefly.
  // Example: a 300-byte mimetype read with maxBytes 256 throws after its first read; one of
  // exactly 256 bytes returns.
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0)
      throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name +
                            " cannot be read.");
    // Zero bytes read marks the member's end.
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
    if (out.size() > maxBytes)
      throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name +
                            " is larger than it can be.");
  }
}

void ZipArchive::parse(const std::string& name, XmlHandler& handler) const {
  const zip_int64_t index = zip_name_locate(m_zip->archive, name.c_str(), 0);
  if (index < 0)
    throw ECatalogueError("The catalogue " + shown() + " is damaged: it has no " + name + ".");
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(m_zip->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file)
    throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name +
                          " cannot be opened (" + zip_strerror(m_zip->archive) + ").");
  // One parser per call: no state from an earlier member carries over.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  // Its address becomes expat's user data, which is how the callbacks reach handler, parser and
  // counters; it outlives every XML_Parse below.
  ParseState state{handler, parser.get()};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  zip_stat_t st;
  zip_stat_init(&st);
  // The archive's whole size caps the stated compressed size, so a larger stated value cannot
  // raise the bound. Example: 10,000 compressed bytes give 11,000,000; 500 give 550,000, raised to
  // kMinPartBound, 1,048,576.
  std::uint64_t packed = m_size;
  if (zip_stat_index(m_zip->archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_COMP_SIZE))
    packed = std::min<std::uint64_t>(packed, st.comp_size);
  const std::uint64_t bound = std::max(kMinPartBound, packed * kMaxInflation);

  std::vector<char> buffer(kChunk);
  std::uint64_t inflated = 0;
  std::uint64_t sinceEvent = 0;  // bytes handed over since the parser last met an element or text
  for (;;) {
    // Asked before each piece, so a long member can be abandoned between pieces.
    m_collector.checkAbort();
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0)
      throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name +
                            " cannot be read (" + zip_file_strerror(file.get()) + ").");
    // Counted before parsing, so bytes past the bound never reach the parser.
    inflated += static_cast<std::uint64_t>(got);
    if (inflated > bound)
      m_collector.tooLarge("its part " + name + " inflates to more than " +
                           common::groupedDigits(bound) + " bytes");
    // The final call, with no data and isFinal set, lets expat report elements left open at the
    // member's end.
    const bool last = got == 0;
    // Cleared so that after XML_Parse it tells only whether this piece held an element or text.
    state.event = false;
    const XML_Status status = XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last);
    // These checks precede the status test because both stops also make the status an error;
    // otherwise the real cause would be reported as malformed XML.
    if (state.error) std::rethrow_exception(state.error);
    if (state.tooDeep)
      m_collector.tooLarge("its part " + name + " nests elements more than " +
                           std::to_string(kMaxDepth) + " deep");
    if (status == XML_STATUS_ERROR) {
      throw ECatalogueError("The catalogue " + shown() + " is damaged: " + name + " line " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                            XML_ErrorString(XML_GetErrorCode(parser.get())) + ".");
    }
    // Markup is held whole until its end arrives: a tag or comment without end would be too.
    sinceEvent = state.event ? static_cast<std::uint64_t>(got) : sinceEvent + std::uint64_t(got);
    // Example: with kChunk 65,536 and kMaxMarkupBytes 4,194,304, 64 pieces in a row without an
    // element or text stay within the limit; the 65th exceeds it.
    if (sinceEvent > kMaxMarkupBytes)
      m_collector.tooLarge("its part " + name + " holds markup longer than " +
                           common::groupedDigits(kMaxMarkupBytes) + " bytes");
    // When the handler sets done, the rest of the member is never read; the unique_ptrs close the
    // member and free the parser.
    if (last || handler.done) return;
  }
}

void ReadZipCatalogue(int fd, std::uint64_t size, MarkCollector& out) {
  const ZipArchive zip(fd, size, out);
  const std::string& shown = out.shown();
  // A mimetype member marks OpenDocument; a prefix match is used, and a member over 256 bytes
  // throws from readSmall.
  if (const auto mimetype = zip.readSmall("mimetype", 256)) {
    if (mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
      return ReadOdsParts(zip, out);
    throw ECatalogueError("The catalogue " + shown + " is an OpenDocument file of another kind (" +
                          *mimetype + "), not a spreadsheet.");
  }
  // Without a mimetype, [Content_Types].xml is taken as xlsx and content.xml alone as ODS; xlsx is
  // tried first.
  if (zip.has("[Content_Types].xml")) return ReadXlsxParts(zip, out);
  if (zip.has("content.xml")) return ReadOdsParts(zip, out);
  throw ECatalogueError("The catalogue " + shown +
                        " is a ZIP archive but not a workbook (.xlsx or .ods).");
}

}  // namespace marked
