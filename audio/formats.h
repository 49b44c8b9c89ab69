#pragma once
// The audio formats a catalogue holds, by file name: one table for the walk (which files get a
// row), the copier (which marked files it copies) and the texts that name them. A file is judged
// by its name here; its bytes decide how it is read (SniffContainer).

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace audio {

// The names `--formats` takes, in the order texts list them.
enum class Format : std::size_t { Mp3, Flac, Ogg, Opus, M4a, Wma, Wav, Aiff };
inline constexpr std::size_t kFormatCount = 8;

using FormatSet = std::bitset<kFormatCount>;

// Every format: the default.
inline FormatSet AllFormats() { return FormatSet().set(); }
// MP3 alone: the catalogue as it was before the other formats.
inline FormatSet Mp3Only() { return FormatSet().set(std::size_t(Format::Mp3)); }

// "mp3", "flac", "ogg", "opus", "m4a", "wma", "wav", "aiff".
std::string_view FormatName(Format format);

// The format whose extension (any letter case) ends the name: .mp3; .flac; .ogg .oga; .opus;
// .m4a .m4b .mp4; .wma; .wav; .aif .aiff. Nothing for any other name. A name that is all
// extension (".mp3", a hidden file) has its format: the walk of MP3 files always listed it.
std::optional<Format> FormatOfName(std::string_view fileName);

// Whether the name ends in the extension of a format in `formats`.
bool IsCataloguedName(std::string_view fileName, FormatSet formats = AllFormats());

// A list as `--formats` takes it: "all", or names joined by commas ("mp3,flac"), any letter case,
// spaces around names allowed. Nothing when a name is unknown or the list is empty.
std::optional<FormatSet> ParseFormatList(std::string_view list);

// The formats' names joined by ", " in table order: "mp3, flac, ogg".
std::string FormatListText(FormatSet formats);

}  // namespace audio
