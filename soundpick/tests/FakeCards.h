// The scripted cards are the sound server library's test helper.
#pragma once

#include "device/soundserver/tests/FakeCards.h"

namespace soundpicktest {

using soundservertest::FakeCards;

} // namespace soundpicktest
