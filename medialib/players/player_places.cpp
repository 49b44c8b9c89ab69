#include "medialib/players/player_places.h"

#include "medialib/home_folders.h"

namespace medialib {
namespace {

enum class Base { Data, Config };

struct KnownPlayer {
  const char* name;
  PlayerFormat format;
  Base base;
  const char* file;   // under the data or configuration folder
  const char* appId;  // the Flatpak's application id
};

// The players' own defaults: Rhythmbox and Elisa keep their library in their data folder
// (GLib's user data dir, Qt's AppDataLocation), Strawberry in Qt's AppLocalDataLocation with its
// organisation and application name, Clementine in its configuration folder.
constexpr KnownPlayer kPlayers[] = {
    {"Rhythmbox", PlayerFormat::Rhythmbox, Base::Data, "/rhythmbox/rhythmdb.xml",
     "org.gnome.Rhythmbox3"},
    {"Strawberry", PlayerFormat::Strawberry, Base::Data, "/strawberry/strawberry/strawberry.db",
     "org.strawberrymusicplayer.strawberry"},
    {"Clementine", PlayerFormat::Clementine, Base::Config, "/Clementine/clementine.db",
     "org.clementine_player.Clementine"},
    {"Elisa", PlayerFormat::Elisa, Base::Data, "/elisa/elisaDatabase.db", "org.kde.elisa"},
};

}  // namespace

std::vector<PlayerPlace> DefaultPlayerPlaces() {
  const std::string data = DataHome();
  const std::string config = ConfigHome();
  const std::string home = HomeFolder();
  std::vector<PlayerPlace> places;
  for (const KnownPlayer& player : kPlayers) {
    const std::string& base = player.base == Base::Data ? data : config;
    if (!base.empty()) places.push_back({player.name, player.format, base + player.file});
    if (!home.empty()) {
      places.push_back({std::string(player.name) + " Flatpak", player.format,
                        home + "/.var/app/" + player.appId +
                            (player.base == Base::Data ? "/data" : "/config") + player.file});
    }
  }
  return places;
}

}  // namespace medialib
