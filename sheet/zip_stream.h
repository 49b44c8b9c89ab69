#pragma once
// Internal to sheet/.
// Writes a ZIP archive (PKWARE APPNOTE 6.3) front to back into a file descriptor, each entry
// stored or deflated as its bytes come, so that an entry of any size passes through a buffer of
// fixed size. The sizes and CRC of an entry are written into its local header once it is done (the
// file is seekable); Zip64 records are added where a size or offset needs them. The only file of
// sheet/ that includes <zlib.h> is zip_stream.cpp.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

class ZipStream {
 public:
  // Writes at fd's current offset (the start of a new file); fd stays the caller's. Every entry
  // carries `time` (local time) as its modification time.
  ZipStream(int fd, std::time_t time);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Starts an entry; the one before ends. A stored entry is kept as it is (an OpenDocument
  // file's "mimetype" must be).
  void begin(const std::string& name, bool deflate);
  void write(std::string_view bytes);
  // Ends the last entry and writes the central directory. Throws ESheetError when the file cannot
  // be written (a full disk).
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sheet
