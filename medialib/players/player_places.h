#pragma once
// Internal to medialib/.
// Where the players keep their libraries by default.

#include <string>
#include <vector>

#include "medialib/players/player_library.h"

namespace medialib {

struct PlayerPlace {
  std::string name;  // "Rhythmbox", "Rhythmbox Flatpak", ...
  PlayerFormat format;
  std::string file;
};

// Every default place, in order of precedence: Rhythmbox, Strawberry, Clementine, Elisa, each as
// installed from the distribution first, then as a Flatpak (whose data and configuration live in
// ~/.var/app/APP-ID/data and .../config). Places under an unknown home folder are left out.
std::vector<PlayerPlace> DefaultPlayerPlaces();

}  // namespace medialib
