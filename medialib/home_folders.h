#pragma once
// Internal to medialib/.
// The person's folders by the XDG Base Directory rules, where the libraries are kept.

#include <string>

namespace medialib {

// $HOME, else the home folder of the password database; "" when neither names one.
std::string HomeFolder();
// $XDG_DATA_HOME when it is absolute (a relative one is invalid and ignored), else
// <home>/.local/share; "" without a home folder.
std::string DataHome();
// $XDG_CONFIG_HOME when it is absolute, else <home>/.config; "" without a home folder.
std::string ConfigHome();

}  // namespace medialib
