#pragma once
// Internal to medialib/.
// Paths as the libraries compare them: the lexically normal absolute form, on both sides of every
// lookup, so that "/a//b.mp3", "/a/./b.mp3" and "/a/b.mp3" name one file.

#include <optional>
#include <string>
#include <string_view>

namespace medialib {

// True when path is absolute and has no empty, "." or ".." part: NormalPath gives it back as is.
// A trailing "/" counts as an empty part.
bool IsNormalAbsolute(std::string_view path);

// The lexically normal absolute form of path: a relative path is taken from the current folder,
// then empty and "." parts are dropped and ".." parts resolved, without asking the file system
// (links are not followed). "" stays "".
std::string NormalPath(const std::string& path);

// The local file a URL names, as NormalPath gives it: "file:///a/b%20c.mp3",
// "file://localhost/a/b c.mp3" and "/a/b c.mp3" (a path without a scheme, as older libraries kept
// them) all give "/a/b c.mp3". Percent escapes are decoded to the bytes they stand for, other
// characters taken as they are. nullopt for another scheme (a stream), a file on another host, a
// relative path, or an escaped NUL or "/".
std::optional<std::string> LocalPathOfUrl(std::string_view url);
// The same into path, whose room is kept from one call to the next; false where the other gives
// nullopt (path is then unspecified).
bool LocalPathOfUrl(std::string_view url, std::string& path);

}  // namespace medialib
