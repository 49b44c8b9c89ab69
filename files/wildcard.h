#pragma once
// Internal to files/.
// File-name patterns with "*" (any run of characters, none included) and "?" (exactly one
// character), matched over the whole name with ASCII letters compared case-insensitively. A
// character is one UTF-8 sequence, so "?" stands for one letter of a name like "Ä.mp3"; a byte
// that is not part of a valid sequence (a Latin-1 name, say) is one character on its own.

#include <string_view>

namespace files {

bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace files
