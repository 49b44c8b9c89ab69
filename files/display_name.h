#pragma once
// File names as the catalogue shows them, and back. A Linux file name is bytes; most are UTF-8,
// but names written by older systems hold ISO-8859-1 bytes that are not. The catalogue shows such
// a byte as the ISO-8859-1 character of the same value, so "Caf\xE9.mp3" reads "Café.mp3"; every
// feature that finds a file again from its catalogue text maps the text back with
// DisplayTextToName.

#include <string>
#include <string_view>
#include <vector>

namespace files {

// The UTF-8 text shown for a file name or path: valid UTF-8 sequences as they are, every other
// byte as the ISO-8859-1 character of its value (U+0080 to U+00FF).
std::string NameToDisplayText(std::string_view name);

// The bytes of the file that a display text (UTF-8) names. When the text's own UTF-8 bytes name an
// existing file (or folder, or link), they are the answer. Otherwise each "/"-separated part is
// resolved in turn: its UTF-8 bytes when they name something in the folder resolved so far, else
// every character up to U+00FF as the byte of that value (characters above U+00FF keep their
// UTF-8 bytes). So a name shown by NameToDisplayText maps back to its file whether it was UTF-8 or
// ISO-8859-1; a name that mixes both within one part is found only when it exists as UTF-8.
std::string DisplayTextToName(std::string_view text);

// Every existing file (or folder, or link) a display text may name, each once (told by the
// device and inode it leads to), in this order: its UTF-8 bytes; every character up to U+00FF as
// the byte of that value; DisplayTextToName's part-by-part choice. "Caf\xC3\xA9.mp3" names both
// "Café.mp3" and "Caf\xE9.mp3" when both are there. Empty when nothing is there.
std::vector<std::string> DisplayTextToNames(std::string_view text);

}  // namespace files
