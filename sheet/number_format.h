#pragma once
// Internal to sheet/.
// Just enough of Excel's number formats to know which show dates and what text a cell shows, so
// that AutoFit can measure it.

#include <cstdint>
#include <string>
#include <string_view>

namespace sheet {

// The code of a built-in number format ([MS-XLS] 2.4.126, en-US forms); "General" otherwise.
std::string builtinFormatCode(std::uint16_t index);
// True when the format shows a date or a time (y, m, d, h or s outside quotes and brackets).
bool isDateFormatCode(std::string_view code);
// An OLE Automation date (days since 1899-12-30) shown with a date format code.
std::string formatDateTime(double serial, std::string_view code);
// An OLE Automation date as ISO 8601 text to the second: "2004-05-06T07:08:09", or with a blank
// in place of the "T" (the form spreadsheet programs read back as a date from text).
std::string isoDateTime(double serial, char separator = 'T');
// A number as the General format shows it (up to ten significant digits).
std::string formatGeneralNumber(double value);

}  // namespace sheet
