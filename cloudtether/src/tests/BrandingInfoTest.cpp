#include "cloudtether/src/BrandingInfo.h"

#include "cloudtether/src/tests/TestSupport.h"

#include <gtest/gtest.h>

using cttest::GLog;
using cttest::ScratchDir;

TEST(BrandingInfoTest, readsBrandAndModelAndNeedsBoth)
{
    ScratchDir dir;
    BrandingInfo b;
    ASSERT_TRUE(b.load(dir.write("b.json", R"({"brand": "B", "model": "M1"})")));
    EXPECT_EQ(b.brand, "B");
    EXPECT_EQ(b.model, "M1");
    GLog log;
    EXPECT_FALSE(b.load(dir.write("b.json", R"({"model": "M2"})")));
    EXPECT_TRUE(log.has("WARNING ignoring invalid data in branding file: missing member 'brand'")) << log.text();
    EXPECT_EQ(b.model, "M2");
    EXPECT_FALSE(b.load(dir.write("b.json", "")));
    EXPECT_TRUE(log.has("WARNING branding file " + dir.file("b.json") + " is empty")) << log.text();
    EXPECT_TRUE(b.model.empty());
    EXPECT_FALSE(b.load(dir.write("b.json", "{]")));
    EXPECT_TRUE(log.has("WARNING failed to parse JSON from branding file " + dir.file("b.json") + ": ")) << log.text();
}
