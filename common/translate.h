#pragma once
// Sonilist's own texts outside the window (the run's status and closing texts, the copy's, the
// terminal's) in the person's language: English is the source and the key, German comes from
// the table in common/german_texts.h, chosen as the platform's texts are (message_language.h).
// A text with numbers or names is one whole sentence with "%1", "%2"... where they go, so that
// a translation may put them where its own grammar wants them.

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/german_texts.h"
#include "common/message_language.h"

namespace common {

// The text in the given language; the English itself where the table has none.
inline std::string_view TranslateTo(MessageLanguage language, std::string_view english) {
  if (language != MessageLanguage::German) return english;
  for (const TextTranslation& text : kGermanTexts) {
    if (text.english == english) return text.german;
  }
  return english;
}

// The text in the language of the person's locale. Every call names its English text as a
// literal: the test of the German table finds them so.
inline std::string_view Tr(std::string_view english) {
  return TranslateTo(platformMessageLanguage(), english);
}

// The pattern with "%1" to "%9" replaced by the arguments, in one pass (an argument's own "%2"
// stays as it is); a "%" before anything else, or before a number without its argument, stays.
inline std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9' && std::size_t(pattern[i + 1] - '1') < args.size()) {
      text += *(args.begin() + (pattern[i + 1] - '1'));
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

}  // namespace common
