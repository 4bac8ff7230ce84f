// Pause: sleeps that resume after interrupting signals until the full time has passed.
#pragma once

namespace linkminder {

void pause_ms(long ms);

} // namespace linkminder
