/*
 * Checks request signing against vectors from a text file and against small cases written out
 * here. loadVectors turns the file into Vector records, and the parameterised test signs each one
 * and compares signature and authorization header. The list is loaded when the tests are
 * registered, so a missing file would merely leave no vector cases; vectorFileIsComplete loads it
 * again and fails then. The remaining tests cover header canonicalisation and the digest and date
 * helpers.
 */
#include "device/resac/http/AWSSigV4.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

// One case: the request and key pair given to sign, and the signature that must come out.
struct Vector {
    std::string name;
    sigv4::Request request;
    std::string access, secret, signature;
};

// GoogleTest finds this by argument type and shows the vector's name in failure messages instead
// of its raw bytes.
void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.name;
}

// A "[name]" line opens a vector and the "key value" lines after it fill that one; it must come
// before the first key, since out.back() needs an element. Unknown keys are ignored, and repeated
// header lines add up in file order.
std::vector<Vector> loadVectors()
{
    std::vector<Vector> out;
    std::ifstream in(std::string(QOV_TEST_DATA) + "/sigv4-vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            out.emplace_back();
            // Drops the first and last character, so "[abc]" gives "abc"; nothing may follow the
            // bracket on its line.
            out.back().name = line.substr(1, line.size() - 2);
            continue;
        }
        // Only the first space separates, so values may contain spaces. A key alone, such as
        // "query", gives an empty value.
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        Vector& v = out.back();
        if (key == "method")
            v.request.method = value;
        else if (key == "path")
            v.request.canonicalPath = value;
        else if (key == "query")
            v.request.canonicalQuery = value;
        else if (key == "header") {
            // Splits at the first colon without trimming: "host:a:80" gives "host" and "a:80", and
            // spaces around a value reach sign as they are.
            size_t colon = value.find(':');
            v.request.headers.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else if (key == "payload")
            v.request.payloadHash = value;
        else if (key == "date")
            v.request.amzDate = value;
        else if (key == "region")
            v.request.region = value;
        else if (key == "service")
            v.request.service = value;
        else if (key == "access")
            v.access = value;
        else if (key == "secret")
            v.secret = value;
        else if (key == "signature")
            v.signature = value;
    }
    return out;
}

class AWSSigV4VectorTest : public testing::TestWithParam<Vector> {};

TEST_P(AWSSigV4VectorTest, signsLikeThePublishedVector)
{
    const Vector& v = GetParam();
    sigv4::Result r = sigv4::sign(v.request, v.access, v.secret);
    EXPECT_EQ(r.signature, v.signature) << r.canonicalRequest;
    // rfind at position 0 returning 0 is a starts-with test. The credential scope takes only the
    // day from the time stamp: 20150830T123600Z gives 20150830.
    EXPECT_EQ(r.authorization.rfind("AWS4-HMAC-SHA256 Credential=" + v.access + "/" + v.request.amzDate.substr(0, 8) +
                                        "/" + v.request.region + "/" + v.request.service +
                                        "/aws4_request, SignedHeaders=",
                                    0),
              0u)
        << r.authorization;
    EXPECT_NE(r.authorization.find(", Signature=" + v.signature), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Published, AWSSigV4VectorTest, testing::ValuesIn(loadVectors()),
                         [](const testing::TestParamInfo<Vector>& i) {
                             // GoogleTest allows no punctuation such as '-' in these names, so
                             // "a-b" becomes "a_b". Vector names must still differ after this
                             // replacement.
                             std::string n;
                             for (char c : i.param.name)
                                 n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

TEST(AWSSigV4Test, vectorFileIsComplete)
{
    auto v = loadVectors();
    // Catches a missing or shortened file; a signature is 32 bytes of HMAC-SHA256, hence 64 hex
    // digits.
    ASSERT_GE(v.size(), 6u);
    for (const auto& x : v)
        EXPECT_EQ(x.signature.size(), 64u) << x.name;
}

TEST(AWSSigV4Test, canonicalHeadersAreSortedLowerCasedAndCollapsed)
{
    // The headers come unsorted and in mixed case, with blanks and a tab inside a value: "  a \t
    // b  " must become "a b". The double line break expected below is the last header's own end
    // plus the empty line that closes the header block.
    sigv4::Request rq{"GET",
                      "/",
                      "",
                      {{"X-Amz-Meta-Name", "  a \t  b  "}, {"Host", "h"}, {"Content-Type", "text/plain"}},
                      sigv4::EMPTY_SHA256_HEX,
                      "20150830T123600Z",
                      "r",
                      "s"};
    sigv4::Result r = sigv4::sign(rq, "A", "S");
    EXPECT_EQ(r.signedHeaders, "content-type;host;x-amz-meta-name");
    EXPECT_NE(r.canonicalRequest.find("content-type:text/plain\nhost:h\nx-amz-meta-name:a b\n\n"), std::string::npos)
        << r.canonicalRequest;
}

TEST(AWSSigV4Test, digestHelpersMatchKnownValues)
{
    EXPECT_EQ(toBase16(sha256Digest("", 0)), sigv4::EMPTY_SHA256_HEX);
    EXPECT_EQ(toBase16(sha256Digest("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // amzDate takes seconds since 1970 in UTC: 1440938160 is 16677 days, reaching 30 August 2015,
    // plus 45360 seconds, which is 12:36:00.
    EXPECT_EQ(sigv4::amzDate(1440938160), "20150830T123600Z");
}

} // namespace
