// The same catalogue with TagLib: the six text fields of each *.mp3 file's ID3v2 tag (audio
// properties off), the birth time from statx, one media library lookup, one tab-separated line per
// file.
//
//   taglib_catalogue ROOT LIBRARY OUTPUT.tsv

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Returns the text of the first frame with this four-character ID as UTF-8 (to8Bit(true)). An
// absent frame gives an empty string, so a missing field becomes an empty column.
static std::string frameText(TagLib::ID3v2::Tag* tag, const char* id) {
  const auto& list = tag->frameListMap()[id];
  return list.isEmpty() ? std::string() : list.front()->toString().to8Bit(true);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: taglib_catalogue ROOT LIBRARY OUTPUT.tsv\n");
    return 2;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* lookup = nullptr;
  // Prepared once and reused for every file. For a path it gives the row with the lowest id among
  // rows whose SourceURL matches.
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT UserRating, UserEffectiveRating, \"WM/Genre\" FROM media "
                         "WHERE SourceURL = ?1 ORDER BY id LIMIT 1",
                         -1, &lookup, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "taglib_catalogue: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::ofstream out(argv[3]);
  long files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The extension is lowered first, so "Song.MP3" passes; files of every other format are
    // skipped.
    if (ext != ".mp3") continue;
    const std::string path = entry.path().string();
    // With false, audio properties are not read; only the tags are.
    TagLib::MPEG::File file(path.c_str(), false);
    std::string fields[6];
    if (TagLib::ID3v2::Tag* tag = file.ID3v2Tag()) {
      const char* ids[6] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};
      for (int i = 0; i < 6; ++i) fields[i] = frameText(tag, ids[i]);
      // TagLib turns a 2.3 year frame into the 2.4 recording time while reading.
      if (fields[3].empty()) fields[3] = frameText(tag, "TDRC");
    }
    struct statx sx;
    statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx);
    std::string rating, genre;
    // SQLITE_STATIC tells SQLite not to copy path, which stays alive until the statement is reset.
    sqlite3_bind_text(lookup, 1, path.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(lookup) == SQLITE_ROW) {
      const unsigned char* r = sqlite3_column_text(lookup, 0);
      const unsigned char* g = sqlite3_column_text(lookup, 2);
      rating = r ? reinterpret_cast<const char*>(r) : "";
      genre = g ? reinterpret_cast<const char*>(g) : "";
    }
    // The statement must be reset before it can be bound and stepped again for the next file.
    sqlite3_reset(lookup);
    // Columns: title, artist, rating, album, year, genre (the library's genre when it is
    // non-empty, else TCON), track, birth time in seconds, path.
    out << fields[0] << '\t' << fields[1] << '\t' << rating << '\t' << fields[2] << '\t' << fields[3]
        << '\t' << (genre.empty() ? fields[4] : genre) << '\t' << fields[5] << '\t'
        << (long long)sx.stx_btime.tv_sec << '\t' << path << '\n';
    ++files;
  }
  std::printf("files=%ld\n", files);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  return 0;
}
