/*
 * Checks how data URIs are parsed, printed and shared. A table of texts is parsed row by row: a
 * refused text gives an empty URI, an accepted one is compared by media type and payload bytes,
 * then printed and parsed again to show that nothing is lost. A separate test covers URIs built
 * from bytes, whose copies hold one payload between them.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

struct DataCase {
    const char* text;
    bool ok;
    // Not looked at when ok is false, like the payload: the test returns before it compares them.
    const char* mediaType;
    // A std::string and not a C string, because a payload may hold zero bytes, as the "%00%FF" row
    // does.
    std::string payload;
};

class URIDataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(URIDataTest, parsesMediaTypeAndPayload)
{
    const DataCase& c = GetParam();
    URI uri = URI::fromString(c.text);
    // The parser reports a refused text by giving back an empty URI, so emptiness stands for
    // failure here.
    ASSERT_EQ(!uri.isEmpty(), c.ok) << c.text;
    if (!c.ok)
        return;
    // Has to be an ASSERT: the lines below dereference the data pointer.
    ASSERT_TRUE(uri.getData()) << c.text;
    EXPECT_EQ(uri.getScheme(), "data");
    // In a data URI '?' and '#' belong to the payload: "data:,a#b?c" carries "a#b?c", so path,
    // query and fragment stay empty.
    EXPECT_TRUE(uri.getPath().isEmpty());
    EXPECT_TRUE(uri.getQuery().empty());
    EXPECT_TRUE(uri.getFragment().empty());
    EXPECT_EQ(uri.getData()->getMediaType(), c.mediaType);
    const std::vector<uint8_t>& p = uri.getData()->getPayload();
    EXPECT_EQ(std::string(p.begin(), p.end()), c.payload);
    // The printed form carries the same payload and media type.
    URI again = URI::fromString(uri.toString());
    ASSERT_TRUE(again.getData()) << uri.toString();
    EXPECT_EQ(again.getData()->getMediaType(), c.mediaType);
    EXPECT_EQ(again.getData()->getPayload(), p);
}

// A missing media type becomes "text/plain;charset=US-ASCII", and "/jpg" is accepted as short for
// image/jpeg while "/plain" is not. Base64 text is unescaped first and may hold spaces: "SG%56s
// bG8=" becomes "SGVsbG8=", which is "Hello". The scheme ignores case but the "base64" mark does
// not.
const DataCase DATA_CASES[] = {
    {"data:,Hello%2C%20World", true, "text/plain;charset=US-ASCII", "Hello, World"},
    {"DATA:,x", true, "text/plain;charset=US-ASCII", "x"},
    {"data:text/plain;base64,SGVsbG8=", true, "text/plain", "Hello"},
    {"data:;base64,SGk=", true, "text/plain;charset=US-ASCII", "Hi"},
    {"data:/jpg;base64,SGk=", true, "image/jpeg", "Hi"},
    {"data:text/html;charset=utf-8,%3Cp%3E", true, "text/html;charset=utf-8", "<p>"},
    {"data:text/plain;a=%22x%20y%22,z", true, "text/plain;a=\"x y\"", "z"},
    {"data:text/plain;a=\"x\"\"y\",z", true, "text/plain;a=\"x\"\"y\"", "z"},
    {"data:Text/X-{Y};Q=1,", true, "Text/X-{Y};Q=1", ""},
    {"data:,a#b?c", true, "text/plain;charset=US-ASCII", "a#b?c"},
    {"data:,%00%FF", true, "text/plain;charset=US-ASCII", std::string("\0\xFF", 2)},
    {"data:;base64,SG%56s bG8=", true, "text/plain;charset=US-ASCII", "Hello"},
    {"data:text/plain;a=\"x\"y\",z", false, "", ""},
    {"data:text/plain;a=\"x,z", false, "", ""},
    {"data:text,x", false, "", ""},
    {"data:text/plain;foo,x", false, "", ""},
    {"data:text/plain;=x,y", false, "", ""},
    {"data:text/plain;,y", false, "", ""},
    {"data:text/pla%20in,x", false, "", ""},
    {"data:te(xt/plain,x", false, "", ""},
    {"data:/plain,x", false, "", ""},
    {"data:text/,x", false, "", ""},
    {"data:text/pl\xC3\xA4in,x", false, "", ""},
    {"data:text/plainx", false, "", ""},
    {"data:;BASE64,SGk=", false, "", ""},
    {"data:text/plain,%zz", false, "", ""},
    {"data:text/pl%zzain,x", false, "", ""},
    {"data://x/y", false, "", ""},
    {"data://u@/,x", false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, URIDataTest, ::testing::ValuesIn(DATA_CASES));

TEST(URIDataSharingTest, copiesShareOnePayloadAndCompareEqual)
{
    URI a = URI::fromData(std::vector<uint8_t>{1, 2, 3}, "application/octet-stream");
    URI b = a;
    EXPECT_EQ(a.getData().get(), b.getData().get());
    // a and b are the two owners, so getData() must not hand out a further counted copy.
    EXPECT_EQ(a.getData().use_count(), 2);
    EXPECT_EQ(a.toString(), "data:application/octet-stream;base64,AQID");
    URI c = URI::fromData(a.getData());
    EXPECT_EQ(c.getData().get(), a.getData().get());
    // compare() gives 0 although both payload and media type differ, so equality of two data URIs
    // says nothing about their content.
    EXPECT_EQ(URI::fromData(std::string("other"), "").compare(a), 0) << "payloads take no part in comparison";
    EXPECT_EQ(URI::fromData(std::string(), "").getData()->getMediaType(), "text/plain;charset=US-ASCII");
    EXPECT_TRUE(a.getPath().isEmpty());
    EXPECT_TRUE(a.getHostName().empty());
    EXPECT_EQ(a.getPort(), 0u);
}

} // namespace
