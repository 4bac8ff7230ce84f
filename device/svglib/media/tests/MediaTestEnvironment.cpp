// Every test of this binary runs with the engine started once.
#include "device/svglib/media/tests/EngineEnvironment.h"
