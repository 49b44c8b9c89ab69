/*
 * Escapes text for the terminal. shown walks the text one decoded UTF-8 character at a time: it
 * copies valid non-control characters, doubles backslashes, and writes every byte of an invalid or
 * control character as lowercase \xHH. The two public functions differ only in whether line feeds
 * pass through.
 */
#include "cli/terminal_text.h"

#include "common/utf8.h"

namespace cli {
namespace {

std::string shown(std::string_view text, bool keepLineFeeds) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const common::Utf8Char c = common::decodeUtf8At(text, i);
    const bool control = (c.codePoint < 0x20 && !(keepLineFeeds && c.codePoint == '\n')) ||
                         (c.codePoint >= 0x7F && c.codePoint <= 0x9F);
    if (c.valid && c.codePoint == '\\') {
      out += "\\\\";
    } else if (c.valid && !control) {
      out.append(text, i, c.length);
    } else {
      // A C1 character is escaped byte by byte as UTF-8 encodes it, so U+0085 (bytes C2 85)
      // becomes \xc2\x85.
      for (std::size_t k = i; k < i + c.length; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
      }
    }
    i += c.length;
  }
  return out;
}

}  // namespace

std::string TerminalText(std::string_view text) { return shown(text, false); }

std::string TerminalMessage(std::string_view text) { return shown(text, true); }

}  // namespace cli
