// meta.xml (the generator, the title, when the workbook was made and saved) and the manifest of
// an .ods workbook.

#include <ctime>
#include <string>

#include "sheet/ods_parts.h"

namespace sheet {

namespace {

// A time as ODF dates are written: "2026-12-13T11:02:47", in local time as spreadsheet
// programs show it.
std::string isoTime(std::time_t time) {
  std::tm t{};
  if (localtime_r(&time, &t) == nullptr) return "1970-01-01T00:00:00";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  return text;
}

void element(XmlWriter& xml, const char* name, std::string_view text) {
  xml.start(name);
  xml.text(text);
  xml.end();
}

}  // namespace

std::string odsMetaPart(const DocumentProperties& properties) {
  std::string out;
  XmlWriter xml(out);
  xml.declaration();
  xml.start("office:document-meta");
  odsRootAttributes(xml);
  xml.start("office:meta");
  element(xml, "meta:generator", "Sonilist");
  if (!properties.title.empty()) element(xml, "dc:title", properties.title);
  element(xml, "meta:creation-date", isoTime(properties.created));
  element(xml, "dc:date", isoTime(properties.saved));
  xml.end();
  xml.end();
  return out;
}

std::string odsManifestPart() {
  std::string out;
  XmlWriter xml(out);
  xml.declaration();
  xml.start("manifest:manifest");
  xml.attribute("xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
  xml.attribute("manifest:version", "1.2");
  xml.start("manifest:file-entry");
  xml.attribute("manifest:full-path", "/");
  xml.attribute("manifest:version", "1.2");
  xml.attribute("manifest:media-type", "application/vnd.oasis.opendocument.spreadsheet");
  xml.end();
  for (const char* part : {"content.xml", "styles.xml", "meta.xml", "settings.xml"}) {
    xml.start("manifest:file-entry");
    xml.attribute("manifest:full-path", part);
    xml.attribute("manifest:media-type", "text/xml");
    xml.end();
  }
  xml.end();
  return out;
}

}  // namespace sheet
