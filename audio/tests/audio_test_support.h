#pragma once
// Internal to audio/'s tests: audio files generated with ffmpeg (and tagged with mutagen) once per
// test program, the oracles' answers (ffprobe), and reading a file both from memory and from its
// descriptor with only a part of it read ahead, the two of which must agree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/byte_source.h"
#include "common/unique_fd.h"
#include "test_support/programs.h"
#include "test_support/temp_tree.h"

namespace audio::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// A literal's bytes, NULs inside it included.
template <std::size_t N>
Bytes bytesOf(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline void appendLe32(Bytes& to, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) to.push_back(std::uint8_t(v >> (8 * k)));
}

// Two readings of the same file must be the same.
inline void expectSame(const AudioFile& a, const AudioFile& b) {
  EXPECT_EQ(a.container, b.container);
  EXPECT_EQ(a.facts.codec, b.facts.codec);
  EXPECT_EQ(a.facts.seconds, b.facts.seconds);
  EXPECT_EQ(a.facts.estimated, b.facts.estimated);
  EXPECT_EQ(a.facts.sampleRate, b.facts.sampleRate);
  EXPECT_EQ(a.facts.bitsPerSample, b.facts.bitsPerSample);
  EXPECT_EQ(a.facts.channels, b.facts.channels);
  EXPECT_EQ(a.facts.audioBytes, b.facts.audioBytes);
  EXPECT_EQ(a.tags.values, b.tags.values);
  EXPECT_EQ(a.tags.hasCover, b.tags.hasCover);
  EXPECT_EQ(a.id3v2At, b.id3v2At);
  EXPECT_EQ(a.faults, b.faults);
}

// Reads bytes from memory, and again from a file holding them with only their first 4 KiB and
// last 128 bytes in memory (as the run reads ahead); expects both the same and returns the first.
inline AudioFile readBoth(const Bytes& bytes, bool exact = false) {
  MemorySource memory(bytes);
  AudioFile a = ReadAudio(memory, exact);
  char name[] = "/tmp/sonilist-audio-XXXXXX";
  common::UniqueFd fd(::mkstemp(name));
  ::unlink(name);
  EXPECT_TRUE(fd.valid());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  const std::size_t head = std::min<std::size_t>(bytes.size(), 4096);
  const std::size_t tail = std::min<std::size_t>(bytes.size(), 128);
  FileSource file(fd.get(), bytes.size(), std::span(bytes).first(head),
                  std::span(bytes).last(tail));
  const AudioFile b = ReadAudio(file, exact);
  expectSame(a, b);
  return a;
}

inline bool haveFfmpeg() {
  return test_support::run(
             "command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null "
             "2>&1")
             .status == 0;
}
inline bool haveMutagen() { return test_support::pythonHas("mutagen"); }

// The files of a test program, generated on first use into one temporary folder.
class Generated {
 public:
  // The file `name` made by ffmpeg with `args` (between the input and the output), or nothing
  // when ffmpeg is missing or fails.
  static std::optional<std::string> file(const std::string& name, const std::string& args) {
    Generated& g = instance();
    auto found = g.m_made.find(name);
    if (found != g.m_made.end()) return found->second;
    std::optional<std::string> path;
    if (haveFfmpeg()) {
      const std::string p = g.m_tree.path(name);
      const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " +
                                  test_support::quoted(p) + " 2>&1";
      const test_support::CommandResult r = test_support::run(command);
      if (r.status == 0) {
        path = p;
      } else {
        ADD_FAILURE() << command << "\n" << r.output;
      }
    }
    g.m_made[name] = path;
    return path;
  }
  // A copy of a generated file under a new name, for a test that changes it.
  static std::string copy(const std::string& from, const std::string& name) {
    const std::string p = instance().m_tree.path(name);
    writeBytes(p, readBytes(from));
    return p;
  }

 private:
  static Generated& instance() {
    static Generated g;
    return g;
  }
  test_support::TempTree m_tree;
  std::map<std::string, std::optional<std::string>> m_made;
};

// A sine of `seconds` as ffmpeg's input arguments.
inline std::string sine(double seconds, int rate = 44100, int channels = 2) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
         ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels);
}

// ffprobe's length of the file in seconds (its format's duration); NaN when it tells none.
inline double ffprobeSeconds(const std::string& path,
                             const std::string& entry = "format=duration") {
  const test_support::CommandResult r = test_support::run(
      "ffprobe -v error -show_entries " + entry + " -of csv=p=0 " + test_support::quoted(path));
  return r.status == 0 ? std::strtod(r.output.c_str(), nullptr) : std::nan("");
}

// Runs a mutagen script with `path` as sys.argv[1]; fails the test when it fails.
inline void mutagen(const std::string& path, const std::string& script) {
  char name[] = "/tmp/sonilist-mutagen-XXXXXX.py";
  common::UniqueFd fd(::mkstemps(name, 3));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::write(fd.get(), script.data(), script.size()), ssize_t(script.size()));
  const test_support::CommandResult r = test_support::run(
      std::string(test_support::kPython) + " " + name + " " + test_support::quoted(path) + " 2>&1");
  ::unlink(name);
  ASSERT_EQ(r.status, 0) << r.output;
}

// A source that counts what is asked of it: the tests of readers that must pass over a large
// value without reading it.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::span<const std::uint8_t> file) : m_memory(file) {}
  std::uint64_t size() const override { return m_memory.size(); }
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length) override {
    const std::span<const std::uint8_t> b = m_memory.bytes(offset, length);
    m_read += b.size();
    return b;
  }
  std::uint64_t read() const { return m_read; }

 private:
  MemorySource m_memory;
  std::uint64_t m_read = 0;
};

}  // namespace audio::testing

#define SKIP_WITHOUT_FFMPEG() \
  if (!audio::testing::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg/ffprobe"
#define SKIP_WITHOUT_MUTAGEN()                                         \
  if (!audio::testing::haveFfmpeg() || !audio::testing::haveMutagen()) \
  GTEST_SKIP() << "no ffmpeg or no python3-mutagen"
