// Every test of this binary runs with the engine started once, without the script engine.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/script/ScriptRuntime.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        svg::init(false);
        // These tests stand in for script objects with fake handles: no engine behind them.
        svg::uninstallScriptEngine();
    }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
