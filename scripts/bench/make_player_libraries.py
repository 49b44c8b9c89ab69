"""Makes the libraries of two media players in a home folder, for the benchmark of reading them:
Rhythmbox's rhythmdb.xml and Strawberry's strawberry.db, each of COUNT songs with the fields the
players write (a third of them rated, every one with a genre).

  make_player_libraries.py HOME [--count N] [--music FOLDER]

The songs' files are named FOLDER/Artist N/Album N/NN Title N.mp3 (they need not exist); with
--music pointing at a tree made by make_sample.py the players know some of its files too.
"""
import argparse
import os
import random
import sqlite3
import urllib.parse

GENRES = ["Jazz", "Rock", "Pop", "Blues", "Folk", "Classical", "Soul", "Electronic"]

# Strawberry's songs table (its data/schema/schema.sql, schema version 20).
STRAWBERRY_SCHEMA = """
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (20);
CREATE TABLE directories (path TEXT NOT NULL, subdirs INTEGER NOT NULL);
CREATE TABLE subdirectories (directory_id INTEGER NOT NULL, path TEXT NOT NULL, mtime INTEGER NOT NULL);
CREATE TABLE songs (
  title TEXT, album TEXT, artist TEXT, albumartist TEXT,
  track INTEGER NOT NULL DEFAULT -1, disc INTEGER NOT NULL DEFAULT -1,
  year INTEGER NOT NULL DEFAULT -1, originalyear INTEGER NOT NULL DEFAULT -1,
  genre TEXT, compilation INTEGER NOT NULL DEFAULT 0, composer TEXT, performer TEXT,
  grouping TEXT, comment TEXT, lyrics TEXT, artist_id TEXT, album_id TEXT, song_id TEXT,
  beginning INTEGER NOT NULL DEFAULT 0, length INTEGER NOT NULL DEFAULT 0,
  bitrate INTEGER NOT NULL DEFAULT -1, samplerate INTEGER NOT NULL DEFAULT -1,
  bitdepth INTEGER NOT NULL DEFAULT -1, source INTEGER NOT NULL DEFAULT 0,
  directory_id INTEGER NOT NULL DEFAULT -1, url TEXT NOT NULL,
  filetype INTEGER NOT NULL DEFAULT 0, filesize INTEGER NOT NULL DEFAULT -1,
  mtime INTEGER NOT NULL DEFAULT -1, ctime INTEGER NOT NULL DEFAULT -1,
  unavailable INTEGER DEFAULT 0, fingerprint TEXT,
  playcount INTEGER NOT NULL DEFAULT 0, skipcount INTEGER NOT NULL DEFAULT 0,
  lastplayed INTEGER NOT NULL DEFAULT -1, lastseen INTEGER NOT NULL DEFAULT -1,
  compilation_detected INTEGER DEFAULT 0, compilation_on INTEGER NOT NULL DEFAULT 0,
  compilation_off INTEGER NOT NULL DEFAULT 0, compilation_effective INTEGER NOT NULL DEFAULT 0,
  art_embedded INTEGER DEFAULT 0, art_automatic TEXT, art_manual TEXT, art_unset INTEGER DEFAULT 0,
  effective_albumartist TEXT, effective_originalyear INTEGER NOT NULL DEFAULT 0, cue_path TEXT,
  rating INTEGER DEFAULT -1, acoustid_id TEXT, acoustid_fingerprint TEXT,
  musicbrainz_album_artist_id TEXT, musicbrainz_artist_id TEXT,
  musicbrainz_original_artist_id TEXT, musicbrainz_album_id TEXT,
  musicbrainz_original_album_id TEXT, musicbrainz_recording_id TEXT,
  musicbrainz_track_id TEXT, musicbrainz_disc_id TEXT, musicbrainz_release_group_id TEXT,
  musicbrainz_work_id TEXT, ebur128_integrated_loudness_lufs REAL, ebur128_loudness_range_lu REAL
);
"""


def songs(count, music, rng):
    known = []
    if music and os.path.isdir(music):
        for folder, _, names in os.walk(music):
            known.extend(os.path.join(folder, n) for n in sorted(names) if n.endswith(".mp3"))
    for i in range(count):
        path = known[i] if i < len(known) else os.path.join(
            music or "/home/ann/Music", "Artist %d" % (i % 500), "Album %d" % (i % 3000),
            "%02d Title number %d.mp3" % (i % 20 + 1, i))
        stars = rng.randint(1, 5) if rng.random() < 1 / 3 else 0
        yield i, path, stars, GENRES[i % len(GENRES)]


def rhythmdb(path, count, music, rng):
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" standalone="yes"?>\n<rhythmdb version="2.0">\n')
        for i, file, stars, genre in songs(count, music, rng):
            url = "file://" + urllib.parse.quote(file)
            rating = "    <rating>%d</rating>\n" % stars if stars else ""
            out.write(
                '  <entry type="song">\n'
                "    <title>Title number %d</title>\n    <genre>%s</genre>\n"
                "    <artist>Artist %d</artist>\n    <album>Album %d</album>\n"
                "    <track-number>%d</track-number>\n    <disc-number>1</disc-number>\n"
                "    <duration>245</duration>\n    <file-size>5123456</file-size>\n"
                "    <location>%s</location>\n    <mtime>1600000000</mtime>\n"
                "    <first-seen>1600000000</first-seen>\n    <last-seen>1700000000</last-seen>\n"
                "%s    <play-count>3</play-count>\n    <last-played>1690000000</last-played>\n"
                "    <bitrate>320</bitrate>\n    <date>730000</date>\n"
                "    <media-type>audio/mpeg</media-type>\n"
                "    <mb-trackid>0b1e2c3d-1111-2222-3333-%012d</mb-trackid>\n"
                "    <album-artist>Artist %d</album-artist>\n  </entry>\n"
                % (i, genre, i % 500, i % 3000, i % 20 + 1, url, rating, i, i % 500))
        out.write("</rhythmdb>\n")


def strawberry(path, count, music, rng):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(STRAWBERRY_SCHEMA)
    db.executemany(
        "INSERT INTO songs (title, album, artist, albumartist, track, genre, url, filetype,"
        " filesize, mtime, ctime, source, directory_id, length, bitrate, samplerate, rating,"
        " playcount, lastplayed) VALUES (?, ?, ?, ?, ?, ?, ?, 2, 5123456, 1600000000,"
        " 1600000000, 2, 1, 245000000000, 320, 44100, ?, 3, 1690000000)",
        ((
            "Title number %d" % i, "Album %d" % (i % 3000), "Artist %d" % (i % 500),
            "Artist %d" % (i % 500), i % 20 + 1, genre, "file://" + urllib.parse.quote(file),
            stars / 5 if stars else -1) for i, file, stars, genre in songs(count, music, rng)))
    db.commit()
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("home")
    parser.add_argument("--count", type=int, default=50000)
    parser.add_argument("--music")
    args = parser.parse_args()
    data = os.path.join(args.home, ".local", "share")
    os.makedirs(os.path.join(data, "rhythmbox"), exist_ok=True)
    os.makedirs(os.path.join(data, "strawberry", "strawberry"), exist_ok=True)
    rhythmdb(os.path.join(data, "rhythmbox", "rhythmdb.xml"), args.count, args.music,
             random.Random(7))
    strawberry(os.path.join(data, "strawberry", "strawberry", "strawberry.db"), args.count,
               args.music, random.Random(8))


if __name__ == "__main__":
    main()
