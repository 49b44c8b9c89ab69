#pragma once
// A file handed to the tag reader as a caller that reads ahead hands it over (id3v2/opened_file.h),
// built from the file's bytes in memory: the reader's tests check that a file handed over loads
// exactly as one opened by name, without the run's read-ahead (whose own tests check what it
// reads). Include only where id3v2 is linked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "id3v2/frame_walk.h"
#include "id3v2/opened_file.h"
#include "id3v2/tag_format.h"

namespace test_support {

// The most of a tag handed over in memory; the reader reads the rest of a larger tag itself.
inline constexpr std::size_t kHandedTagBytes = 256 << 10;

// Opens path as the reader opens it (id3v2::OpenForReading) and hands over its first bytes:
// kFirstReadBytes, and when they begin an ID3v2 tag, the tag up to kHandedTagBytes; with a filter,
// only the bytes id3v2::TagNeeds names (the first run and then pieces), where the tag can be walked
// so in at most kMostPieces pieces. A file without an ID3v2.3 or 2.4 tag comes with its tail. The
// descriptor stands after the first bytes. Nothing for a file that is no readable regular file.
inline std::optional<id3v2::OpenedFile> HandedOverFile(const std::string& path,
                                                       id3v2::FrameFilter keep = nullptr) {
  id3v2::OpenedFile file;
  file.fd = common::UniqueFd(id3v2::OpenForReading(AT_FDCWD, path, 0, file.status));
  if (!file.fd.valid() || !S_ISREG(file.status.stx_mode)) return std::nullopt;
  std::vector<std::uint8_t> all(file.status.stx_size);
  for (std::size_t done = 0; done < all.size();) {
    const ssize_t n = ::pread(file.fd.get(), all.data() + done, all.size() - done, off_t(done));
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  const std::uint64_t size = all.size();

  // The file byte ranges handed over, ascending: [0, runs[0].second) first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs{
      {0, std::min<std::uint64_t>(id3v2::kFirstReadBytes, size)}};
  const std::optional<id3v2::TagHeader> header =
      id3v2::TagHeader::Parse(all.data(), runs[0].second);
  if (header) {
    const std::uint64_t end = std::min({header->end(), size, std::uint64_t(kHandedTagBytes)});
    bool walked = false;
    if (keep != nullptr && end > runs[0].second && header->end() <= size &&
        id3v2::TagNeeds::Walkable(*header)) {
      struct Held : id3v2::TagNeeds::Memory {
        const std::vector<std::uint8_t>& all;
        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs;
        Held(const std::vector<std::uint8_t>& a, decltype(runs) r) : all(a), runs(r) {}
        const std::uint8_t* bytesAt(std::uint64_t at, std::size_t n) const override {
          for (const auto& [from, to] : runs) {
            if (at >= from && at + n <= to) return all.data() + at;
          }
          return nullptr;
        }
      } held(all, runs);
      id3v2::TagNeeds needs(*header, keep);
      walked = true;
      for (id3v2::TagNeeds::Range r = needs.next(held); !r.empty(); r = needs.next(held)) {
        if (r.to > end) {
          walked = false;
          break;
        }
        if (r.from <= runs.back().second) {
          runs.back().second = std::max(runs.back().second, r.to);
        } else if (runs.size() <= id3v2::OpenedFile::kMostPieces) {
          runs.emplace_back(r.from, r.to);
        } else {
          walked = false;
          break;
        }
      }
      if (walked) file.tagEnd = header->end();
    }
    if (!walked) runs = {{0, std::max(runs[0].second, end)}};
  }

  std::size_t total = 0;
  for (const auto& [from, to] : runs) total += static_cast<std::size_t>(to - from);
  file.start = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(total, 1));
  std::size_t used = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto [from, to] = runs[k];
    const auto n = static_cast<std::size_t>(to - from);
    if (n > 0) std::memcpy(file.start.get() + used, all.data() + from, n);
    if (k == 0) {
      file.length = n;
    } else {
      file.pieces[file.pieceCount++] = {from, static_cast<std::uint32_t>(used),
                                        static_cast<std::uint32_t>(n)};
    }
    used += n;
  }
  if (::lseek(file.fd.get(), off_t(file.length), SEEK_SET) < 0) return std::nullopt;

  if (!header || (header->major != 3 && header->major != 4)) {
    id3v2::FileTail tail;
    tail.length = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail.bytes.size()));
    if (tail.length > 0) std::memcpy(tail.bytes.data(), all.data() + (size - tail.length), tail.length);
    file.tail = tail;
  }
  file.path = path;
  return file;
}

}  // namespace test_support
