#include "InterfaceSounds.h"

namespace InterfaceSounds {

namespace {
Player s_player = nullptr;
}

Player setPlayer(Player player) {
    Player previous = s_player;
    s_player = player;
    return previous;
}

void playOnce(const char* name, int volume) {
    if (s_player != nullptr)
        s_player(name, volume);
}

} // namespace InterfaceSounds
