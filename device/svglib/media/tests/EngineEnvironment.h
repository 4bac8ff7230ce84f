// The engine started once for the whole test binary that includes this header (its documents need it).
#pragma once

#include "device/svglib/dom/EngineInit.h"

#include <gtest/gtest.h>

namespace mediatest {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

// An inline variable: one registration per binary, however many of its files include this.
[[maybe_unused]] inline ::testing::Environment* const gs_pEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace mediatest
