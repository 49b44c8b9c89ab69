#pragma once
// Internal to medialib/.
// rhythmdb.xml read without a general XML parser. A general parser spends most of a start-up on a
// large library; what Rhythmbox writes is a small part of XML (elements with ASCII names, quoted
// attributes, text with character references, UTF-8), which is scanned here several times faster
// and checked as strictly as the parser would. Whatever lies outside that part (a comment, a
// document type, a deeper element, another encoding) or is not well-formed is left to the parser:
// the scan then says so, and its songs are thrown away.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "medialib/players/player_library.h"

namespace medialib {

// A field longer than this is not one Rhythmbox wrote; it is cut rather than grown without end.
inline constexpr std::size_t kRhythmdbFieldLimit = std::size_t(1) << 16;

// True when prolog, the file's first bytes up to and including the start tag of its root, is
// well-formed, has the root <rhythmdb> (not empty) and leaves the text in UTF-8: the rest of the
// file can then be scanned.
bool RhythmdbPrologScannable(std::string_view prolog);

// Adds the songs in bytes [begin, end) of fd to library. The bytes are children of the root: they
// begin just after the root's start tag or at the start of a child, and end at the start of a
// child, or, when last, at the end of the file, after the root's end tag and blanks. False when
// they hold anything the scan does not read for certain, or cannot be read. The part is read
// blockSize bytes at a time; a child of the root longer than that (or than half of it, where it
// happens to start in a block's second half) is left to the parser.
inline constexpr std::size_t kRhythmdbBlockSize = std::size_t(1) << 18;
bool ScanRhythmdbPart(int fd, off_t begin, off_t end, bool last, PlayerLibrary& library,
                      std::size_t blockSize = kRhythmdbBlockSize);

// Stars from the text of a <rating>: Rhythmbox writes it with the C locale ("4" or "3.5");
// anything else is no rating.
int RhythmdbRatingStars(std::string_view text);

}  // namespace medialib
