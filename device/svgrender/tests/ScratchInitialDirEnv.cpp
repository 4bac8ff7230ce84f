// The renderer's tests open documents, whose local web stores are files under the initial
// directory: every test of this binary runs with a scratch one.
#include "utils/tests/ScratchInitialDir.h"

static ::testing::Environment* const g_scratchInitialDir =
    ::testing::AddGlobalTestEnvironment(new qovtest::ScratchInitialDirEnvironment);
