#pragma once
// Internal to sheet/.
// The parts of an .ods package besides the tables, one file each, every one written through
// XmlWriter: ods_styles.cpp (the cell, column, row and data styles of content.xml, and
// styles.xml), ods_settings.cpp (settings.xml: the view of each sheet), ods_meta.cpp (meta.xml
// and the manifest). OdsWriter (ods_writer.cpp) streams the tables and puts the package together.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/cell_formats.h"
#include "sheet/ods_writer.h"
#include "sheet/workbook.h"
#include "sheet/xml_writer.h"

namespace sheet {

// The namespaces and version every part's root element declares.
void odsRootAttributes(XmlWriter& xml);

// A number as ODF attributes write it: the shortest text that reads back to it.
std::string odsNumber(double value);

// Writes the ODF data style (ODF 1.2 Part 1, 16.27) named `name` for an Excel number format
// code; nothing for General, and then false.
bool writeOdsDataStyle(XmlWriter& xml, const std::string& name, std::string_view code);

// The styles the tables name, as OdsWriter collects them while it writes them.
struct OdsUsedStyles {
  const std::map<std::uint32_t, std::string>& columns;  // by width in 1/256 characters
  const std::map<std::pair<std::uint16_t, bool>, std::string>& rows;  // by height, custom
  const std::set<std::uint16_t>& xfs;                                 // cell styles "ce<xf>"
};

// content.xml's office:automatic-styles.
void writeOdsAutomaticStyles(XmlWriter& xml, const CellFormats& formats, const OdsUsedStyles& used);

std::string odsStylesPart(const CellFormats& formats);
std::string odsSettingsPart(const std::vector<OdsSheet>& sheets, int active);
std::string odsMetaPart(const DocumentProperties& properties);
std::string odsManifestPart();

}  // namespace sheet
