#pragma once
// Internal to sheet/.
// Excel's number format codes ([MS-XLS] 2.4.126, ECMA-376 Part 1 18.8.31), parsed in one place:
// parseNumberFormat() turns a code's first section into parts, and every reader of a code works
// from those parts: which cells show dates or durations (the writers choose the cell's type from
// it), the text a cell shows (AutoFit measures it; the .ods carries it), and the .ods data styles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

// The code of a built-in number format ([MS-XLS] 2.4.126, en-US forms); "General" otherwise.
std::string builtinFormatCode(std::uint16_t index);

// One part of a format code's first section.
struct FormatPart {
  enum class Kind : std::uint8_t {
    Literal,  // text shown as it is: quoted, after a backslash, or a character with no meaning
    Space,    // "_x": room as wide as x (shown as one space)
    Fill,     // "*x": x repeated to fill the cell (shown as nothing)
    General,  // "General": the number as General shows it
    Text,     // "@": the cell's text
    Number,   // digit placeholders (0 # ? , .): integerDigits zeros before the point, decimals
              // after it, grouping when a comma stands between placeholders
    Percent,  // "%": the number times 100, then "%"
    Year,     // y: width 1-2 two digits, 3 or more four digits
    Month,    // m: width 1-2 digits, 3 its name's first three letters, 4 or more the name
    Day,      // d: width 1-2 digits, 3 the weekday's first three letters, 4 or more the weekday
    Hour,     // h, on a 12-hour clock when the section has AM/PM
    Minute,   // m right after an hour or right before seconds (literals between)
    Second,   // s
    SecondFraction,  // ".0" to ".000" right after seconds: width decimals
    ElapsedHours,    // [h]: hours since 0, not cut at a day
    ElapsedMinutes,  // [m]
    ElapsedSeconds,  // [s]
    AmPm,     // "AM/PM" or "A/P" (text holds it as written)
  };
  Kind kind = Kind::Literal;
  std::uint8_t width = 0;  // letters in the run (y, m, d, h, s), digits of a fraction
  std::uint8_t integerDigits = 0, decimals = 0;  // Number
  bool grouping = false;                         // Number
  std::string text;                              // Literal, Space, Fill, AmPm
};

struct ParsedFormat {
  std::vector<FormatPart> parts;
  bool twelveHour = false;  // it has AM/PM
  // A date or a time of day: any of y m d h s, AM/PM, [h] [m] [s].
  bool showsDateOrTime() const;
  // A length of time: [h], [m] or [s], and no year, month or day.
  bool isDuration() const;
  bool isGeneral() const;
};

// The first section of a code (up to the first ";" outside quotes); brackets other than [h], [m],
// [s] (a colour, a locale, a condition) show nothing. Case does not matter but in literals.
ParsedFormat parseNumberFormat(std::string_view code);

// True when the format shows a date, a time or a duration.
bool isDateFormatCode(std::string_view code);
// True when the format shows a length of time ([h]:mm:ss): a number of days that is summed, not
// a point in time.
bool isDurationFormatCode(std::string_view code);
// An OLE Automation date (days since 1899-12-30) or a duration in days, shown with a date code.
std::string formatDateTime(double serial, std::string_view code);
// A number shown with a number format code (General, 0.0 "MB", #,##0, 0%, ...); a date code
// shows it as formatDateTime does.
std::string formatNumber(double value, std::string_view code);
// An OLE Automation date as ISO 8601 text to the second: "2004-05-06T07:08:09", or with a blank
// in place of the "T" (the form spreadsheet programs read back as a date from text).
std::string isoDateTime(double serial, char separator = 'T');
// A number as the General format shows it (up to ten significant digits).
std::string formatGeneralNumber(double value);

}  // namespace sheet
