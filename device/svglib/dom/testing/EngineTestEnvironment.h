// svg::testing::EngineTestEnvironment: a GoogleTest environment that starts the engine once for
// a test binary (svg::init without the script engine) and stops it at the end. A binary
// registers it in one of its files with ::testing::AddGlobalTestEnvironment. Header-only.
#pragma once

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <gtest/gtest.h>

namespace svg::testing {

class EngineTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        svg::init(false);
        // Tests stand in for script objects with fake handles: no engine behind them.
        svg::uninstallScriptEngine();
    }
    void TearDown() override { svg::fini(); }
};

} // namespace svg::testing
