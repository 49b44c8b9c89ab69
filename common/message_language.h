#pragma once
// The language of the texts that belong to the platform rather than to Sonilist (dialog captions,
// the conversion error of a number): the person's, as the locale's message category names it.
// Sonilist's own texts are English whatever the locale.

#include <cstdlib>
#include <string_view>

namespace common {

enum class MessageLanguage { English, German };

// The message category's locale as POSIX looks it up (LC_ALL, then LC_MESSAGES, then LANG; the
// first one set and not empty wins): German for "de" and "de_CH.UTF-8" alike, English for anything
// else, the "C" and "POSIX" locales among it.
inline MessageLanguage platformMessageLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == 0) continue;
    const std::string_view locale(value);
    const bool german = locale.starts_with("de") && (locale.size() == 2 || locale[2] == '_' ||
                                                     locale[2] == '.' || locale[2] == '@');
    return german ? MessageLanguage::German : MessageLanguage::English;
  }
  return MessageLanguage::English;
}

}  // namespace common
