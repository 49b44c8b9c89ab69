// The styles of an .ods workbook: each cell format the tables use as a cell style (font, bold,
// colour, number or date format, alignment, borders, fill), column widths and row heights as
// their styles (content.xml's automatic styles), and the default style (styles.xml).

#include <algorithm>
#include <charconv>
#include <string>

#include "sheet/number_format.h"
#include "sheet/ods_parts.h"

namespace sheet {

namespace {

// A length in inches with four decimals.
std::string inches(double value) {
  char text[32];
  // Fixed notation with four decimals: 0.5 gives "0.5000", then "in".
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4).ptr;
  return std::string(text, end) + "in";
}

// A column width in 1/256 of a character as LibreOffice shows it when it opens the .xls: 111
// twips a character of the default font (Arial 10), in proportion for other sizes, so that the
// columns AutoFit fitted are as wide in both files.
std::string columnWidth(std::uint32_t width256, int defaultFontTwips) {
  // Worked number: 2560 (ten characters) at 200 twips gives 10 × 111 = 1110 twips, and 1110 / 1440
  // gives "0.7708in"; a 240-twip default font makes it 1.2 times as wide.
  return inches(width256 / 256.0 * 111.0 * defaultFontTwips / 200.0 / 1440.0);
}

// "ce12", "N164": names built as GCC 12 does not misread ("ce" + std::to_string(n) draws a false
// -Wrestrict).
std::string styleName(const char* prefix, unsigned number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

std::string hexColour(std::uint32_t rgb) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Six lowercase hex digits from bits 23 down to 0, so bits above 24 are dropped: 0xFF8000 gives
  // "#ff8000".
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
  return out;
}

// A BIFF8 line style ([MS-XLS] 2.5.161 BorderStyle) as an ODF border.
std::string borderOf(const BorderLine& border) {
  // Style 1 and any value not listed below get the thin solid line.
  const char* line = "0.74pt solid ";
  switch (border.style) {
    case 2:
      line = "1.76pt solid ";
      break;
    case 3:
    case 8:
      line = "0.74pt dashed ";
      break;
    case 4:
      line = "0.74pt dotted ";
      break;
    case 5:
      line = "2.49pt solid ";
      break;
    case 6:
      line = "2.6pt double ";
      break;
    case 7:
      line = "0.5pt solid ";
      break;
    default:
      break;
  }
  // A border without a colour is drawn black ("#000000").
  return line + hexColour(border.colour.value_or(0));
}

// style:text-properties of a font.
void writeTextProperties(XmlWriter& xml, const FontStyle& font) {
  xml.start("style:text-properties");
  if (!font.name.empty()) {
    // Names holding a space are quoted ('Times New Roman'), and the same family is set for Latin,
    // Asian and complex scripts.
    const std::string family =
        font.name.find(' ') != std::string::npos ? "'" + font.name + "'" : font.name;
    xml.attribute("fo:font-family", family);
    xml.attribute("style:font-family-asian", family);
    xml.attribute("style:font-family-complex", family);
  }
  // Twips to points: 200 gives "10pt", 230 gives "11.5pt".
  const std::string size = odsNumber(font.heightTwips / 20.0) + "pt";
  xml.attribute("fo:font-size", size);
  xml.attribute("style:font-size-asian", size);
  xml.attribute("style:font-size-complex", size);
  if (font.bold()) {
    xml.attribute("fo:font-weight", "bold");
    xml.attribute("style:font-weight-asian", "bold");
    xml.attribute("style:font-weight-complex", "bold");
  }
  if (font.italic) {
    xml.attribute("fo:font-style", "italic");
    xml.attribute("style:font-style-asian", "italic");
    xml.attribute("style:font-style-complex", "italic");
  }
  if (font.strikeout) xml.attribute("style:text-line-through-style", "solid");
  if (font.underline != 0) {
    xml.attribute("style:text-underline-style", "solid");
    // Only a low nibble of 2 makes a double line, so 0x22 is also double; any other non-zero value
    // is single.
    xml.attribute("style:text-underline-type", (font.underline & 0x0F) == 2 ? "double" : "single");
    xml.attribute("style:text-underline-width", "auto");
    xml.attribute("style:text-underline-color", "font-color");
  }
  // Without a colour, fo:color is left out and the reader's default text colour applies.
  if (font.colour) xml.attribute("fo:color", hexColour(*font.colour));
  xml.end();
}

// The texts between the parts of a data style, joined into one number:text each.
class LiteralText {
 public:
  explicit LiteralText(XmlWriter& xml) : m_xml(xml) {}
  void add(std::string_view text) { m_text += text; }
  void flush() {
    if (m_text.empty()) return;
    m_xml.start("number:text");
    m_xml.text(m_text);
    m_xml.end();
    m_text.clear();
  }

 private:
  XmlWriter& m_xml;
  std::string m_text;
};

// The parts of an ODF date or time style (ODF 1.2 Part 1, 16.27) for a parsed date or time
// format; with elapsed parts ([h]) the hours are not cut at a day.
void writeDateParts(XmlWriter& xml, const ParsedFormat& f) {
  using Kind = FormatPart::Kind;
  LiteralText literal(xml);
  // Flushes pending literals first, so text lands before the element, and leaves the element open
  // for extra attributes; a case that breaks reaches the xml.end() below, while the continue paths
  // skip it because they opened nothing.
  auto part = [&](const char* element, bool longStyle) {
    literal.flush();
    xml.start(element);
    if (longStyle) xml.attribute("number:style", "long");
  };
  for (std::size_t i = 0; i < f.parts.size(); ++i) {
    const FormatPart& p = f.parts[i];
    // A run of two or more letters uses ODF's long style, as in "mm" for two-digit months, while
    // "m" stays short.
    const bool twoWide = p.width >= 2;
    switch (p.kind) {
      case Kind::Literal:
        literal.add(p.text);
        continue;
      case Kind::Space:
        literal.add(" ");
        continue;
      case Kind::Year:
        // "yyy" and longer are long (four digits); "y" and "yy" are short.
        part("number:year", p.width >= 3);
        break;
      case Kind::Month:
        // "mmm" becomes the textual short month name and "mmmm" the long one.
        if (p.width >= 3) {
          part("number:month", false);
          xml.attribute("number:textual", "true");
          if (p.width >= 4) xml.attribute("number:style", "long");
        } else {
          part("number:month", twoWide);
        }
        break;
      case Kind::Day:
        if (p.width >= 3) {
          // "ddd" becomes the short weekday name and "dddd" the long one.
          part("number:day-of-week", p.width >= 4);
        } else {
          part("number:day", twoWide);
        }
        break;
      case Kind::Hour:
      // Elapsed hours share the element; that they go on past 24 comes from truncate-on-overflow,
      // set by writeOdsDataStyle.
      case Kind::ElapsedHours:
        part("number:hours", twoWide);
        break;
      case Kind::Minute:
      case Kind::ElapsedMinutes:
        part("number:minutes", twoWide);
        break;
      case Kind::Second:
      case Kind::ElapsedSeconds:
        part("number:seconds", twoWide);
        // A following fraction sets the decimals of the seconds: "ss.00" gives decimal-places 2,
        // and the default branch then skips the fraction itself.
        if (i + 1 < f.parts.size() && f.parts[i + 1].kind == Kind::SecondFraction) {
          xml.attribute("number:decimal-places", f.parts[i + 1].width);
        }
        break;
      case Kind::AmPm:
        part("number:am-pm", false);
        break;
      default:  // a fraction (taken by its seconds), a fill; numbers have no place in a date
        continue;
    }
    xml.end();
  }
  literal.flush();
}

// The parts of an ODF number or percentage style (ODF 1.2 Part 1, 16.27.2) for a parsed number
// format: its digits, and the texts around them.
void writeNumberParts(XmlWriter& xml, const ParsedFormat& f) {
  using Kind = FormatPart::Kind;
  LiteralText literal(xml);
  // Only the first Number or General part becomes number:number; later digit parts are dropped,
  // while literals around them are still written.
  bool number = false;
  for (const FormatPart& p : f.parts) {
    switch (p.kind) {
      case Kind::Literal:
        literal.add(p.text);
        break;
      case Kind::Space:
        literal.add(" ");
        break;
      case Kind::Percent:
        // The percent sign is literal text; the multiplication by 100 comes from writeOdsDataStyle
        // choosing a percentage-style.
        literal.add("%");
        break;
      case Kind::Number:
      case Kind::General:
        if (number) break;  // ODF styles hold one number
        number = true;
        literal.flush();
        xml.start("number:number");
        // "#,##0.00" gives decimal-places 2, min-integer-digits 1 and grouping; General gets no
        // decimal-places and one integer digit.
        if (p.kind == Kind::Number) xml.attribute("number:decimal-places", p.decimals);
        xml.attribute("number:min-integer-digits", p.kind == Kind::Number ? p.integerDigits : 1);
        if (p.grouping) xml.attribute("number:grouping", "true");
        xml.end();
        break;
      default:
        break;
    }
  }
  literal.flush();
}

}  // namespace

std::string odsNumber(double value) {
  char digits[32];
  // Without a format, to_chars writes the shortest text that reads back to the same double: 11.5
  // gives "11.5", 1e21 gives "1e+21".
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

bool writeOdsDataStyle(XmlWriter& xml, const std::string& name, std::string_view code) {
  const ParsedFormat f = parseNumberFormat(code);
  // For General nothing is written, and the caller then leaves the cell style without a data
  // style.
  if (f.isGeneral()) return false;
  if (f.showsDateOrTime()) {
    using Kind = FormatPart::Kind;
    // A date-style when any year, month or day part is present; "h:mm AM/PM" or "[h]:mm:ss" gives
    // a time-style.
    const bool date = std::any_of(f.parts.begin(), f.parts.end(), [](const FormatPart& p) {
      return p.kind == Kind::Year || p.kind == Kind::Month || p.kind == Kind::Day;
    });
    xml.start(date ? "number:date-style" : "number:time-style");
    xml.attribute("style:name", name);
    // A duration's hours go on past 24 ([h]:mm:ss).
    if (f.isDuration()) xml.attribute("number:truncate-on-overflow", "false");
    xml.text("");  // <style></style> even without parts
    writeDateParts(xml, f);
    xml.end();
    return true;
  }
  // The whole code is compared with "@"; codes that show the text with other parts fall through to
  // a number style.
  if (code == "@") {
    xml.start("number:text-style");
    xml.attribute("style:name", name);
    xml.empty("number:text-content");
    xml.end();
    return true;
  }
  // A percentage-style when any "%" part is present, otherwise a number-style.
  const bool percent = std::any_of(f.parts.begin(), f.parts.end(), [](const FormatPart& p) {
    return p.kind == FormatPart::Kind::Percent;
  });
  xml.start(percent ? "number:percentage-style" : "number:number-style");
  xml.attribute("style:name", name);
  xml.text("");
  writeNumberParts(xml, f);
  xml.end();
  return true;
}

// Returns only the data style's XML, with no declaration and no enclosing element.
std::string odsDataStyle(const std::string& name, std::string_view code) {
  std::string out;
  XmlWriter xml(out);
  writeOdsDataStyle(xml, name, code);
  return out;
}

void writeOdsAutomaticStyles(XmlWriter& xml, const CellFormats& formats,
                             const OdsUsedStyles& used) {
  xml.start("office:automatic-styles");
  // The map keeps columns ordered by width, so their styles are written in that order under the
  // names OdsWriter chose.
  for (const auto& [width, name] : used.columns) {
    xml.start("style:style");
    xml.attribute("style:name", name);
    xml.attribute("style:family", "table-column");
    xml.start("style:table-column-properties");
    xml.attribute("fo:break-before", "auto");
    xml.attribute("style:column-width", columnWidth(width, formats.defaultFontHeight()));
    xml.end();
    xml.end();
  }
  for (const auto& [key, name] : used.rows) {
    xml.start("style:style");
    xml.attribute("style:name", name);
    xml.attribute("style:family", "table-row");
    xml.start("style:table-row-properties");
    // The height is in twips: 300 gives "0.2083in". A custom height turns optimal height off, so
    // readers keep it instead of fitting the row.
    xml.attribute("style:row-height", inches(key.first / 1440.0));
    xml.attribute("fo:break-before", "auto");
    xml.attribute("style:use-optimal-row-height", key.second ? "false" : "true");
    xml.end();
    xml.end();
  }
  // The single table style, which ties tables to the "Default" master page that odsStylesPart
  // defines in styles.xml.
  xml.start("style:style");
  xml.attribute("style:name", "ta1");
  xml.attribute("style:family", "table");
  xml.attribute("style:master-page-name", "Default");
  xml.start("style:table-properties");
  xml.attribute("table:display", "true");
  xml.attribute("style:writing-mode", "lr-tb");
  xml.end();
  xml.end();

  // Distinct number formats of the used xfs, so each data style is written once: xfs 15 and 20
  // that both use format 164 give one "N164".
  std::set<std::uint16_t> numberFormats;
  for (std::uint16_t xf : used.xfs) numberFormats.insert(formats.formatOfXf(xf));
  // Only formats that produced a data style are kept, so no cell style names one that was never
  // written (General).
  std::set<std::uint16_t> styled;
  for (std::uint16_t format : numberFormats) {
    if (writeOdsDataStyle(xml, styleName("N", format), formats.formatCode(format))) {
      styled.insert(format);
    }
  }
  for (std::uint16_t xf : used.xfs) {
    const CellStyle c = formats.cellStyle(xf);
    const std::uint16_t format = c.numberFormat;
    xml.start("style:style");
    xml.attribute("style:name", styleName("ce", xf));
    xml.attribute("style:family", "table-cell");
    xml.attribute("style:parent-style-name", "Default");
    if (styled.count(format)) xml.attribute("style:data-style-name", styleName("N", format));
    xml.start("style:table-cell-properties");
    // Unlocked gives "none", locked and hidden gives "hidden-and-protected", and locked alone
    // writes nothing, keeping the reader's default.
    if (!c.locked) {
      xml.attribute("style:cell-protect", "none");
    } else if (c.hidden) {
      xml.attribute("style:cell-protect", "hidden-and-protected");
    }
    if (c.wrap) xml.attribute("fo:wrap-option", "wrap");
    // Only values 0, 1 and 2 map to an ODF alignment; others write nothing.
    switch (c.vertical) {
      case 0:
        xml.attribute("style:vertical-align", "top");
        break;
      case 1:
        xml.attribute("style:vertical-align", "middle");
        break;
      case 2:
        xml.attribute("style:vertical-align", "bottom");
        break;
      default:
        break;
    }
    // 1 to 90 is written as is; 91 to 180 turns the other way: 135 gives 360 - 45 = 315. Zero and
    // values above 180 write no angle.
    if (c.rotation > 0 && c.rotation <= 90) {
      xml.attribute("style:rotation-angle", c.rotation);
    } else if (c.rotation > 90 && c.rotation <= 180) {
      xml.attribute("style:rotation-angle", 360 - (c.rotation - 90));
    }
    const std::pair<const char*, const BorderLine*> borders[] = {{"fo:border-left", &c.left},
                                                                 {"fo:border-right", &c.right},
                                                                 {"fo:border-top", &c.top},
                                                                 {"fo:border-bottom", &c.bottom}};
    // Style 0 draws no line, so that side gets no attribute.
    for (const auto& [side, line] : borders) {
      if (line->style != 0) xml.attribute(side, borderOf(*line));
    }
    // Any non-zero pattern that has a colour becomes a flat background of that colour.
    if (c.pattern != 0 && c.patternColour) {
      xml.attribute("fo:background-color", hexColour(*c.patternColour));
    }
    xml.end();
    xml.start("style:paragraph-properties");
    // 1 start; 2 and 6 center; 3 end; 5 and 7 justify; 0, 4 and others write nothing.
    switch (c.horizontal) {
      case 1:
        xml.attribute("fo:text-align", "start");
        break;
      case 2:
      case 6:
        xml.attribute("fo:text-align", "center");
        break;
      case 3:
        xml.attribute("fo:text-align", "end");
        break;
      case 5:
      case 7:
        xml.attribute("fo:text-align", "justify");
        break;
      default:
        break;
    }
    // Each indent level is 0.125in: indent 2 gives "0.2500in".
    if (c.indent != 0) xml.attribute("fo:margin-left", inches(c.indent * 0.125));
    xml.end();
    writeTextProperties(xml, c.font);
    xml.end();
  }
  xml.end();
}

// styles.xml holds the default cell text from font 0, the "Default" style that every "ce" style
// names as parent, and the "Default" master page on page layout pm1 that ta1 names.
std::string odsStylesPart(const CellFormats& formats) {
  std::string out;
  XmlWriter xml(out);
  xml.declaration();
  xml.start("office:document-styles");
  odsRootAttributes(xml);
  xml.start("office:styles");
  xml.start("style:default-style");
  xml.attribute("style:family", "table-cell");
  // Font 0 gives the text properties of every cell that a "ce" style does not override.
  writeTextProperties(xml, formats.fontStyle(0));
  xml.end();
  xml.start("style:style");
  xml.attribute("style:name", "Default");
  xml.attribute("style:family", "table-cell");
  xml.end();
  xml.end();
  xml.start("office:automatic-styles");
  xml.start("style:page-layout");
  xml.attribute("style:name", "pm1");
  xml.end();
  xml.end();
  xml.start("office:master-styles");
  xml.start("style:master-page");
  xml.attribute("style:name", "Default");
  xml.attribute("style:page-layout-name", "pm1");
  xml.end();
  xml.end();
  // Closes the root element.
  xml.end();
  return out;
}

}  // namespace sheet
