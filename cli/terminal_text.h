#pragma once
// Text for the terminal. A file name may hold any byte but "/" and NUL; printed as it is, an
// escape sequence, a carriage return or a bell in a folder's name would act on the terminal
// (move the cursor, retitle the window, overwrite the line) instead of being seen.

#include <string>
#include <string_view>

namespace cli {

// text with every control character (C0, DEL and C1, the last as UTF-8 encodes it) and every
// byte that is no part of valid UTF-8 shown as \xHH, byte by byte, and a backslash as \\, so the
// shown text tells the name apart from any other. Everything else is kept as it is.
std::string TerminalText(std::string_view text);

// The same for a message of several lines: its line feeds are kept.
std::string TerminalMessage(std::string_view text);

}  // namespace cli
