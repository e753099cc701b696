// Rumble: the game's on/off requests become a smooth motor strength once per video interrupt.
#pragma once

namespace zephroinput {

// Guest thread. Ports outside 0 to 127 are ignored.
void set_rumble(int port, bool on);
// VI Thread, 60 Hz.
void update_rumble();
// The level of a slot in 0 to 1 (for the settings page and tests).
float get_rumble_level(int slot);

} // namespace zephroinput
