#pragma once
// Internal to sheet/.
// Writes XML 1.0 into a string the caller owns, one element, attribute or text at a time, with
// the escaping of every text and attribute value in one place. An element with nothing in it is
// closed as <name/>; one whose text was written, even an empty one, as <name></name>. The
// caller may write the string out and clear it at any time (the .ods tables are flushed to a
// file while they are written); the writer keeps only the names of the open elements.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

// Appends s as XML character data: & < > " become references; characters XML 1.0 cannot hold
// (control characters but tab, line feed and carriage return; U+FFFE, U+FFFF) and bytes that are
// not UTF-8 become U+FFFD, so that any text makes a well-formed document.
void appendXmlEscaped(std::string& out, std::string_view s);

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : m_out(out) {}
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  // <?xml version="1.0" encoding="UTF-8"?>
  void declaration();
  // Element and attribute names are written as given: they are the program's own (string
  // literals), never a file's. An element's name must outlive its end().
  void start(std::string_view name);
  // Only between start() and the element's first child or text.
  void attribute(std::string_view name, std::string_view value);
  void attribute(std::string_view name, std::integral auto value) {
    attributeNumber(name, static_cast<std::uint64_t>(value));
  }
  void text(std::string_view value);
  void end();
  // start(), then end() at once: <name/>.
  void empty(std::string_view name) {
    start(name);
    end();
  }
  std::size_t depth() const { return m_open.size(); }

 private:
  void attributeNumber(std::string_view name, std::uint64_t value);
  void closeStartTag();

  std::string& m_out;
  std::vector<std::string_view> m_open;  // the open elements, innermost last
  bool m_inStartTag = false;             // the innermost element's start tag still takes attributes
};

}  // namespace sheet
