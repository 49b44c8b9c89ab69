#pragma once
// Copying the marked files flat into one folder, never overwriting anything.
//
// Each file keeps its name; when the folder already has a file of that name, one with the same
// content counts as already there, and any other makes the copy try "name (2).ext", "name
// (3).ext", ... in turn. A copy is written under a temporary hidden name in the folder and renamed
// into place only when complete (and flushed to the disk), with the source's modification time,
// so an abort, a failure or a full disk never leaves a partial file under a real name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_search.h"
#include "marked/catalogue_reader.h"

namespace marked {

enum class CopyOutcome {
  Copied,         // a new file in the folder (storedAs names it)
  AlreadyThere,   // a file of the same content was there under storedAs
  NotFound,       // no file at the path (or the row has no path)
  NotRegular,     // a folder, device, pipe or socket
  NotCatalogued,  // a file of another kind than Sonilist catalogues (the name of the file the
                  // path leads to, links resolved, has no catalogued extension), or one in the
                  // system's own trees (/proc, /sys, ...): left alone
  Ambiguous,      // the row's text names several files shown alike (one name in UTF-8, one in
                  // ISO-8859-1), held by fewer marked rows than there are such files: which one
                  // was meant cannot be told, so none is copied
  Unreadable,     // the file could not be opened or read (reason says why)
  Failed,         // the copy could not be written (reason says why: a full disk among them)
  NotCopied,      // never tried: the copy was aborted, or the folder cannot be written to
};

struct CopyResult {
  MarkedFile file;
  std::string source;  // the file the path text names (see SourcePathOf and CopyMarkedFiles)
  CopyOutcome outcome = CopyOutcome::NotCopied;
  std::string storedAs;  // the name in the folder, for Copied and AlreadyThere
  std::string reason;    // the system's words for Unreadable and Failed
};

struct CopyReport {
  std::vector<CopyResult> results;  // one per marked file, in the catalogue's order
  bool aborted = false;
  // Set when the folder itself refused a file (cannot be written to, or is gone): the files after
  // it were not tried.
  std::string folderProblem;

  std::size_t count(CopyOutcome outcome) const;
  // Every marked file is in the folder now (copied or already there).
  bool complete() const;
};

// The front end's view of a copy in progress.
struct CopyProgress {
  virtual ~CopyProgress() = default;
  // Before file `index` (from 1) of `total`; `name` is the file's name as the catalogue shows it.
  virtual void copying(std::size_t index, std::size_t total, std::string_view name) = 0;
};

// The file a catalogue's path text names. The catalogue shows a file-name byte that is not valid
// UTF-8 as the Latin-1 character of the same value, so the text is taken as it is when it names an
// existing file (or link), and otherwise with each character up to U+00FF turned back into the
// one byte of that value (characters above stay UTF-8), part by part: files::DisplayTextToName.
std::string SourcePathOf(std::string_view pathText);

// Whether Sonilist catalogues files of this name (the last "/"-part of a path counts): the
// walk's extensions, in any letter case. The copier asks it of the name a marked path leads to.
bool IsCataloguedAudioName(std::string_view fileName);

// The name after `name` for the clash number n (2, 3, ...): " (n)" before the extension, which
// is the part from the last '.' that is not the name's first character.
std::string NumberedName(std::string_view name, unsigned n);

// Copies the files into `folder`, which must exist. Only regular files that Sonilist catalogues
// (IsCataloguedAudioName of the file's own name, once every link on the way is resolved) outside
// the system's own trees are copied; a row's text that names two
// files (one name in UTF-8, the other in ISO-8859-1, both shown alike) copies both, each with a
// result of its own, when marked rows hold it at least as often as it names files
// (MarkedFile::rows); else it is Ambiguous and neither is copied. `abort` is asked before every
// file (right after its progress is shown) and between the pieces of a large one; a yes ends the
// copy (the file under way is removed, the rest are NotCopied). Failures of single files are
// recorded and the copy goes on; only an out-of-memory condition throws.
CopyReport CopyMarkedFiles(const std::vector<MarkedFile>& files,
                           const std::filesystem::path& folder, CopyProgress& progress,
                           common::EscapeProbe& abort);

// The closing texts both front ends show. SummaryLine: one line ("12 files copied to /x; 1
// already there; 1 not found"). LeftOutLines: one line per file not in the folder, with why.
std::string SummaryLine(const CopyReport& report, std::string_view folder);
std::vector<std::string> LeftOutLines(const CopyReport& report);

}  // namespace marked
