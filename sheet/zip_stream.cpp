/*
 * Writes a ZIP archive front to back through one buffer: emit() gathers bytes in out, flush()
 * writes them once kBufferSize have gathered, and offset counts what is already in the file.
 * begin() ends the previous entry and writes a local header whose CRC and sizes are zero. write()
 * updates the entry's CRC and size and either stores the bytes or passes them through the one
 * shared deflate stream. end() finishes that stream, flushes, then patches the real values into
 * the header with pwrite; finish() appends the central directory built from entries, then the end
 * records.
 */
#include "sheet/zip_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "sheet/spreadsheet.h"

namespace sheet {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
// Room in each deflated entry's local header for its Zip64 sizes, held meanwhile by a growth-hint
// field (APPNOTE 4.6.11: 0xA220, signature 0xA028, then padding) that readers pass over.
constexpr std::uint16_t kGrowthHint = 0xA220;
constexpr std::uint16_t kZip64 = 0x0001;
// 20 bytes are the growth hint's 4-byte header, its 2-byte signature and 14 bytes of padding; a
// Zip64 extra field (4-byte header plus two 64-bit sizes) takes exactly as much, so end() can
// overwrite one with the other in place.
constexpr std::size_t kReservedExtra = 20;

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

struct Entry {
  std::string name;
  bool deflate = false;
  std::uint64_t headerOffset = 0;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  bool zip64 = false;
};

}  // namespace

struct ZipStream::Impl {
  int fd;
  std::uint64_t offset = 0;  // of the next byte to go to the file
  std::string out;           // bytes not yet in the file
  std::vector<Entry> entries;
  bool open = false;  // the last entry takes bytes
  z_stream z{};
  bool zReady = false;
  std::vector<unsigned char> zOut = std::vector<unsigned char>(kBufferSize);
  std::uint16_t dosTime = 0, dosDate = 0;

  Impl(int f, std::time_t now) : fd(f) {
    out.reserve(kBufferSize * 2);
    std::tm t{};
    // tm_year counts from 1900 and a DOS date from 1980, so an earlier or unknown time leaves both
    // fields 0. Seconds go in 2-second steps: 14:37:58 gives (14<<11)|(37<<5)|29 = 29885.
    if (localtime_r(&now, &t) != nullptr && t.tm_year >= 80) {
      dosTime = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
      dosDate =
          static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    }
  }
  ~Impl() {
    if (zReady) deflateEnd(&z);
  }

  [[noreturn]] static void fail(int error) {
    throw ESheetError(std::string("Could not write the workbook: ") + std::strerror(error));
  }
  // write() may take fewer bytes than asked, so it loops; offset advances only once all of out is
  // in the file.
  void flush() {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    offset += out.size();
    out.clear();
  }
  void emit(const void* data, std::size_t n) {
    out.append(static_cast<const char*>(data), n);
    if (out.size() >= kBufferSize) flush();
  }
  // pwrite leaves fd's offset alone, so the stream's own writes go on where they were after a
  // header is patched.
  void pwriteAll(const std::string& bytes, std::uint64_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Compresses data into the file; Z_FINISH also ends the entry's deflate stream.
  void deflateSome(const unsigned char* data, std::size_t n, int mode) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
      z.next_out = zOut.data();
      z.avail_out = static_cast<uInt>(zOut.size());
      const int rc = ::deflate(&z, mode);
      if (rc == Z_STREAM_ERROR) throw ESheetError("Could not write the workbook: deflate failed");
      const std::size_t made = zOut.size() - z.avail_out;
      entries.back().compressedSize += made;
      emit(zOut.data(), made);
      // With Z_NO_FLUSH, room left in zOut means deflate has taken all the input; with Z_FINISH
      // the loop goes on until zlib reports the stream's end, however many buffers the tail fills.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return;
    }
  }

  void end() {
    if (!open) return;
    open = false;
    Entry& e = entries.back();
    if (e.deflate) {
      deflateSome(nullptr, 0, Z_FINISH);
      // Reset rather than end: the same compressor serves the next deflated entry.
      deflateReset(&z);
    }
    // The header may still sit in out; flushing first puts it in the file, so a later flush cannot
    // overwrite the patched fields with the zeros, and offset becomes the file's length.
    flush();
    // CRC and sizes at +14 of the local header; a deflated entry's reserved field at +30+name.
    e.zip64 = e.size >= kMax32 || e.compressedSize >= kMax32;
    std::string fields;
    put32(fields, e.crc);
    put32(fields, e.zip64 ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
    put32(fields, e.zip64 ? kMax32 : static_cast<std::uint32_t>(e.size));
    pwriteAll(fields, e.headerOffset + 14);
    if (e.zip64) {
      std::string version;
      put16(version, 45);
      pwriteAll(version, e.headerOffset + 4);
      std::string extra;
      put16(extra, kZip64);
      put16(extra, 16);
      put64(extra, e.size);
      put64(extra, e.compressedSize);
      pwriteAll(extra, e.headerOffset + 30 + e.name.size());
    }
  }
};

ZipStream::ZipStream(int fd, std::time_t time) : m_impl(std::make_unique<Impl>(fd, time)) {}
ZipStream::~ZipStream() = default;

void ZipStream::begin(const std::string& name, bool deflate) {
  Impl& m = *m_impl;
  m.end();
  // A single compressor is set up at the first deflated entry and kept for the archive. Negative
  // window bits give raw deflate data with no zlib header, which is how ZIP entries carry it.
  if (deflate && !m.zReady) {
    // Level 1: the catalogue's XML is repetitive enough that more effort saves little room and
    // costs several times the time.
    if (deflateInit2(&m.z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw ESheetError("Could not write the workbook: the compressor could not start");
    }
    m.zReady = true;
  }
  Entry& e = m.entries.emplace_back();
  e.name = name;
  e.deflate = deflate;
  // This is where the header will land in the file: the bytes flushed so far plus those still
  // buffered.
  e.headerOffset = m.offset + m.out.size();
  e.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::string h;
  put32(h, 0x04034B50);
  put16(h, 20);      // version needed: 2.0
  put16(h, 0x0800);  // names in UTF-8
  put16(h, deflate ? 8 : 0);
  put16(h, m.dosTime);
  put16(h, m.dosDate);
  put32(h, 0);  // CRC and sizes: written when the entry ends
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<std::uint32_t>(name.size()));
  put16(h, deflate ? kReservedExtra : 0);
  h += name;
  if (deflate) {
    put16(h, kGrowthHint);
    put16(h, kReservedExtra - 4);
    put16(h, 0xA028);
    h.append(kReservedExtra - 6, '\0');
  }
  m.emit(h.data(), h.size());
  m.open = true;
}

void ZipStream::write(std::string_view bytes) {
  Impl& m = *m_impl;
  if (!m.open) throw ESheetError("Could not write the workbook: no entry begun");
  Entry& e = m.entries.back();
  // crc32 takes a uInt length: feed it in pieces below 4 GiB.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    e.crc = static_cast<std::uint32_t>(crc32(e.crc, p, static_cast<uInt>(n)));
    e.size += n;
    if (e.deflate) {
      m.deflateSome(p, n, Z_NO_FLUSH);
    } else {
      e.compressedSize += n;
      m.emit(p, n);
    }
    at += n;
  }
}

void ZipStream::finish() {
  Impl& m = *m_impl;
  m.end();
  const std::uint64_t directoryOffset = m.offset;
  for (const Entry& e : m.entries) {
    std::string extra;
    // The central directory's Zip64 field carries only the values whose 32-bit field holds the
    // marker, sizes before offset. An entry starting past 4 GiB with small sizes gets 12 bytes: a
    // 4-byte header plus the 8-byte offset.
    const bool bigOffset = e.headerOffset >= kMax32;
    if (e.zip64 || bigOffset) {
      put16(extra, kZip64);
      put16(extra, (e.zip64 ? 16 : 0) + (bigOffset ? 8 : 0));
      if (e.zip64) {
        put64(extra, e.size);
        put64(extra, e.compressedSize);
      }
      if (bigOffset) put64(extra, e.headerOffset);
    }
    std::string c;
    put32(c, 0x02014B50);
    // The version is 4.5 whenever a Zip64 field is present and 2.0 otherwise. The high byte 3
    // marks the Unix attributes that the external attributes field below uses.
    put16(c, (3 << 8) | (extra.empty() ? 20 : 45));  // made by: Unix
    put16(c, extra.empty() ? 20 : 45);
    put16(c, 0x0800);
    put16(c, e.deflate ? 8 : 0);
    put16(c, m.dosTime);
    put16(c, m.dosDate);
    put32(c, e.crc);
    put32(c, e.zip64 ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
    put32(c, e.zip64 ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(c, static_cast<std::uint32_t>(e.name.size()));
    put16(c, static_cast<std::uint32_t>(extra.size()));
    put16(c, 0);               // comment
    put16(c, 0);               // disk
    put16(c, 0);               // internal attributes
    put32(c, 0100644u << 16);  // external: a regular file, rw-r--r--
    put32(c, bigOffset ? kMax32 : static_cast<std::uint32_t>(e.headerOffset));
    c += e.name;
    c += extra;
    m.emit(c.data(), c.size());
  }
  const std::uint64_t directoryEnd = m.offset + m.out.size();
  const std::uint64_t directorySize = directoryEnd - directoryOffset;
  const std::uint64_t count = m.entries.size();
  // Zip64 end records are needed once the entry count reaches the 16-bit marker 0xFFFF, or the
  // directory's offset or size reaches the 32-bit one.
  const bool zip64 = count >= 0xFFFF || directoryOffset >= kMax32 || directorySize >= kMax32;
  std::string t;
  if (zip64) {
    put32(t, 0x06064B50);
    // 44 is the record's length after its 12-byte signature and size field, 56 bytes in all.
    put64(t, 44);
    put16(t, 45);
    put16(t, 45);
    put32(t, 0);
    put32(t, 0);
    put64(t, count);
    put64(t, count);
    put64(t, directorySize);
    put64(t, directoryOffset);
    // The locator points at the Zip64 end record, which starts at directoryEnd, and gives one disk
    // in total.
    put32(t, 0x07064B50);
    put32(t, 0);
    put64(t, directoryEnd);
    put32(t, 1);
  }
  put32(t, 0x06054B50);
  put16(t, 0);
  put16(t, 0);
  put16(t, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(t, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(t, zip64 ? kMax32 : static_cast<std::uint32_t>(directorySize));
  put32(t, zip64 ? kMax32 : static_cast<std::uint32_t>(directoryOffset));
  put16(t, 0);
  m.emit(t.data(), t.size());
  // The end records may still be in out; without this last flush the archive would lack its tail.
  m.flush();
}

}  // namespace sheet
