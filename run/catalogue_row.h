#pragma once
// One catalogue row as a value, and the columns it is shown in. ReadRow (file_record.h) makes a
// row from one file, CatalogueWriter (catalogue_writer.h) puts it into its cells; between the two
// it may wait in memory (the rows read while the walk still goes on). A new column is a field
// here, a line in ReadRow that fills it and a line in kCatalogueColumns that shows it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_file.h"
#include "common/catalogue_columns.h"

namespace run {

enum class RatingKind { User, Effective, None };

// Texts are UTF-8 (file names and paths as files::NameToDisplayText shows them), each cut to what
// a workbook cell holds (FitCellText), except the path: it is whole, and CatalogueWriter cuts it
// for a workbook (a .csv file holds it whole). A text that is nullopt has no cell at all (the tag columns
// of a file without a tag); an empty one is an empty text cell.
struct CatalogueRow {
  bool mark = false;  // the person's "x", carried over from the catalogue being replaced
  std::optional<std::string> title;
  std::optional<std::string> artist;
  RatingKind ratingKind = RatingKind::None;
  std::string stars;  // "" for RatingKind::None
  std::optional<std::string> album, year, genre, track;
  // The file's creation date (OLE Automation date); nullopt when it cannot be read: an empty text.
  std::optional<double> created;
  std::optional<std::string> path;
  // The audio stream's facts (codec, length, rate, ...); codec Unknown when not read.
  audio::AudioFacts audio;
  // The file's size in bytes; nullopt when its status could not be had.
  std::optional<std::uint64_t> fileSize;
  // The tag's album artist (TPE2, ALBUMARTIST, ...) and disc as written ("1/2"); nullopt without
  // a tag.
  std::optional<std::string> albumArtist, disc;
  // What could not be read of the file, each in the failure's own words; the row holds the rest,
  // and at least the file's name, creation date and path.
  std::vector<std::string> unread;

  // The memory the row takes, roughly (the rows kept before the workbook is open are counted so).
  std::size_t bytes() const;
};

// How a column shows its field.
enum class ColumnKind {
  Mark,    // "x" when the row is marked, else no cell
  Text,    // the text as it is
  Year,    // a plain year (IsPlainYear) as a number, so that "Year > 1990" finds it; else text
  Date,    // a date cell; an empty text when unknown
  Rating,  // the stars in bold, green for the person's rating, silver for the player's guess
  Length,      // the audio's length as a duration cell ([h]:mm:ss), grey when estimated
  Format,      // the codec's name (CodecName)
  Bitrate,     // kbit/s, whole: audio bytes * 8 / seconds / 1000
  SampleRate,  // Hz
  BitDepth,    // bits per sample; no cell for lossy codecs
  Channels,
  Size,        // the file's size in MB (10^6 bytes), shown "4.3 MB"
};

struct CatalogueColumn {
  std::string_view heading;  // as the template's first row has it, or as written beyond it
  ColumnKind kind;
  std::optional<std::string> CatalogueRow::*text = nullptr;  // the field of Text and Year
  std::optional<double> CatalogueRow::*number = nullptr;     // the field of Date
  std::string_view about = {};  // what the column holds, for --list-columns and the window
};

// Every column a catalogue can have, A-J as the template heads them (the classic catalogue), then
// the audio columns K-S (the default catalogue).
inline constexpr std::array<CatalogueColumn, 19> kCatalogueColumns = {{
    {"x", ColumnKind::Mark, nullptr, nullptr, "your mark: x for the files to copy"},
    {"Title", ColumnKind::Text, &CatalogueRow::title, nullptr, "the title; else the file name"},
    {"Artist", ColumnKind::Text, &CatalogueRow::artist, nullptr, "the artist"},
    {"Rating", ColumnKind::Rating, nullptr, nullptr,
     "stars: green your rating, silver a player's guess"},
    {"Album", ColumnKind::Text, &CatalogueRow::album, nullptr, "the album"},
    {"Year", ColumnKind::Year, &CatalogueRow::year, nullptr, "the year, a number when plain"},
    {"Genre", ColumnKind::Text, &CatalogueRow::genre, nullptr, "the library's genre, else the tag's"},
    {"Track", ColumnKind::Text, &CatalogueRow::track, nullptr, "the track number as written"},
    {"Created", ColumnKind::Date, nullptr, &CatalogueRow::created, "the file's creation date"},
    {"Path", ColumnKind::Text, &CatalogueRow::path, nullptr, "the file's full path"},
    {"Length", ColumnKind::Length, nullptr, nullptr,
     "the playing time, h:mm:ss; grey when estimated"},
    {"Format", ColumnKind::Format, nullptr, nullptr, "the codec: MP3, FLAC, Vorbis, Opus, ..."},
    {"Bitrate", ColumnKind::Bitrate, nullptr, nullptr,
     "kbit/s: audio bytes x 8 / length (tags and covers left out)"},
    {"Sample rate", ColumnKind::SampleRate, nullptr, nullptr, "Hz"},
    {"Bit depth", ColumnKind::BitDepth, nullptr, nullptr,
     "bits per sample of lossless audio; blank for lossy"},
    {"Channels", ColumnKind::Channels, nullptr, nullptr, "the number of channels"},
    {"Size", ColumnKind::Size, nullptr, nullptr, "the file's size in MB"},
    {"Album artist", ColumnKind::Text, &CatalogueRow::albumArtist, nullptr, "the album artist"},
    {"Disc", ColumnKind::Text, &CatalogueRow::disc, nullptr, "the disc number as written (1/2)"},
}};

// Today's catalogue, A-J, exactly as the template heads it.
inline constexpr std::span<const CatalogueColumn> kClassicColumns{kCatalogueColumns.data(), 10};
// The catalogue written unless the person chooses otherwise: A-S.
inline constexpr std::span<const CatalogueColumn> kDefaultColumns{kCatalogueColumns};

// The columns a choice names: "classic", "default" (also "all": every column there is), or a
// comma-separated list of headings or column letters of kCatalogueColumns in any letter case
// ("Title,Length,Size" or "B,K,Q"). Columns keep the order given; column A (the mark) always
// comes first, whether named or not. Nothing for an unknown name or an empty list; `unknown`
// then receives the name that was not understood.
std::optional<std::vector<CatalogueColumn>> ColumnsNamed(std::string_view choice,
                                                        std::string* unknown = nullptr);

// The copy of marked files finds the columns by these numbers in a catalogue of any age.
static_assert(kCatalogueColumns[common::kColTitle - 1].heading == "Title");
static_assert(kCatalogueColumns[common::kColArtist - 1].heading == "Artist");
static_assert(kCatalogueColumns[common::kColRating - 1].heading == "Rating");
static_assert(kCatalogueColumns[common::kColAlbum - 1].heading == "Album");
static_assert(kCatalogueColumns[common::kColYear - 1].heading == "Year");
static_assert(kCatalogueColumns[common::kColGenre - 1].heading == "Genre");
static_assert(kCatalogueColumns[common::kColTrack - 1].heading == "Track");
static_assert(kCatalogueColumns[common::kColCreated - 1].heading == "Created");
static_assert(kCatalogueColumns[common::kColPath - 1].heading == "Path");

// A year text the Year column holds as a number: one to four digits and nothing else.
bool IsPlainYear(std::string_view text);

}  // namespace run
