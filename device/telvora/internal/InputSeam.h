// The seam to the input devices: start-up makes the player's input source the libinput source
// unless a test installed its own. Main thread, start-up only.
#pragma once

void installInputSource();
