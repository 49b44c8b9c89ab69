#pragma once
// What the MP4, ASF and RIFF readers' tests share: files made by ffmpeg and tagged by mutagen in a
// temporary folder (each test skipping itself when a tool is missing), ffprobe's view of them,
// and containers built byte by byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "audio/readers.h"
#include "test_support/programs.h"
#include "test_support/temp_tree.h"

namespace audio::container_testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads bytes with one of the readers through a MemorySource.
template <typename Reader>
AudioFile readWith(Reader reader, const Bytes& bytes) {
  MemorySource source(bytes);
  AudioFile file;
  reader(source, file);
  return file;
}

// A MemorySource that counts the bytes it was asked for: a reader passing over a cover must not
// ask for it.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const Bytes& file) : m_memory(file) {}
  std::uint64_t size() const override { return m_memory.size(); }
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length) override {
    std::span<const std::uint8_t> b = m_memory.bytes(offset, length);
    asked += b.size();
    return b;
  }
  std::uint64_t asked = 0;

 private:
  MemorySource m_memory;
};

inline bool haveFfmpeg() {
  return test_support::run(
             "command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1")
             .status == 0;
}

// Makes `name` in the folder with ffmpeg from a generated tone: `args` are the output options
// (codec, layout, metadata). Fails the test when ffmpeg fails.
inline std::string makeWithFfmpeg(const test_support::TempTree& tree, const std::string& name,
                                  const std::string& tone, const std::string& args) {
  const std::string path = tree.path(name);
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " +
                              test_support::quoted(tone) + " " + args + " " +
                              test_support::quoted(path) + " 2>&1";
  const test_support::CommandResult r = test_support::run(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return path;
}

// Runs a Python script (Debian's python3, with mutagen) with the path as sys.argv[1].
inline void runPython(const std::string& script, const std::string& path) {
  const std::string command = std::string(test_support::kPython) + " -c " +
                              test_support::quoted(script) + " " + test_support::quoted(path) +
                              " 2>&1";
  const test_support::CommandResult r = test_support::run(command);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.output;
}

// What ffprobe says of a file's first audio stream.
struct Probe {
  double seconds = -1;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;         // bits_per_raw_sample, else bits_per_sample
  std::uint64_t packetBytes = 0;  // the sizes of its packets, summed
};

inline Probe probe(const std::string& path) {
  Probe p;
  const std::string q = test_support::quoted(path);
  const std::string stream =
      test_support::run(
          "ffprobe -v error -select_streams a:0 -show_entries "
          "stream=duration,sample_rate,channels,bits_per_raw_sample,bits_per_sample "
          "-of default=noprint_wrappers=1 " +
          q)
          .output;
  std::size_t at = 0;
  while (at < stream.size()) {
    std::size_t nl = stream.find('\n', at);
    if (nl == std::string::npos) nl = stream.size();
    const std::string line = stream.substr(at, nl - at);
    at = nl + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value == "N/A" || value.empty()) continue;
    if (key == "duration") p.seconds = std::stod(value);
    if (key == "sample_rate") p.sampleRate = std::uint32_t(std::stoul(value));
    if (key == "channels") p.channels = std::uint32_t(std::stoul(value));
    if (key == "bits_per_raw_sample" && std::stoul(value) != 0)
      p.bits = std::uint32_t(std::stoul(value));
    if (key == "bits_per_sample" && p.bits == 0) p.bits = std::uint32_t(std::stoul(value));
  }
  const std::string packets = test_support::run(
                                  "ffprobe -v error -select_streams a:0 -show_entries packet=size "
                                  "-of csv=p=0 " +
                                  q)
                                  .output;
  std::size_t from = 0;
  while (from < packets.size()) {
    std::size_t nl = packets.find('\n', from);
    if (nl == std::string::npos) nl = packets.size();
    if (nl > from) p.packetBytes += std::stoull(packets.substr(from, nl - from));
    from = nl + 1;
  }
  return p;
}

// Byte building, for the fixtures made by hand.
inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void putBe(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void putLe(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each field's values, for comparing whole tag sets in one assertion.
inline std::vector<std::pair<Field, std::vector<std::string>>> fieldsOf(const TagFields& tags) {
  std::vector<std::pair<Field, std::vector<std::string>>> out;
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (!tags.values[i].empty()) out.emplace_back(Field(i), tags.values[i]);
  return out;
}

}  // namespace audio::container_testing
