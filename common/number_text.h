#pragma once
// Counts as messages show them to people.

#include <cstdint>
#include <string>

namespace common {

// The number with a comma between each group of three digits: 1048576 -> "1,048,576".
inline std::string groupedDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace common
