/*
 * Builds XML text in the caller's string. start() leaves the start tag open for attribute() calls,
 * and the first child, text or end() closes it, so the only state is the stack of open names and
 * whether a start tag still takes attributes. Every attribute value and text passes through
 * appendXmlEscaped.
 */
#include "sheet/xml_writer.h"

#include <charconv>
#include <stdexcept>

#include "common/utf8.h"

namespace sheet {

void appendXmlEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Printable ASCII is copied byte by byte, and only & < > " need references; ' needs none
    // because attribute() always quotes with double quotes. Everything else, tab and line feed
    // included, goes through the UTF-8 decoder.
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
      ++i;
      continue;
    }
    const common::Utf8Char u = common::decodeUtf8At(s, i);
    if (!u.valid || u.codePoint == 0xFFFE || u.codePoint == 0xFFFF ||
        (u.codePoint < 0x20 && u.codePoint != '\t' && u.codePoint != '\n' && u.codePoint != '\r')) {
      common::appendUtf8(out, 0xFFFD);
    } else {
      out.append(s.substr(i, u.length));
    }
    i += u.length;
  }
}

void XmlWriter::declaration() { m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; }

void XmlWriter::closeStartTag() {
  if (!m_inStartTag) return;
  m_out += '>';
  m_inStartTag = false;
}

void XmlWriter::start(std::string_view name) {
  closeStartTag();
  m_out += '<';
  m_out += name;
  m_open.push_back(name);
  m_inStartTag = true;
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
  if (!m_inStartTag) throw std::logic_error("XML attribute outside a start tag");
  m_out += ' ';
  m_out += name;
  m_out += "=\"";
  appendXmlEscaped(m_out, value);
  m_out += '"';
}

void XmlWriter::attributeNumber(std::string_view name, std::uint64_t value) {
  char digits[24];
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars has room for any value.
  const auto last = std::to_chars(digits, digits + sizeof digits, value).ptr;
  attribute(name, std::string_view(digits, static_cast<std::size_t>(last - digits)));
}

void XmlWriter::text(std::string_view value) {
  if (m_open.empty()) throw std::logic_error("XML text outside an element");
  closeStartTag();
  appendXmlEscaped(m_out, value);
}

void XmlWriter::end() {
  if (m_open.empty()) throw std::logic_error("XML end without an open element");
  // Nothing was written inside, so the tag closes itself: start("a") then end() gives <a/>, while
  // text("") has already closed the start tag and gives <a></a>.
  if (m_inStartTag) {
    m_out += "/>";
    m_inStartTag = false;
  } else {
    m_out += "</";
    m_out += m_open.back();
    m_out += '>';
  }
  m_open.pop_back();
}

}  // namespace sheet
