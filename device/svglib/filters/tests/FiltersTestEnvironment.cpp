// Every test of this binary runs with the engine started once (name quarks, keyword tables).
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
