/*
 * A single recursive-descent pass over the text, with one Json type for every kind of value. Only
 * the member matching kind is filled in. parse starts value at position 0, and value, str, skip
 * and expect all advance one shared index passed by reference. Anything after the first complete
 * value is ignored. Lookups of missing keys return a shared null instead of throwing.
 */
#pragma once
// Just enough JSON to read the corpus's reference lines: objects, arrays, strings (\u escapes and
// surrogate pairs to UTF-8), numbers, true, false, null. Throws std::runtime_error on bad input.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace id3v2::test {

struct Json {
  // A default-constructed Json is null, which is why value can return j unchanged for the null
  // literal.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  bool isNull() const { return kind == Kind::Null; }
  bool has(const std::string& key) const { return object.count(key) != 0; }
  // Returns one static null for a missing key or a non-object, so chained lookups such as
  // j["a"]["b"] never throw.
  const Json& operator[](const std::string& key) const {
    static const Json null;
    auto it = object.find(key);
    return it == object.end() ? null : it->second;
  }

  // Text after the first value is not checked.
  static Json parse(const std::string& text) {
    std::size_t at = 0;
    Json j = value(text, at);
    return j;
  }

 private:
  static void skip(const std::string& s, std::size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  }
  // Consumes the word character by character, throwing at the first mismatch or at the end of the
  // text.
  static void expect(const std::string& s, std::size_t& at, const char* word) {
    for (const char* p = word; *p; ++p, ++at) {
      if (at >= s.size() || s[at] != *p) throw std::runtime_error("bad JSON literal");
    }
  }
  // Always consumes exactly four characters, read as hex.
  static unsigned hex4(const std::string& s, std::size_t& at) {
    if (at + 4 > s.size()) throw std::runtime_error("bad JSON escape");
    unsigned v = static_cast<unsigned>(std::stoul(s.substr(at, 4), nullptr, 16));
    at += 4;
    return v;
  }
  // Expects at on the opening quote; it returns with at just past the closing quote.
  static std::string str(const std::string& s, std::size_t& at) {
    std::string out;
    ++at;  // opening quote
    while (at < s.size() && s[at] != '"') {
      char c = s[at++];
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s.at(at++);
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          unsigned cp = hex4(s, at);
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            at += 2;
            unsigned lo = hex4(s, at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          common::appendUtf8(out, cp);
          break;
        }
        default:
          out += e;
      }
    }
    if (at >= s.size()) throw std::runtime_error("unterminated JSON string");
    ++at;
    return out;
  }
  static Json value(const std::string& s, std::size_t& at) {
    skip(s, at);
    if (at >= s.size()) throw std::runtime_error("JSON ends early");
    Json j;
    const char c = s[at];
    if (c == '{') {
      j.kind = Kind::Object;
      ++at;
      skip(s, at);
      // An empty object: advance past the brace, then return.
      if (s.at(at) == '}') return ++at, j;
      for (;;) {
        skip(s, at);
        std::string key = str(s, at);
        skip(s, at);
        expect(s, at, ":");
        // A repeated key keeps only its last value.
        j.object[key] = value(s, at);
        skip(s, at);
        if (s.at(at) == ',') {
          ++at;
          continue;
        }
        expect(s, at, "}");
        return j;
      }
    }
    if (c == '[') {
      j.kind = Kind::Array;
      ++at;
      skip(s, at);
      if (s.at(at) == ']') return ++at, j;
      for (;;) {
        j.array.push_back(value(s, at));
        skip(s, at);
        if (s.at(at) == ',') {
          ++at;
          continue;
        }
        expect(s, at, "]");
        return j;
      }
    }
    if (c == '"') {
      j.kind = Kind::String;
      j.string = str(s, at);
      return j;
    }
    if (c == 't') {
      expect(s, at, "true");
      j.kind = Kind::Bool;
      j.boolean = true;
      return j;
    }
    if (c == 'f') {
      expect(s, at, "false");
      j.kind = Kind::Bool;
      return j;
    }
    if (c == 'n') {
      expect(s, at, "null");
      return j;
    }
    std::size_t used = 0;
    j.kind = Kind::Number;
    // Reads a number from at most 32 characters; used is the count stod consumed. Text that is not
    // a number makes stod throw std::invalid_argument.
    j.number = std::stod(s.substr(at, 32), &used);
    at += used;
    return j;
  }
};

}  // namespace id3v2::test
