/*
 * Checks MimeConvert in both directions, file name to MIME type and MIME type back to extension,
 * first on the shared converter and then on a small local table that isolates row precedence.
 */
#include "device/resac/MimeConvert.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* name;
    const char* mime;
};

// A query is ignored, so "clip.mp4?x=1.svg" is typed by mp4; a name without a dot is itself tried
// as the extension, so "svg" matches while "README" gives "".
const NameCase kNameCases[] = {
    {"Photo.JPG", "image/jpeg"},
    {"clip.mp4?x=1.svg", "video/mp4"},
    {"svg", "image/svg+xml"},
    {"README", ""},
    {"archive.tar.gz", "application/x-gzip"},
    {"page.svgx", "application/x-template-svg+xml"},
    {"movie.TS", "video/MP2T"},
    {"a.b/c", ""},
    {"noext.", ""},
    {"?x.png", ""},
    {"", ""},
    {"cal.ICS", "text/calendar"},
    {"h.264", "video/H264"},
};

class MimeConvertName : public testing::TestWithParam<NameCase> {};

TEST_P(MimeConvertName, mapsExtensionCaseInsensitively)
{
    EXPECT_EQ(MimeConvert::ms_oConverter.getMimeType(GetParam().name), GetParam().mime) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MimeConvertName, testing::ValuesIn(kNameCases));

} // namespace

TEST(MimeConvertTest, firstExtensionOfATypeWinsAndLookupIsExact)
{
    const MimeConvert& m = MimeConvert::ms_oConverter;
    EXPECT_EQ(m.getExtension("image/jpeg"), "jpg");
    EXPECT_EQ(m.getExtension("application/vnd.ms-excel"), "xls");
    // Unlike extensions, MIME types must match in case.
    EXPECT_EQ(m.getExtension("IMAGE/JPEG"), "");
    EXPECT_EQ(m.getExtension("video/MP2T"), "mp2t");
    EXPECT_EQ(m.getExtension("video/mp2t"), "");
    EXPECT_EQ(m.getExtension(gs_szQOVTemplateMime), "svgx");
    EXPECT_EQ(m.getExtension("text/html"), "html");
}

TEST(MimeConvertTest, ownTableFirstRowWins)
{
    // "X" and "x" collide for names, so "f.x" takes the first row, yet the second still answers
    // for "a/two".
    const MimeConvert::Pair rows[] = {{"X", "a/one"}, {"x", "a/two"}, {"y", "a/one"}};
    MimeConvert m(rows, 3);
    EXPECT_EQ(m.getMimeType("f.x"), "a/one");
    EXPECT_EQ(m.getExtension("a/one"), "X");
    EXPECT_EQ(m.getExtension("a/two"), "x");
}
