#include "device/resac/logs/RenderLogEntry.h"

#include <gtest/gtest.h>

namespace {

struct TypeName {
    svg::RenderLogEntry::Type type;
    const char* name;
};

class RenderLogEntryTest : public ::testing::TestWithParam<TypeName> {};

TEST_P(RenderLogEntryTest, namesItsType)
{
    EXPECT_EQ(svg::RenderLogEntry::typeToString(GetParam().type), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Types, RenderLogEntryTest,
                         ::testing::Values(TypeName{0, "???"}, TypeName{1, "auxCmd"}, TypeName{2, "alert"},
                                           TypeName{3, "info"}, TypeName{4, "warning"}, TypeName{5, "error"},
                                           TypeName{6, "???"}, TypeName{7, "???"}, TypeName{11, "???"},
                                           TypeName{12, "debug"}, TypeName{13, "alert"}, TypeName{14, "info"},
                                           TypeName{15, "warning"}, TypeName{16, "error"}, TypeName{17, "???"},
                                           TypeName{-1, "???"}));

} // namespace
