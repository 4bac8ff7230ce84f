// Every test of this binary runs with the engine started once, without the script engine.
#include "device/svglib/dom/testing/EngineTestEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new svg::testing::EngineTestEnvironment);

} // namespace
