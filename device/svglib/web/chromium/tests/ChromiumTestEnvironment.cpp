// The engine is started once for the binary (documents need its name tables); the one browser
// of the tests stops before the engine's global state goes.
#include "ChromiumEngineFixture.h"

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override
    {
        svg::chromiumtest::ChromiumWorld::stopIfMade();
        svg::fini();
    }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
