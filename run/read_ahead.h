#pragma once
// Read-ahead for the run: a few threads bring the start of the files the run comes to next (the
// ID3v2 header and the tag it declares) into the page cache while the run works on the current
// one. On a cold cache a run waits on the disk file after file; with the read-ahead the device has
// several requests in flight and the run finds most files already read. It only warms the cache:
// the run still reads every file itself, in its own order, with its one tag reader, so no row and
// no order depends on it.
//
// The threads live as long as the ReadAhead object: stop() (or the destructor) ends them, each
// after at most the call it is in. On a warm cache they notice that the files are there already
// and only look at one file in kProbeStride until one is missing again.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace run {

// How the start of one file was found.
enum class Warmth {
  Cached,  // already in the page cache: nothing to do
  Read,    // read into the page cache
  Failed,  // could not be opened or read (the run will see for itself)
};

// Brings the start of the file at path into the page cache: its ID3v2 header, and the tag the
// header declares (at most kMaxWarmBytes), or the first 64 KiB when there is no header.
Warmth WarmFileStart(const std::string& path);

class ReadAhead {
 public:
  using Warm = std::function<Warmth(const std::string& path)>;

  // Threads that warm files, and how many files ahead of the run they may go.
  static constexpr unsigned kDefaultThreads = 4;
  static constexpr std::size_t kDefaultDepth = 64;
  // After this many files in a row found cached, only one file in kProbeStride is looked at.
  static constexpr std::size_t kProbeAfter = 16;
  static constexpr std::size_t kProbeStride = 16;

  // Starts `threads` threads over files (which must not change while the object lives); nothing
  // is warmed before the first advance().
  explicit ReadAhead(const std::vector<std::string>& files, unsigned threads = kDefaultThreads,
                     std::size_t depth = kDefaultDepth, Warm warm = WarmFileStart);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The run has come to file `index`: the files after it, up to depth of them, may be warmed.
  void advance(std::size_t index);
  // Ends the threads and waits for them; each finishes at most the file it is on. No file is
  // warmed after this returns.
  void stop();

 private:
  void work();

  const std::vector<std::string>& m_files;
  const std::size_t m_depth;
  const Warm m_warm;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_started = false;  // advance() was called
  bool m_stopping = false;
  std::size_t m_current = 0;  // the file the run is on
  std::size_t m_next = 0;     // the next file to warm
  std::size_t m_cachedInARow = 0;
  unsigned m_waiting = 0;  // threads waiting for the run to go on
  std::vector<std::thread> m_threads;
};

}  // namespace run
