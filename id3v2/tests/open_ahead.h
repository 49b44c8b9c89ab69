#pragma once
// A file opened ahead as the run's read-ahead opens it (run::OpenAhead), for the reader to take over.

#include <fcntl.h>

#include <optional>
#include <string>

#include "id3v2/opened_file.h"
#include "run/read_ahead.h"

namespace id3v2::test {

inline std::optional<OpenedFile> OpenAhead(const std::string& path, int folder = AT_FDCWD,
                                           std::size_t nameAt = 0, FrameFilter keep = nullptr) {
  std::optional<run::FileAhead> ahead = run::OpenAhead(path, folder, nameAt, keep);
  if (!ahead) return std::nullopt;
  return std::move(ahead->file);
}

}  // namespace id3v2::test
