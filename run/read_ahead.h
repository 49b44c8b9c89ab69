#pragma once
// Read-ahead for the run: while the run works on one file, threads open the next files of its
// list, ask for their status and read their tag: the frames a row is made of, passing over the
// data of the others (covers above all), within kOpenedTagBytes; a tag that cannot be read
// that way is read whole up to that size, and the rest of a larger one is asked into the page
// cache. The run takes each file over in its turn and hands it to its one tag reader, which reads
// it exactly as if it had opened it itself: no row and no order depends on the read-ahead.
//
// How many threads work adapts to where the time goes (common::AdaptiveThreads). On a cold cache
// the disk is the bottleneck: the run comes to files no thread has finished, and every time it has
// to wait the number of working threads doubles (up to the most allowed), so that the disk always
// has several requests in flight. On a warm cache the files are ready before the run comes to them
// and the run's own work on the CPU is the bottleneck: then a thread or two keep up, and more would
// only take turns on the run's core. A stretch of files that were all ready gives a thread back.
//
// The descriptor of a file the tag reader is done with goes back to the threads, which close it
// between two files (closing costs as much as opening). The threads live as long as the ReadAhead
// object: stop() (or the destructor) ends them, each after at most the file it is on, and closes
// every file not taken over and every descriptor left; one left after that is closed at once.

#include <fcntl.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/adaptive_threads.h"
#include "common/unique_fd.h"
#include "id3v2/opened_file.h"

namespace id3v2 {
class Tid3v2tag;
}

namespace run {

// The most of a tag read ahead (the size of OpenedFile::start); the reader reads the rest of a
// larger tag itself.
inline constexpr std::size_t kOpenedTagBytes = 256 << 10;

// A file opened ahead: what the tag reader takes over, and how its bytes came.
struct FileAhead {
  id3v2::OpenedFile file;
  // Whether a read had to wait for the device: the bytes were not all in the page cache; where
  // the file system cannot tell (FUSE, network mounts), a read took as long as a round trip.
  bool fromDevice = false;
};

// Opens path as the tag reader opens it (id3v2::OpenForReading; path's name at nameAt relative to
// `folder`) and reads its start: its first bytes, as many as the reader's own first read takes;
// when they begin an ID3v2 tag, the tag up to kOpenedTagBytes in all: with a filter (the one the
// reader will use) only the bytes it needs (id3v2::TagNeeds), unless the tag cannot be walked so,
// else whole; and when they begin no ID3v2.3 or 2.4 tag, the file's last 128 bytes for the look for
// an older tag. Nothing for a file that cannot be opened, is no regular file or fails to read (the
// reader then meets the same itself). The reads may wait for the disk.
std::optional<FileAhead> OpenAhead(const std::string& path, int folder = AT_FDCWD,
                                   std::size_t nameAt = 0, id3v2::FrameFilter keep = nullptr);

// Opens a file ahead (OpenAhead with RecordReadsFrame, the run's tag reader's filter) and, for a
// tag read whole but longer than the bytes read, asks for the rest of it (at most
// kMaxAdvisedBytes) to be read into the page cache without waiting for it.
std::optional<FileAhead> OpenAndAdvise(const std::string& path);

class ReadAhead {
 public:
  using Open = std::function<std::optional<FileAhead>(const std::string& path)>;

  // The most threads that open files, those that work at first, and how many files ahead of the
  // run they may go.
  static constexpr unsigned kDefaultThreads = 16;
  static constexpr unsigned kFirstThreads = 2;
  static constexpr std::size_t kDefaultDepth = 64;
  // Files taken in a row without a wait for the device after which one thread stops working.
  static constexpr std::size_t kCalmStretch = 256;

  // Up to `threads` threads over files, of which `firstThreads` (at most `threads`) work at first;
  // nothing is opened before the first advance(). Files must not change while the object lives,
  // but through grow(): a list that is not `complete` yet is one the run's walk is still adding
  // to, and the threads wait at its end for more.
  explicit ReadAhead(const std::vector<std::string>& files, unsigned threads = kDefaultThreads,
                     std::size_t depth = kDefaultDepth, Open open = OpenAndAdvise,
                     unsigned firstThreads = kFirstThreads, bool complete = true);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Adds files at the end of the list: append() changes the vector the object was made over (and
  // nothing else), while no thread reads it; complete tells that no more will come.
  template <typename Append>
  void grow(Append&& append, bool complete) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      append();
      m_known = m_files.size();
      m_complete = complete;
    }
    m_wake.notify_all();
  }

  // The run has come to file `index`: the files after it, up to depth of them, may be opened.
  void advance(std::size_t index);
  // The run is about to read file `index` with reader: advance(), then hands the file over to the
  // reader if take() gives it, and takes back the descriptor of the file the reader read before
  // (closed by the threads; the last one when the object stops).
  void handTo(id3v2::Tid3v2tag& reader, std::size_t index);
  // File `index`, the one the run is on, if a thread has opened it: waits when a thread is opening
  // it right now; nothing when none has begun it (the run opens it itself, and no thread will).
  // Either (but for the run's first file), while files come from the device, makes twice as many
  // threads work.
  std::optional<id3v2::OpenedFile> take(std::size_t index);
  // Ends the threads and waits for them; each finishes at most the file it is on. Files opened and
  // not taken are closed. Nothing is opened after this returns.
  void stop();

  // Threads working now; threads started so far (idle ones included).
  unsigned workingThreads() const;
  unsigned startedThreads() const { return static_cast<unsigned>(m_threads.size()); }

 private:
  enum class State { Empty, Opening, Ready };
  struct Slot {
    std::size_t index = 0;
    State state = State::Empty;
    std::optional<id3v2::OpenedFile> file;
  };

  class Closer;
  void work(unsigned number);
  // Starts threads up to the number that should work (called by the run only, lock not held).
  void startThreads();
  bool over() const { return m_stopping || (m_complete && m_next >= m_known); }

  const std::vector<std::string>& m_files;
  const std::size_t m_depth;
  const Open m_open;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;    // working threads: the run has gone on
  std::condition_variable m_rouse;   // idle threads: more threads are to work
  std::condition_variable m_opened;  // the run: a file has been opened
  bool m_started = false;            // advance() was called
  bool m_stopping = false;
  common::AdaptiveThreads m_threadCount;  // threads numbered below its working() open files
  std::size_t m_known;          // files in the list so far
  bool m_complete;              // no more files will be added
  std::size_t m_current = 0;    // the file the run is on
  std::size_t m_next = 0;       // the next file to open
  unsigned m_waiting = 0;       // working threads waiting for the run to go on
  std::size_t m_taken = 0;      // take() calls so far
  std::size_t m_deviceEnd = 0;  // 1 + the last file opened from the device; 0: none so far
  std::vector<Slot> m_slots;    // file i in slot i % (depth + 1): the run's and those ahead
  // Descriptors the tag reader is done with: closed by the threads between two files.
  std::shared_ptr<Closer> m_closer;
  id3v2::Tid3v2tag* m_reader = nullptr;  // the reader handTo() hands files to
  std::vector<std::thread> m_threads;  // touched by the run's thread only
};

}  // namespace run
