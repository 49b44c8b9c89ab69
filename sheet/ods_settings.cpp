// settings.xml of an .ods workbook: the view of each sheet as the .xls shows it (frozen panes,
// the selected cell, gridlines) and the active sheet.

#include <algorithm>
#include <string>

#include "sheet/ods_parts.h"

namespace sheet {

namespace {

// Writes one config:config-item with its name, type and text, and closes it again, so callers can
// write items one after another at the same depth.
void item(XmlWriter& xml, const char* name, const char* type, std::string_view value) {
  xml.start("config:config-item");
  xml.attribute("config:name", name);
  xml.attribute("config:type", type);
  xml.text(value);
  xml.end();
}

// Integer items are written in decimal with type "int"; a literal 0 picks this overload, because
// the other one takes four arguments.
void item(XmlWriter& xml, const char* name, std::uint32_t value) {
  item(xml, name, "int", std::to_string(value));
}

}  // namespace

std::string odsSettingsPart(const std::vector<OdsSheet>& sheets, int active) {
  std::string out;
  XmlWriter xml(out);
  xml.declaration();
  xml.start("office:document-settings");
  odsRootAttributes(xml);
  xml.start("office:settings");
  xml.start("config:config-item-set");
  xml.attribute("config:name", "ooo:view-settings");
  xml.start("config:config-item-map-indexed");
  xml.attribute("config:name", "Views");
  xml.start("config:config-item-map-entry");
  item(xml, "ViewId", "string", "view1");
  xml.start("config:config-item-map-named");
  xml.attribute("config:name", "Tables");
  // An empty text gives the Tables map a start and an end tag even when there are no sheets.
  xml.text("");
  for (const OdsSheet& s : sheets) {
    xml.start("config:config-item-map-entry");
    xml.attribute("config:name", s.name);
    item(xml, "CursorPositionX", s.cursorCol);
    item(xml, "CursorPositionY", s.cursorRow);
    // Split mode 2 freezes: the horizontal split keeps columns, the vertical one rows.
    item(xml, "HorizontalSplitMode", "short", s.frozenCols ? "2" : "0");
    item(xml, "VerticalSplitMode", "short", s.frozenRows ? "2" : "0");
    item(xml, "HorizontalSplitPosition", s.frozenCols);
    item(xml, "VerticalSplitPosition", s.frozenRows);
    // With frozen columns the active range is 3, otherwise 2, and 2 is written even when nothing
    // is frozen.
    item(xml, "ActiveSplitRange", "short", s.frozenCols ? "3" : "2");
    item(xml, "PositionLeft", 0);
    // The right pane starts at leftCol but never inside the frozen columns: leftCol 1 with 3
    // frozen columns gives 3.
    item(xml, "PositionRight", s.frozenCols ? std::max(s.leftCol, s.frozenCols) : 0);
    item(xml, "PositionTop", 0);
    item(xml, "PositionBottom", s.frozenRows ? std::max(s.topRow, s.frozenRows) : 0);
    item(xml, "ShowGrid", "boolean", s.grid ? "true" : "false");
    xml.end();
  }
  // Closes the Tables map, so ActiveTable is a sibling of it inside the view entry.
  xml.end();
  if (!sheets.empty()) {
    // active is used as an index without a check, so callers must pass 0 to sheets.size() - 1.
    item(xml, "ActiveTable", "string", sheets[static_cast<std::size_t>(active)].name);
  }
  while (xml.depth() > 0) xml.end();
  return out;
}

}  // namespace sheet
