#pragma once
// Read-ahead for the run: while the run works on one file, a few threads open the next files of
// its list, ask for their status, read their first bytes (the tag header and a small tag with it)
// and ask the system to read the rest of a larger tag into the page cache. The run takes each
// file over in its turn and hands it to its one tag reader, which reads it exactly as if it had
// opened it itself: no row and no order depends on the read-ahead. On a cold cache the disk then
// has several requests in flight instead of one after the other; on a warm one the opening and
// first read of a file happen on another core.
//
// The tag reader leaves the descriptor of a file it took over to the threads, which close it
// between two files (closing costs as much as opening). The threads live as long as the ReadAhead
// object: stop() (or the destructor) ends them, each after at most the file it is on, and closes
// every file not taken over and every descriptor left; one left after that is closed at once.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "id3v2/opened_file.h"

namespace run {

// Opens a file ahead (id3v2::OpenAhead) and, for a tag longer than the bytes read, asks for the
// rest of it (at most kMaxAdvisedBytes) to be read into the page cache without waiting for it.
std::optional<id3v2::OpenedFile> OpenAndAdvise(const std::string& path);

class ReadAhead {
 public:
  using Open = std::function<std::optional<id3v2::OpenedFile>(const std::string& path)>;

  // Threads that open files, and how many files ahead of the run they may go.
  static constexpr unsigned kDefaultThreads = 4;
  static constexpr std::size_t kDefaultDepth = 64;

  // Starts `threads` threads over files (which must not change while the object lives); nothing
  // is opened before the first advance().
  explicit ReadAhead(const std::vector<std::string>& files, unsigned threads = kDefaultThreads,
                     std::size_t depth = kDefaultDepth, Open open = OpenAndAdvise);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The run has come to file `index`: the files after it, up to depth of them, may be opened.
  void advance(std::size_t index);
  // File `index`, the one the run is on, if a thread has opened it: waits when a thread is opening
  // it right now; nothing when none has begun it (the run opens it itself, and no thread will).
  std::optional<id3v2::OpenedFile> take(std::size_t index);
  // Ends the threads and waits for them; each finishes at most the file it is on. Files opened and
  // not taken are closed. Nothing is opened after this returns.
  void stop();

 private:
  enum class State { Empty, Opening, Ready };
  struct Slot {
    std::size_t index = 0;
    State state = State::Empty;
    std::optional<id3v2::OpenedFile> file;
  };

  class Closer;
  void work();

  const std::vector<std::string>& m_files;
  const std::size_t m_depth;
  const Open m_open;
  std::mutex m_lock;
  std::condition_variable m_wake;    // threads: the run has gone on
  std::condition_variable m_opened;  // the run: a file has been opened
  bool m_started = false;            // advance() was called
  bool m_stopping = false;
  std::size_t m_current = 0;  // the file the run is on
  std::size_t m_next = 0;     // the next file to open
  unsigned m_waiting = 0;     // threads waiting for the run to go on
  std::vector<Slot> m_slots;  // file i in slot i % (depth + 1): the run's and those ahead
  // Descriptors the tag reader is done with: closed by the threads between two files.
  std::shared_ptr<Closer> m_closer;
  std::vector<std::thread> m_threads;
};

}  // namespace run
