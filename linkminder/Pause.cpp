/*
 * Sleeps by handing nanosleep's remaining time back to it after each interrupting signal.
 */
#include "linkminder/Pause.h"

#include <cerrno>
#include <ctime>

namespace linkminder {

void pause_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace linkminder
