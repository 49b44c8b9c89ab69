/*
 * Turns spreadsheet number format codes into the text a cell shows. parseNumberFormat reads the
 * first section of a code into a list of parts: literals, digit runs, date and time fields,
 * elapsed units and AM/PM. It then decides whether each m or mm means minutes or a month by
 * looking at the parts around it. formatDateTime and formatNumber each parse the code again and
 * walk its parts to render a serial or a plain number. No state is shared between calls.
 */
#include "sheet/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace sheet {

// Only the listed date, time and duration indices have a code here; every other index, number
// formats included, gives "General".
std::string builtinFormatCode(std::uint16_t index) {
  switch (index) {
    case 14:
      return "m/d/yyyy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yyyy h:mm";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mm:ss.0";
    default:
      return "General";
  }
}

namespace {

using Kind = FormatPart::Kind;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view s, std::size_t at, std::string_view lower) {
  // `lower` must already be lower case. The size check comes first, so a match near the end never
  // reads past s (callers pass at < s.size()).
  if (s.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lowerAscii(s[at + i]) != lower[i]) return false;
  }
  return true;
}

// The bytes of the UTF-8 character at s[at] (one for a byte that starts none).
std::size_t characterLength(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // A lead byte 0xE2 gives 3 and a continuation byte gives 1. The clamp makes a character cut off
  // at the end take only the bytes that remain.
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - at);
}

bool isPlaceholder(char c) { return c == '0' || c == '#' || c == '?'; }

// The digit placeholders from s[at] on (with the point and commas among them).
FormatPart numberPart(std::string_view s, std::size_t& at) {
  FormatPart p;
  p.kind = Kind::Number;
  bool afterPoint = false;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (isPlaceholder(c)) {
      // Counts stop at 255: no reader shows more digits.
      if (afterPoint) {
        p.decimals = static_cast<std::uint8_t>(std::min(p.decimals + 1, 255));
      } else if (c == '0') {
        p.integerDigits = static_cast<std::uint8_t>(std::min(p.integerDigits + 1, 255));
      }
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (c == ',' && !afterPoint && at + 1 < s.size() && isPlaceholder(s[at + 1])) {
      p.grouping = true;
    } else if (c == ',') {
      // The loop still advances `at`, so a trailing comma is consumed here and not seen again as a
      // literal.
      continue;  // after the digits it scales by 1,000: not shown here
    } else {
      break;
    }
  }
  return p;
}

bool isTimeOrDate(Kind k) {
  return k >= Kind::Year && k <= Kind::AmPm;
}

// The part before or after parts[i] that is not a literal (a separator), or nullptr.
const FormatPart* neighbour(const std::vector<FormatPart>& parts, std::size_t i, int step) {
  for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + step;
       j >= 0 && j < static_cast<std::ptrdiff_t>(parts.size()); j += step) {
    const Kind k = parts[static_cast<std::size_t>(j)].kind;
    if (k != Kind::Literal && k != Kind::Space && k != Kind::Fill) {
      return &parts[static_cast<std::size_t>(j)];
    }
  }
  return nullptr;
}

}  // namespace

bool ParsedFormat::showsDateOrTime() const {
  return std::any_of(parts.begin(), parts.end(),
                     [](const FormatPart& p) { return isTimeOrDate(p.kind); });
}

// A year, month or day anywhere rules a duration out. Months already turned into minutes do not
// count, so "[h]:mm:ss" is a duration.
bool ParsedFormat::isDuration() const {
  bool elapsed = false;
  for (const FormatPart& p : parts) {
    if (p.kind == Kind::Year || p.kind == Kind::Month || p.kind == Kind::Day) return false;
    elapsed = elapsed || p.kind == Kind::ElapsedHours || p.kind == Kind::ElapsedMinutes ||
              p.kind == Kind::ElapsedSeconds;
  }
  return elapsed;
}

bool ParsedFormat::isGeneral() const {
  return parts.empty() || (parts.size() == 1 && parts[0].kind == Kind::General);
}

// Only the first section, up to ';', is read. An unclosed quote or bracket runs to the end of the
// code.
ParsedFormat parseNumberFormat(std::string_view code) {
  ParsedFormat f;
  auto literal = [&f](std::string_view text) {
    // Adjacent literal text merges into one part, so a literal never sits between two other
    // literals.
    if (f.parts.empty() || f.parts.back().kind != Kind::Literal) f.parts.push_back({});
    f.parts.back().text.append(text);
  };
  auto add = [&f](Kind kind, std::size_t width = 0, std::string_view text = {}) {
    FormatPart p;
    p.kind = kind;
    p.width = static_cast<std::uint8_t>(std::min<std::size_t>(width, 255));
    p.text = text;
    f.parts.push_back(std::move(p));
  };
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    const char l = lowerAscii(c);
    if (c == ';') break;
    if (c == '"') {
      // Without a closing quote, find gives npos and the clamp takes the rest. i then passes the
      // end and the loop stops.
      const std::size_t end = std::min(code.find('"', i + 1), code.size());
      literal(code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if ((c == '\\' || c == '_' || c == '*') && i + 1 < code.size()) {
      const std::string_view next = code.substr(i + 1, characterLength(code, i + 1));
      if (c == '\\') {
        literal(next);
      } else {
        add(c == '_' ? Kind::Space : Kind::Fill, 0, next);
      }
      i += 1 + next.size();
    } else if (c == '[') {
      const std::size_t end = std::min(code.find(']', i), code.size());
      const std::string_view inner = code.substr(i + 1, end - i - 1);
      const char first = inner.empty() ? 0 : lowerAscii(inner[0]);
      const bool same = !inner.empty() && std::all_of(inner.begin(), inner.end(), [&](char x) {
        return lowerAscii(x) == first;
      });
      // Only a run of one letter in any case counts: "[hh]" gives ElapsedHours of width 2, while
      // "[Red]" adds no part.
      if (same && first == 'h') add(Kind::ElapsedHours, inner.size());
      if (same && first == 'm') add(Kind::ElapsedMinutes, inner.size());
      if (same && first == 's') add(Kind::ElapsedSeconds, inner.size());
      i = end + 1;  // a colour, a locale or a condition shows nothing
    } else if (startsWithIgnoringCase(code, i, "general")) {
      add(Kind::General);
      i += 7;
    } else if (startsWithIgnoringCase(code, i, "am/pm") || startsWithIgnoringCase(code, i, "a/p")) {
      // "am/pm" has 'm' as its second character, so it takes 5 bytes; "a/p" takes 3. The text
      // keeps its case for rendering.
      const std::size_t n = lowerAscii(code[i + 1]) == 'm' ? 5 : 3;
      add(Kind::AmPm, 0, code.substr(i, n));
      f.twelveHour = true;
      i += n;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      // The width is the run length in any case, e.g. "mmm" gives width 3; add caps it at 255.
      std::size_t run = 1;
      while (i + run < code.size() && lowerAscii(code[i + run]) == l) ++run;
      add(l == 'y'   ? Kind::Year
          : l == 'm' ? Kind::Month
          : l == 'd' ? Kind::Day
          : l == 'h' ? Kind::Hour
                     : Kind::Second,
          run);
      i += run;
    } else if (c == '.' && !f.parts.empty() && f.parts.back().kind == Kind::Second &&
               i + 1 < code.size() && code[i + 1] == '0') {
      // Reached only right after a Second part with no literal between: "ss.00" gives Second, then
      // SecondFraction of width 2.
      std::size_t n = 0;
      while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
      add(Kind::SecondFraction, n);
      i += 1 + n;
    } else if (isPlaceholder(c) ||
               (c == '.' && i + 1 < code.size() && isPlaceholder(code[i + 1]))) {
      // Starts at a placeholder or at a point that comes before one, as in ".00".
      f.parts.push_back(numberPart(code, i));
    } else if (c == '%') {
      add(Kind::Percent);
      ++i;
    } else if (c == '@') {
      add(Kind::Text);
      ++i;
    } else {
      const std::size_t n = characterLength(code, i);
      literal(code.substr(i, n));
      i += n;
    }
  }
  // m or mm is minutes right after an hour or right before seconds, else a month.
  for (std::size_t k = 0; k < f.parts.size(); ++k) {
    FormatPart& p = f.parts[k];
    if (p.kind != Kind::Month || p.width > 2) continue;
    const FormatPart* before = neighbour(f.parts, k, -1);
    const FormatPart* after = neighbour(f.parts, k, 1);
    if ((before && (before->kind == Kind::Hour || before->kind == Kind::ElapsedHours)) ||
        (after && (after->kind == Kind::Second || after->kind == Kind::ElapsedSeconds))) {
      p.kind = Kind::Minute;
    }
  }
  return f;
}

bool isDateFormatCode(std::string_view code) { return parseNumberFormat(code).showsDateOrTime(); }

bool isDurationFormatCode(std::string_view code) { return parseNumberFormat(code).isDuration(); }

namespace {

// Days since 1899-12-30 to a civil date (proleptic Gregorian; H. Hinnant's algorithm).
void civilFromSerial(long long serialDays, int& y, unsigned& m, unsigned& d) {
  // Serial 25569 gives z = 719468, which the algorithm maps to 1970-01-01; serial 0 is 1899-12-30.
  long long z = serialDays - 25569 + 719468;  // 1970-01-01 is serial 25569
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
// Starts on Saturday because serial 0, 1899-12-30, is a Saturday; it is indexed by days modulo 7.
const char* const kDays[] = {"Saturday",  "Sunday",   "Monday", "Tuesday",
                             "Wednesday", "Thursday", "Friday"};

// The number in decimal, zeros before it up to width characters.
void appendPadded(std::string& out, long long v, std::size_t width) {
  char digits[24];
  const std::size_t n =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  // A width of 0 or 1 adds no zeros; "m" for July gives "7", "mm" gives "07".
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

// A non-negative number with a Number part's digits: rounded to its decimals, zeros before the
// point up to its integer digits (none at all for "#.0" and a value below 1), commas between
// thousands where it groups.
void appendDigits(std::string& out, double value, const FormatPart& p) {
  // The largest double has 309 digits before the point, and a part at most 255 after it.
  char text[640];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, p.decimals);
  if (error != std::errc()) {
    out += formatGeneralNumber(value);
    return;
  }
  std::string_view digits(text, static_cast<std::size_t>(end - text));
  const std::size_t point = std::min(digits.find('.'), digits.size());
  std::string_view whole = digits.substr(0, point);
  // For "#.0" and 0.5, to_chars gives "0.5"; dropping the "0" leaves ".5".
  if (whole == "0" && p.integerDigits == 0) whole = {};
  std::string integer(whole.size() < p.integerDigits ? p.integerDigits - whole.size() : 0, '0');
  integer += whole;
  for (std::size_t k = 0; k < integer.size(); ++k) {
    out += integer[k];
    // `left` counts the digits still to come: for "1234567" commas go where 6 and 3 remain, giving
    // 1,234,567.
    const std::size_t left = integer.size() - k - 1;
    if (p.grouping && left > 0 && left % 3 == 0) out += ',';
  }
  out += digits.substr(point);
}

}  // namespace

std::string isoDateTime(double serial, char separator) {
  // Any separator other than 'T' gives a space. The backslash makes T a literal.
  return formatDateTime(serial, separator == 'T' ? "yyyy-mm-dd\\Thh:mm:ss" : "yyyy-mm-dd hh:mm:ss");
}

std::string formatDateTime(double serial, std::string_view code) {
  const ParsedFormat f = parseNumberFormat(code);
  long long scale = 1;
  // The first fraction part sets the unit: "ss.00" gives a scale of 100, and more than 3 digits
  // count as 3.
  for (const FormatPart& p : f.parts) {
    if (p.kind == Kind::SecondFraction) {
      for (int k = 0; k < std::min<int>(p.width, 3); ++k) scale *= 10;
      break;
    }
  }
  // Rounding the whole value once lets 59.996 s carry into the next minute instead of showing 60.
  const long long units = std::llround(serial * 86400.0 * static_cast<double>(scale));
  const long long totalSeconds = units / scale, fraction = units % scale;
  // Example: serial 40000.5 at scale 1 gives 3456043200 units, which is days 40000 (2009-07-06)
  // and secs 43200 (12:00:00).
  const long long days = totalSeconds / 86400, secs = totalSeconds % 86400;
  int year;
  unsigned month, day;
  civilFromSerial(days, year, month, day);
  const int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
            second = static_cast<int>(secs % 60);
  std::string out;
  out.reserve(code.size() + 8);
  for (const FormatPart& p : f.parts) {
    const std::size_t w = p.width;
    switch (p.kind) {
      case Kind::Literal:
        out += p.text;
        break;
      case Kind::Space:
        out += ' ';
        break;
      case Kind::Fill:
      case Kind::Text:
        break;
      case Kind::General:
        out += formatGeneralNumber(serial);
        break;
      case Kind::Number:
        appendDigits(out, std::fabs(serial), p);
        break;
      case Kind::Percent:
        out += '%';
        break;
      case Kind::Year:
        // Widths up to 2 give two digits of the year; any longer run gives four, so "yyy" shows
        // four.
        appendPadded(out, w <= 2 ? year % 100 : year, w <= 2 ? 2 : 4);
        break;
      case Kind::Month:
        // Width 3 gives the abbreviation, 4 the full name, and 5 or more the first letter.
        if (w <= 2) {
          appendPadded(out, month, w);
        } else if (w == 3) {
          out.append(kMonths[month - 1], 3);
        } else if (w == 4) {
          out += kMonths[month - 1];
        } else {
          out += kMonths[month - 1][0];
        }
        break;
      case Kind::Day:
        if (w <= 2) {
          appendPadded(out, day, w);
        } else {
          // Adding 7 before the second modulo keeps negative day counts in range.
          const std::string_view name = kDays[((days % 7) + 7) % 7];
          out += w == 3 ? name.substr(0, 3) : name;
        }
        break;
      case Kind::Hour:
        // In 12-hour form hour 0 shows as 12 and hour 13 as 1.
        appendPadded(out, f.twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour,
                     std::min<std::size_t>(w, 2));
        break;
      case Kind::Minute:
        appendPadded(out, minute, std::min<std::size_t>(w, 2));
        break;
      case Kind::Second:
        appendPadded(out, second, std::min<std::size_t>(w, 2));
        break;
      case Kind::SecondFraction:
        out += '.';
        appendPadded(out, fraction, std::min<std::size_t>(w, 3));
        break;
      case Kind::ElapsedHours:
        // Elapsed units are not wrapped at a day: 1.1275 days is 97416 s, which shows as 27 with
        // "[h]".
        appendPadded(out, totalSeconds / 3600, w);
        break;
      case Kind::ElapsedMinutes:
        appendPadded(out, totalSeconds / 60, w);
        break;
      case Kind::ElapsedSeconds:
        appendPadded(out, totalSeconds, w);
        break;
      case Kind::AmPm:
        if (p.text.size() == 5) {
          out += hour < 12 ? "AM" : "PM";
        } else {
          // A/P takes its case from the code's letter. The five-byte form always writes upper-case
          // AM or PM.
          const bool upper = p.text[0] == 'A' || p.text[0] == 'P';
          out += hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
        }
        break;
    }
  }
  return out;
}

// The sign is written once, before all parts, and each part gets the absolute value; zero and -0
// get no sign. A percent part multiplies once however many there are: 0.125 with "0.0%" gives
// "12.5%".
std::string formatNumber(double value, std::string_view code) {
  const ParsedFormat f = parseNumberFormat(code);
  if (f.showsDateOrTime()) return formatDateTime(value, code);
  if (f.isGeneral()) return formatGeneralNumber(value);
  const bool percent = std::any_of(f.parts.begin(), f.parts.end(),
                                   [](const FormatPart& p) { return p.kind == Kind::Percent; });
  const double shown = percent ? value * 100 : value;
  std::string out;
  if (std::signbit(shown) && shown != 0) out += '-';
  for (const FormatPart& p : f.parts) {
    switch (p.kind) {
      case Kind::Literal:
        out += p.text;
        break;
      case Kind::Space:
        out += ' ';
        break;
      case Kind::General:
        out += formatGeneralNumber(std::fabs(shown));
        break;
      case Kind::Number:
        appendDigits(out, std::fabs(shown), p);
        break;
      case Kind::Percent:
        out += '%';
        break;
      default:  // a fill, the text placeholder
        break;
    }
  }
  return out;
}

// As printf's "%.10g" in the C locale, whatever the program's locale.
std::string formatGeneralNumber(double value) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 10).ptr;
  return std::string(buf, end);
}

}  // namespace sheet
