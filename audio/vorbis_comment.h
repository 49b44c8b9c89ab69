#pragma once
// Internal to audio/. The Vorbis comment block (Vorbis I specification, section 5), shared by FLAC
// (its VORBIS_COMMENT block) and Ogg (the comment packet of Vorbis and Opus): a vendor string, a
// count, then that many "NAME=value" comments, each with a 32-bit little-endian length. The block
// arrives in pieces (an Ogg packet may span hundreds of pages), so the reader is fed as the bytes
// come and keeps no more of them than the values it maps to a Field: a cover of megabytes is
// passed over without being copied, and the caller may skip its bytes without reading them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_file.h"

namespace audio {

class VorbisCommentReader {
 public:
  // More comments than this are not read on: four bytes each at least, a million is far beyond
  // any tagger's block and keeps a forged count from running on through junk.
  static constexpr std::uint32_t kMaxComments = 1u << 20;
  // The most bytes of values kept for one file; a tag of more text than this is no catalogue's.
  static constexpr std::size_t kMaxKeptBytes = 1u << 20;
  // A field name longer than this is none we map (the longest is METADATA_BLOCK_PICTURE).
  static constexpr std::size_t kMaxNameLength = 64;

  // tags receives the values; `blockSize` is how many bytes the block can hold at most (the FLAC
  // block's size, or what is left of the file for Ogg), against which every length is checked;
  // `prefix` starts each fault ("FLAC", "Ogg").
  VorbisCommentReader(TagFields& tags, std::uint64_t blockSize, std::string_view prefix);

  // Reads the next bytes of the block. Bytes after its last comment are ignored.
  void feed(std::span<const std::uint8_t> bytes);
  // How many of the coming bytes would only be passed over: the caller may skip them with
  // skip(n) (n up to this) instead of reading them.
  std::uint64_t skippable() const;
  void skip(std::uint64_t n);
  // Every comment has been read (or the block was given up as damaged).
  bool done() const { return m_state == State::Done; }
  // The block ended (no more bytes come): names a block cut short among faults, and settles the
  // fields that stand in for others (YEAR for DATE, the vendor string for ENCODER).
  void finish(std::vector<std::string>& faults);

 private:
  // VendorLength/CommentLength: collecting a 4-byte length; Vendor: the vendor string; Count: the
  // 4-byte comment count; Name: a comment's name up to '='; Value: a mapped value being kept;
  // Skip: the rest of a comment not kept. Each length read moves to its body, each body's end to
  // the next CommentLength or Done.
  enum class State { VendorLength, Vendor, Count, CommentLength, Name, Value, Skip, Done };

  void startComment();
  void endComment();
  void fault(std::string text);
  void takeName();

  TagFields& m_tags;
  std::uint64_t m_left;  // bytes the block can still hold
  std::string m_prefix;
  State m_state = State::VendorLength;
  std::uint8_t m_number[4] = {};
  std::size_t m_numberHave = 0;
  std::uint64_t m_bodyLeft = 0;  // bytes left of the vendor string or the current comment
  std::uint32_t m_commentsLeft = 0;
  std::string m_name;
  std::string* m_value = nullptr;  // where a mapped value is being kept
  std::vector<std::string> m_years;
  std::string m_vendor;
  std::size_t m_kept = 0;
  bool m_truncated = false;
  std::vector<std::string> m_faults;
};

}  // namespace audio
