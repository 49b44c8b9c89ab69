// XmlWriter: the one place where the .ods parts escape texts and attribute values.

#include "sheet/xml_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sheet {
namespace {

// One row of the escape table: a label for SCOPED_TRACE, the input bytes, and the exact form
// expected both in an attribute value and in element text.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string xml;
};

// Rejected sequences become one replacement character per byte, so the overlong pair gives two,
// the CESU pair six and the sequence above U+10FFFF four. Both quote marks are escaped, but the
// apostrophe is kept as it is.
const EscapeCase kEscapeCases[] = {
    {"plain ASCII", "Blue in Green", "Blue in Green"},
    {"markup characters", "A & B <c> \"d\" 'e'", "A &amp; B &lt;c&gt; &quot;d&quot; 'e'"},
    {"a reference is not kept", "&amp;&#x1;", "&amp;amp;&amp;#x1;"},
    {"CDATA end", "]]>", "]]&gt;"},
    {"tab and line breaks kept", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
    {"NUL", std::string("a\0b", 3),
     "a\xEF\xBF\xBD"
     "b"},
    {"C0 controls", "\x01\x08\x0B\x0C\x1F",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"DEL and C1 kept (XML 1.0 allows them)", "\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F"},
    {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"two, three and four bytes kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
    {"CESU surrogate pair: each byte", "\xED\xA0\xBC\xED\xBE\xB5",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"stray and cut bytes",
     "a\x80"
     "b\xC3",
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"overlong '<' stays out of markup", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(XmlWriter, EscapesTextAndAttributesAlike) {
  // Each case runs through the free function and then through a writer, which must escape an
  // attribute value exactly as it escapes text.
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    appendXmlEscaped(text, c.text);
    EXPECT_EQ(text, c.xml);

    std::string out;
    XmlWriter xml(out);
    xml.start("e");
    xml.attribute("a", c.text);
    // The text closes the start tag that still holds the attribute, which is why the expected
    // output has '>' between the value and the text.
    xml.text(c.text);
    xml.end();
    EXPECT_EQ(out, "<e a=\"" + c.xml + "\">" + c.xml + "</e>");
  }
}

TEST(XmlWriter, WritesElementsAsTheyNest) {
  std::string out;
  XmlWriter xml(out);
  xml.declaration();
  xml.start("office:document");
  xml.attribute("office:version", "1.2");
  // An unsigned value is written in decimal, with no separators.
  xml.attribute("table:number-rows-repeated", 1048575u);
  xml.empty("table:table-cell");  // nothing in it: <x/>
  xml.start("text:p");
  xml.text("");  // an empty text: <x></x>
  xml.end();
  xml.start("text:p");
  xml.text("a");
  xml.empty("text:s");
  xml.text("b");
  // Two elements are still open here, office:document and the second text:p; the empty() call left
  // nothing open.
  EXPECT_EQ(xml.depth(), 2u);
  xml.end();
  xml.end();
  EXPECT_EQ(xml.depth(), 0u);
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<office:document office:version=\"1.2\" table:number-rows-repeated=\"1048575\">"
            "<table:table-cell/><text:p></text:p><text:p>a<text:s/>b</text:p></office:document>");
}

// The .ods tables are written out and cleared while their elements are open.
TEST(XmlWriter, GoesOnAfterItsStringIsDrained) {
  std::string out;
  XmlWriter xml(out);
  xml.start("table:table");
  xml.attribute("table:name", "Sheet1");
  // The empty text closes the start tag, so the part taken next already ends with '>'.
  xml.text("");
  const std::string first = out;
  // Clearing the string between calls must not disturb the writer: the part taken before and the
  // part written after join into the whole document.
  out.clear();
  xml.empty("table:table-row");
  xml.end();
  EXPECT_EQ(first + out, "<table:table table:name=\"Sheet1\"><table:table-row/></table:table>");
}

TEST(XmlWriter, RefusesMisuse) {
  std::string out;
  XmlWriter xml(out);
  // Ending an element and writing text both throw when no element is open.
  EXPECT_THROW(xml.end(), std::logic_error);
  EXPECT_THROW(xml.text("a"), std::logic_error);
  xml.start("a");
  xml.text("b");
  // Once text has followed the start tag, that tag is closed and it can take no more attributes.
  EXPECT_THROW(xml.attribute("c", "d"), std::logic_error);
}

}  // namespace
}  // namespace sheet
