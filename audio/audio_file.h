#pragma once
// What the container readers tell of an audio file: its tag fields and the facts of its audio
// stream (codec, length, rate, ...), from the file's bytes alone. One reader per container
// (flac_reader.cpp, ogg_reader.cpp, mp4_reader.cpp, asf_reader.cpp, riff_reader.cpp), each a
// tolerant reader of strangers' files: every size it meets is checked against the file and a cap,
// damage is named in `faults` and whatever was read before it is kept. MP3's ID3 tags stay with
// id3v2/; its stream facts are read here (mpeg_audio.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/byte_source.h"

namespace audio {

// The container, as its first bytes tell it (SniffContainer), not as the file's name says.
enum class Container { Unknown, Mpeg, Flac, Ogg, Mp4, Asf, Wav, Aiff };

// The codec of the audio stream; CodecName gives the Format column's text. Mp2 and Mp1: MPEG audio
// layers II and I, which share MP3's frames (and its files' names at times).
enum class Codec { Unknown, Mp3, Flac, Vorbis, Opus, Aac, Alac, Wma, Pcm, Mp2, Mp1 };

// "MP3", "FLAC", "Vorbis", "Opus", "AAC", "ALAC", "WMA", "PCM", "MP2", "MP1"; "" for Unknown.
std::string_view CodecName(Codec codec);

struct AudioFacts {
  Codec codec = Codec::Unknown;
  // The playing time in seconds; nothing when the file does not tell it. `estimated`: taken from
  // a sample of the stream (an MP3 without a Xing/Info/VBRI header), not from the stream's own
  // count of samples.
  std::optional<double> seconds;
  bool estimated = false;
  std::uint32_t sampleRate = 0;     // Hz; 0 when unknown. Opus: 48000, the rate it plays at.
  std::uint32_t bitsPerSample = 0;  // FLAC, ALAC, PCM; 0 for lossy codecs or when unknown
  std::uint32_t channels = 0;       // 0 when unknown
  // The bytes of the audio stream alone (tags, covers and the container's index left out), for
  // the bitrate: audioBytes * 8 / seconds. 0 when unknown.
  std::uint64_t audioBytes = 0;
};

// The tag fields the catalogue shows, as the container's tag names them. Values are UTF-8, as
// written (no trimming, no number parsing); a field written more than once keeps every value in
// file order.
enum class Field : std::uint8_t {
  Title,        // TITLE, ©nam, Title (ASF), INAM
  Artist,       // ARTIST, ©ART, Author (ASF), IART
  Album,        // ALBUM, ©alb, WM/AlbumTitle, IPRD
  Date,         // DATE (YEAR when no DATE), ©day, WM/Year, ICRD
  Genre,        // GENRE, ©gen (gnre: the ID3v1 name of number - 1), WM/Genre, IGNR
  Track,        // TRACKNUMBER, trkn ("3" or "3/12"), WM/TrackNumber, ITRK
  TrackTotal,   // TRACKTOTAL, TOTALTRACKS
  AlbumArtist,  // ALBUMARTIST, "ALBUM ARTIST", ALBUM_ARTIST, aART, WM/AlbumArtist
  Disc,         // DISCNUMBER, disk ("1" or "1/2"), WM/PartOfSet
  DiscTotal,    // DISCTOTAL, TOTALDISCS
  Composer,     // COMPOSER, ©wrt, WM/Composer
  Comment,      // COMMENT / DESCRIPTION, ©cmt, Description (ASF), ICMT
  Bpm,          // BPM, tmpo, WM/BeatsPerMinute
  TrackGain,    // REPLAYGAIN_TRACK_GAIN ("-6.20 dB"), ----:com.apple.iTunes:replaygain_track_gain
  Encoder,      // ENCODER / the Vorbis vendor string, ©too, WM/EncodingSettings, ISFT
  FmpsRating,   // FMPS_RATING, ----:com.apple.iTunes:FMPS_Rating, FMPS/Rating: 0.0 to 1.0
  PlainRating,  // Vorbis RATING: a fraction, stars 1-5 or a percentage (see the rating table)
  PercentRating,  // MP4 `rate`: 0 to 100
  WmRating,     // WM/SharedUserRating: 1, 25, 50, 75, 99
};
inline constexpr std::size_t kFieldCount = 19;

struct TagFields {
  std::array<std::vector<std::string>, kFieldCount> values;
  bool hasCover = false;  // a picture is embedded (METADATA_BLOCK_PICTURE, covr, WM/Picture, APIC)

  const std::vector<std::string>& operator[](Field f) const { return values[std::size_t(f)]; }
  std::vector<std::string>& operator[](Field f) { return values[std::size_t(f)]; }
  // The first value of f, or "" when it has none.
  std::string_view first(Field f) const;
  bool empty() const;
};

struct AudioFile {
  Container container = Container::Unknown;
  AudioFacts facts;
  TagFields tags;
  // Where an ID3v2 tag lies that the container carries (a WAV `id3 ` / AIFF `ID3 ` chunk's data,
  // or one a tagger put in front of a FLAC stream): the caller reads it with id3v2/ at that
  // offset, and its values come before the container's own tags.
  std::optional<std::uint64_t> id3v2At;
  // Damage met while reading, each a short English text ("FLAC: STREAMINFO block cut short"),
  // for the list of files not read completely. Empty for a sound file.
  std::vector<std::string> faults;
};

// The container the first bytes (at least 12, better 64) of a file begin; an ID3v2 tag in front
// is looked past (its size from its header) only when `first` reaches beyond it, else it counts
// as Mpeg.
Container SniffContainer(std::span<const std::uint8_t> first);

// Reads a file of any container above from source: SniffContainer, then that container's reader.
// An Mpeg file gets its stream facts only (its tags are id3v2/'s); an Unknown one gets nothing
// and a fault ("not an audio file of a known format"). exactLength: an MP3 without a length
// header is counted frame by frame (the whole file is read) instead of estimated. Never throws
// for what the bytes say; a failing read (ByteSource::EReadFailed) passes out.
AudioFile ReadAudio(ByteSource& source, bool exactLength = false);

}  // namespace audio
