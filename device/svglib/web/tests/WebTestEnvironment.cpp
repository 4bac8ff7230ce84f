// Every test of this binary runs with the engine started once (name quarks, trait maps and
// the font element keyword tables) for the documents of the page-view tests.
#include "device/svglib/dom/EngineInit.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
