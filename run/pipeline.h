#pragma once
// Internal to run/.
// The run's rows from walk to cell: the walk on a thread of its own hands on the files it finds;
// the run's thread reads each file's row (ReadRow) in the walk's order, threads opening the next
// files ahead of it (ReadAhead); each row goes to the caller, which writes it. Rows read while the
// walk still goes on wait in memory, in order, until the walk is done and the caller has its
// workbook open: up to kEarlyRowBytes of them, and only while descriptors are left for both.
// No row and no order depends on the threads: they change when a file is read, never what.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_search.h"
#include "medialib/media_library.h"
#include "run/catalogue_row.h"
#include "run/indexing_run.h"
#include "run/read_ahead.h"
#include "run/run_hooks.h"

namespace id3v2 {
class Tid3v2tag;
}

namespace run {

class Pipeline {
 public:
  struct Settings {
    unsigned readAheadThreads = ReadAhead::kDefaultThreads;  // the most; 0: none
    ReadAhead::Open openAhead = OpenAndAdvise;
    files::ListingHook listingHook;  // called before each folder is listed, on the walk's thread
  };

  // Every reference must outlive the object.
  Pipeline(id3v2::Tid3v2tag& tagReader, medialib::MediaPlayer& library, RunFrontEnd& frontEnd,
           common::EscapeProbe& escape, const Settings& settings);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Walks the folders of mask (MaskPathFor), showing each folder as it is come to, and reads the
  // rows of the first files while later folders are listed. What the walk could not read is added
  // to unread. Throws common::EAbort for the abort key, std::system_error when the descriptor limit
  // leaves too few for the walk.
  void walk(const std::string& mask, std::vector<UnreadFile>& unread);

  // The files the walk found, in its order.
  const std::vector<std::string>& files() const { return m_list; }

  // Hands the row of every file, in the walk's order, to write(index, row): the rows read during
  // the walk from memory, the others read now, the progress shown before each. Throws
  // common::EAbort for the abort key; what write throws passes out.
  void readAll(const std::function<void(std::size_t index, CatalogueRow& row)>& write);

  // Ends the read-ahead's threads and the library's batch of lookups.
  void finish();

 private:
  // Reads file i's row; nullopt when it was not opened for a reason that may pass (the process out
  // of descriptors) and this is not the last attempt.
  std::optional<CatalogueRow> read(std::size_t i, bool lastAttempt);
  // Reads the next file of the list into the rows kept, if they leave room.
  void readEarly();
  // Starts threads that open the files of the list ahead of the run, as many as `spare`
  // descriptors allow beside the run's own (none when too few are left).
  void startReadAhead(std::size_t spare);

  id3v2::Tid3v2tag& m_tagReader;
  medialib::MediaPlayer& m_library;
  RunFrontEnd& m_frontEnd;
  common::EscapeProbe& m_escape;
  Settings m_settings;
  // In this order: the read-ahead and the library's lookups read along the list, and end before
  // it.
  std::vector<std::string> m_list;  // the walk's files in its order; grows while the walk goes on
  std::string m_status;             // the status text the library's waits show again
  std::optional<medialib::LookupSession> m_lookups;
  std::optional<ReadAhead> m_readAhead;
  std::deque<CatalogueRow> m_early;  // the rows of the first files, read while the walk went on
  std::size_t m_earlyBytes = 0;
  bool m_readingEarly = false;  // files are read while the walk goes on
  std::size_t m_spare = 0;      // descriptors left when the walk began
};

}  // namespace run
