#pragma once
// Where the widgets' sounds go. The widgets play short sounds by resource
// name through one process-wide player, which the program points at the
// sound service when it opens sound output; until then nothing plays.
// GUI thread only.

namespace InterfaceSounds {

using Player = void (*)(const char* name, int volume);

// Installs `player` (null: play nothing) and returns the previous one.
Player setPlayer(Player player);
// Hands the sound to the installed player, if any.
void playOnce(const char* name, int volume);

} // namespace InterfaceSounds
