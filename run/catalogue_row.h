#pragma once
// One catalogue row as a value, and the columns it is shown in. ReadRow (file_record.h) makes a
// row from one file, CatalogueWriter (catalogue_writer.h) puts it into its cells; between the two
// it may wait in memory (the rows read while the walk still goes on). A new column is a field
// here, a line in ReadRow that fills it and a line in kCatalogueColumns that shows it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
};

struct CatalogueColumn {
  std::string_view heading;  // as the template's first row has it
  ColumnKind kind;
  std::optional<std::string> CatalogueRow::*text = nullptr;  // the field of Text and Year
  std::optional<double> CatalogueRow::*number = nullptr;     // the field of Date
};

// The catalogue's columns from A, as the template heads them.
inline constexpr std::array<CatalogueColumn, 10> kCatalogueColumns = {{
    {"x", ColumnKind::Mark},
    {"Title", ColumnKind::Text, &CatalogueRow::title},
    {"Artist", ColumnKind::Text, &CatalogueRow::artist},
    {"Rating", ColumnKind::Rating},
    {"Album", ColumnKind::Text, &CatalogueRow::album},
    {"Year", ColumnKind::Year, &CatalogueRow::year},
    {"Genre", ColumnKind::Text, &CatalogueRow::genre},
    {"Track", ColumnKind::Text, &CatalogueRow::track},
    {"Created", ColumnKind::Date, nullptr, &CatalogueRow::created},
    {"Path", ColumnKind::Text, &CatalogueRow::path},
}};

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
