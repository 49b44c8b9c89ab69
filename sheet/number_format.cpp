#include "sheet/number_format.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace sheet {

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

bool isDateFormatCode(std::string_view code) {
  bool quoted = false;
  int bracket = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is a literal (or a fill / width character)
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      bracket = bracket > 0 ? bracket - 1 : 0;
    } else if (bracket == 0) {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
      if (c == ';') return false;  // only the first section decides
    }
  }
  return false;
}

namespace {

// Days since 1899-12-30 to a civil date (proleptic Gregorian; H. Hinnant's algorithm).
void civilFromSerial(long long serialDays, int& y, unsigned& m, unsigned& d) {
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
const char* const kDays[] = {"Saturday",  "Sunday",   "Monday", "Tuesday",
                             "Wednesday", "Thursday", "Friday"};

// The number in decimal, zeros before it up to width characters.
void appendPadded(std::string& out, long long v, std::size_t width) {
  char digits[24];
  const std::size_t n =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

}  // namespace

std::string isoDateTime(double serial, char separator) {
  return formatDateTime(serial, separator == 'T' ? "yyyy-mm-dd\\Thh:mm:ss" : "yyyy-mm-dd hh:mm:ss");
}

std::string formatDateTime(double serial, std::string_view code) {
  long long totalSeconds = std::llround(serial * 86400.0);
  long long days = totalSeconds / 86400;
  long long secs = totalSeconds % 86400;
  int year;
  unsigned month, day;
  civilFromSerial(days, year, month, day);
  int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60),
      second = static_cast<int>(secs % 60);
  bool ampm = false;
  for (std::size_t i = 0; i + 4 < code.size() + 1; ++i) {
    if (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm") ampm = true;
  }
  std::string out;
  out.reserve(code.size() + 8);
  bool lastWasHour = false;
  for (std::size_t i = 0; i < code.size();) {
    char c = code[i];
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) end = code.size();
      out.append(code.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < code.size()) {
      out.push_back(code[i + 1]);
      i += 2;
      continue;
    }
    if (c == '[') {
      std::size_t end = code.find(']', i);
      std::string_view inner = code.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H')) {
        appendPadded(out, days * 24 + hour, 0);
      }
      i = end == std::string_view::npos ? code.size() : end + 1;
      continue;
    }
    if (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm") {
      out += hour < 12 ? "AM" : "PM";
      i += 5;
      continue;
    }
    if (c == ';') break;
    std::size_t run = 1;
    while (i + run < code.size() && std::tolower(static_cast<unsigned char>(code[i + run])) == l) {
      ++run;
    }
    switch (l) {
      case 'y':
        appendPadded(out, run <= 2 ? year % 100 : year, run <= 2 ? 2 : 4);
        break;
      case 'm': {
        // Minutes right after hours or right before seconds; months otherwise.
        std::size_t next = i + run;
        while (next < code.size() && !std::isalpha(static_cast<unsigned char>(code[next]))) ++next;
        bool minutes = lastWasHour || (next < code.size() &&
                                       std::tolower(static_cast<unsigned char>(code[next])) == 's');
        if (minutes && run <= 2) {
          appendPadded(out, minute, run);
        } else if (run <= 2) {
          appendPadded(out, month, run);
        } else if (run == 3) {
          out.append(kMonths[month - 1], 3);
        } else {
          out += kMonths[month - 1];
        }
        break;
      }
      case 'd':
        if (run <= 2) {
          appendPadded(out, day, run);
        } else {
          const std::string_view name = kDays[((days % 7) + 7) % 7];
          out += run == 3 ? name.substr(0, 3) : name;
        }
        break;
      case 'h': {
        int h = ampm ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        appendPadded(out, h, std::min<std::size_t>(run, 2));
        break;
      }
      case 's':
        appendPadded(out, second, std::min<std::size_t>(run, 2));
        break;
      default:
        out.append(run, c);
        break;
    }
    if (l == 'h') {
      lastWasHour = true;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      lastWasHour = false;
    }
    i += run;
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
