// Uploads and incomplete uploads of the S3 store: the result parsers on small bodies, and the
// flows against the fake endpoint (single PUT, multipart with its checks, retries, aborts and
// resume, the incomplete-upload check and abort-all).
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/DigestCalculator.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/tests/FakeS3.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/tests/StorePaths.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

namespace {

using storetest::rel;

constexpr int64_t kMiB = 1048576;
// Sources are sized from this constant, so they follow a change of the store's part size. kPart +
// 1 gives one full part and a second part of a single byte, which is the cheapest source that
// still takes the multipart path.
constexpr int64_t kPart = S3BucketManager::kPartSize;
// The certificate made in withFakeS3 names a wildcard that covers this host, and several expected
// error texts spell the host out in full, so a change here has to be carried to both.
const char* const kEndpoint = "https://media.s3.dualstack.eu-west-1.localhost";

// --- helpers ---

std::string md5Hex(const std::string& data)
{
    MD5Digest d;
    d.update(data.data(), data.size());
    return toBase16(d.final());
}

// S3 sends an ETag with its double quotes as part of the value, and the store compares it in that
// form, so the quotes belong to the string and are not decoration.
std::string quotedMD5(const std::string& data)
{
    return "\"" + md5Hex(data) + "\"";
}

// Byte i of a generated source; different seeds give different contents of the same size.
char sourceByte(int64_t i, unsigned seed)
{
    // The block number i >> 12 shifts the pattern by 7 for each 4,096 bytes. With seed 1, byte 0
    // is 29 and byte 4,096 is 0 + 7 + 29 = 36. Both terms count modulo 256, so the pattern starts
    // again after 256 blocks, which is 1 MiB. Seeds 1 and 2 differ by 29 at every position, so a
    // part made with the other seed has no byte in common with the source at the same offset.
    return static_cast<char>((i * 131 + (i >> 12) * 7 + seed * 29) & 0xff);
}

// Copied a 256-byte period at a time: within one 4,096-byte block the bytes repeat every 256
// (131 * 256 is 0 modulo 256), so a block is computed 256 bytes and copied. Byte by byte, the
// thread sanitizer's build spent most of a resumed-upload test's 120 s child bound here, at the
// test program's -O0, for its parts of 16 MiB (most of a debugger's samples of the test).
std::string sourceRange(int64_t offset, int64_t length, unsigned seed)
{
    // The string is filled in place through data(), so it has its full size from the start. A
    // length of zero skips the loop and gives an empty string.
    std::string s(static_cast<size_t>(length), '\0');
    char period[512]; // two periods: a copy may start at any phase
    // One turn handles the rest of one 4,096-byte block. The index advances in the inner loop by
    // what was copied, so the for statement has no step of its own.
    for (int64_t i = 0; i < length;) {
        const int64_t at = offset + i;
        // Rounds down to a multiple of 256. As 4,096 is also a multiple of 256, the 256 bytes
        // computed from here stay within one block and share the same i >> 12 term.
        const int64_t base = at & ~int64_t(255);
        for (int k = 0; k < 256; ++k)
            period[k] = period[k + 256] = sourceByte(base + k, seed);
        // The phase is 0 to 255 and a copy takes at most 256 bytes, so the last index read is 255
        // + 255 = 510, inside the 512 bytes of the doubled period.
        const int64_t phase = at - base;
        // The smaller of the distance to the next block boundary and what the caller still wants.
        // For offset 100 and a long range this is 4096 - 100 = 3996, copied as 15 times 256 and
        // then 156 bytes; the next turn starts at 4,096 with phase 0.
        int64_t left = std::min(((at >> 12) + 1) * 4096 - at, length - i);
        while (left > 0) {
            // The phase stays valid through this loop because each copy but the last advances by a
            // full period of 256.
            const int64_t n = std::min<int64_t>(left, 256);
            std::memcpy(s.data() + i, period + phase, static_cast<size_t>(n));
            i += n;
            left -= n;
        }
    }
    return s;
}

// A generated source file of `size` bytes; returns its URI.
URI makeSource(const ScratchDir& dir, const std::string& name, int64_t size, unsigned seed = 1)
{
    std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    // Writes in pieces of 4 MiB so that a source of several parts is never held in memory whole.
    // The piece size has nothing to do with the part size: sourceRange depends on the absolute
    // offset, so any cut gives the same file.
    for (int64_t at = 0; at < size; at += 4 * kMiB) {
        std::string chunk = sourceRange(at, std::min<int64_t>(4 * kMiB, size - at), seed);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    // The stream closes as the function returns, so the file is complete on disk by the time the
    // caller has its URI.
    return URI::fromFileName(path);
}

URI writeSource(const ScratchDir& dir, const std::string& name, const std::string& content)
{
    return URI::fromFileName(dir.write(name, content));
}

// The multipart ETag S3 gives a generated source.
std::string multipartETag(int64_t size, unsigned seed)
{
    // Cuts the source at the same kPart boundaries as the store and hashes the parts in order. The
    // result depends on the cut as well as on the content: an S3 multipart ETag is the MD5 of the
    // parts' binary MD5s followed by the number of parts, so kPart + 1 bytes end in "-2".
    std::list<std::string> parts;
    for (int64_t at = 0; at < size; at += kPart)
        parts.push_back(quotedMD5(sourceRange(at, std::min(kPart, size - at), seed)));
    return DigestCalculator::computeMultipartAMZETag(parts);
}

// Turns an outcome into one line that can be compared: "ok", or the numeric code and the message,
// such as "49 Can't put to an S3 folder". An exception of another type gets the prefix "other", so
// it can't be mistaken for an error the store chose.
std::string codeAndText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const QOVError& e) {
        // what() is "<description> : <message>"; the message is what the store chose.
        std::string text = e.what();
        // Cuts at the first separator, so a message that holds " : " itself stays whole. The 3
        // below is the separator's length. Without a separator the full text is kept.
        size_t cut = text.find(" : ");
        return std::to_string(e.code()) + " " + (cut == std::string::npos ? text : text.substr(cut + 3));
    } catch (const std::exception& e) {
        return std::string("other ") + e.what();
    }
    return "ok";
}

std::string textOf(const std::exception_ptr& e)
{
    // A null pointer means success to a completion handler: nothing is rethrown and the result is
    // "ok". Other errors take the same path as thrown ones, so both forms of an operation can be
    // compared with the same expected text.
    return codeAndText([&] {
        if (e)
            std::rethrow_exception(e);
    });
}

// Runs `body` in a private network with the fake endpoint up and a client whose s3 folders
// reach it; an exception escaping the body comes back as text.
std::string withFakeS3(const std::function<std::string(s3test::FakeS3&, s3test::Client&)>& body)
{
    qovtest::TestCA ca({"*.s3.dualstack.eu-west-1.localhost"});
    return qovtest::inTrustingNetwork(ca, [&]() -> std::string {
        try {
            // The endpoint is built before the client, so on the way out the client is destroyed
            // first and the endpoint outlives it.
            s3test::FakeS3 s3(ca);
            s3test::Client c;
            return body(s3, c);
        } catch (const std::exception& e) {
            return std::string("escaped: ") + e.what();
        }
    });
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself. It must come before the comparison of the transcript, since a skip text
// would otherwise be reported as a wrong result.
#define SKIP_WITHOUT_NETWORK(out)                                                                                      \
    if ((out).rfind(qovtest::kTLSSkip, 0) == 0)                                                                        \
    GTEST_SKIP() << (out)

// The requests of the log with this method whose target holds `text`, as their targets.
std::vector<std::string> targets(const s3test::FakeS3& s3, const std::string& method, const std::string& text = "")
{
    std::vector<std::string> r;
    for (const s3test::Request& q : s3.requests())
        if (q.method == method && q.target.find(text) != std::string::npos)
            r.push_back(q.target);
    return r;
}

// Lists the part numbers in the order the requests were logged, a part sent twice appearing twice.
// The key is the request path with its leading slash. PUT requests without a part number, such as
// a plain object upload, add nothing.
std::string partNumbersSent(const s3test::FakeS3& s3, const std::string& key)
{
    std::string r;
    for (const s3test::Request& q : s3.requests()) {
        if (q.method != "PUT" || q.path != key)
            continue;
        size_t at = q.query.find("partNumber=");
        // The 11 is the length of "partNumber=". For "partNumber=3&uploadId=x" the ampersand is at
        // 12, so one character is taken. If the number ends the query, find gives npos, the length
        // becomes huge and substr stops at the end of the string.
        if (at != std::string::npos)
            r += (r.empty() ? "" : ",") + q.query.substr(at + 11, q.query.find('&', at) - at - 11);
    }
    return r;
}

// A raw signed request to the fake, for seeding uploads and reading objects back.
struct Raw {
    explicit Raw(s3test::Client& c) : request(c.factory->newHttpRequest(URI::Empty, URI::Empty, -1))
    {
        // Set once on the request object, which is then used again for each call of send.
        request->setCredentials(std::make_shared<s3test::TestKeys>());
    }
    // Returns the HTTP status. Callers that ignore it notice a failed seeding later, through a
    // transcript that doesn't match.
    int send(const std::string& method, const std::string& target, const std::string& body,
             std::string* answer = nullptr, std::string* etag = nullptr)
    {
        AutoHttpRequest r(request, URI::fromString(kEndpoint + target), method, URI(), -1);
        std::string got;
        int status;
        if (method == "HEAD") // announces the object's length, which a string body would refuse
            status = r->perform([](const void*, size_t) { return true; }, [](int, long) {}, nullptr, 1.0);
        else if (method == "GET" || method == "DELETE")
            status = r->perform(got, nullptr, 1.0);
        else
            status = r->perform(got, body, "application/octet-stream", nullptr, 1.0);
        if (answer)
            *answer = got;
        // Response headers are read while the request is still held by r, before it goes out of
        // scope.
        if (etag)
            *etag = r->responseHeader("ETag");
        return status;
    }
    // Starts a multipart upload of the key and returns its id.
    std::string initiate(const std::string& key)
    {
        std::string body;
        send("POST", "/" + key + "?uploads", "", &body);
        std::string id;
        S3BucketManager::parseInitiateMultipartUploadResult(request.get(), body, id);
        return id;
    }
    std::unique_ptr<HttpRequestSimple> request;
};

// Waits for the store's asynchronous requests; the outcome of a handler called exactly once.
struct AsyncOutcome {
    int calls = 0;
    std::exception_ptr error;
    ResourceManager::CompletionCallback handler()
    {
        return [this](std::exception_ptr e) {
            // The count goes up on each call while the error is overwritten, so after two calls
            // text() shows "2x" with the later error.
            ++calls;
            error = e;
        };
    }
    // Gives for example "1x ok", or "1x 41 ..." for a failure that reached the handler.
    std::string text() const { return std::to_string(calls) + "x " + textOf(error); }
};

// --- result parsers ---

std::string uploadsDoc(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListMultipartUploadsResult "
           "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>media</Bucket>" +
           inner + "</ListMultipartUploadsResult>";
}
// An empty id leaves the UploadId element out altogether. The default time is 1709633730 seconds
// after the epoch, and the parser gives it in microseconds, hence 1709633730000000 in the expected
// listings.
std::string upload(const std::string& key, const std::string& id,
                   const std::string& initiated = "2024-03-05T10:15:30.000Z")
{
    return "<Upload><Key>" + key + "</Key>" + (id.empty() ? "" : "<UploadId>" + id + "</UploadId>") +
           "<Initiator><ID>x</ID></Initiator><Initiated>" + initiated + "</Initiated></Upload>";
}

// Sets up a store rooted at shows/ and a request that is never performed. The parsers take the
// body as a string and use the request to describe errors, so these tests need no endpoint.
class S3UploadParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = c.store("s3://media/shows/");
        ASSERT_TRUE(store);
        request = c.factory->newHttpRequest(URI::fromString(std::string(kEndpoint) + "/?uploads"), URI::Empty, -1);
    }

    // Paths come in the order of the map and the uploads of a path in the order of its list, so
    // the text checks both the grouping and the order within a key.
    std::string listing(const S3BucketManager::UploadsByPath& uploads)
    {
        std::string s;
        for (const auto& [path, list] : uploads) {
            s += path.toString() + ":";
            for (const auto& u : list)
                s += " " + u.uploadId + "@" + std::to_string(u.initiated);
            s += ";";
        }
        return s;
    }

    // Declared first and so destroyed last, after the store and the request that were made with
    // it.
    s3test::Client c;
    std::shared_ptr<S3BucketManager> store;
    std::unique_ptr<HttpRequestSimple> request;
};

// The order within a key matters because the incomplete-upload check keeps the last upload of a
// key and aborts the ones before it. The uploads of a.mp4 are interleaved with others to show that
// grouping doesn't disturb it.
TEST_F(S3UploadParserTest, uploadsOfAKeyKeepTheirListOrderAndKeysOutsideTheFolderGiveNone)
{
    S3BucketManager::UploadsByPath uploads;
    // Starts with old values to show that the parser clears the markers of a page that isn't
    // truncated. Left as they were, they would send the caller after a further page.
    std::string keyMarker = "stale", idMarker = "stale";
    store->parseListMultipartUploadsResult(request.get(),
                                           uploadsDoc("<IsTruncated>false</IsTruncated>" + upload("shows/a.mp4", "u1") +
                                                      upload("other/b.mp4", "o1") + upload("shows/a.mp4", "u2") +
                                                      upload("shows/c.mp4", "", "") + upload("shows/a.mp4", "u3") +
                                                      upload("shows/d/e.mp4", "d1", "yesterday")),
                                           uploads, keyMarker, idMarker);
    // The missing entries are o1, which lies outside shows/, and c.mp4, which has no upload id. A
    // time that can't be read doesn't drop the upload: "yesterday" gives -1 and d1 stays.
    EXPECT_EQ(listing(uploads), "a.mp4: u1@1709633730000000 u2@1709633730000000 u3@1709633730000000;"
                                "d/e.mp4: d1@-1;");
    EXPECT_EQ(keyMarker, "");
    EXPECT_EQ(idMarker, "");
}

// Segments are judged whole: "..", "." and an empty one are refused wherever they stand, while
// "..a" is an ordinary name that merely begins with two dots.
TEST_F(S3UploadParserTest, keysWithDotOrEmptySegmentsGiveNoUploadAndAWarning)
{
    StoreLogCapture log;
    S3BucketManager::UploadsByPath uploads;
    std::string keyMarker, idMarker;
    store->parseListMultipartUploadsResult(request.get(),
                                           uploadsDoc(upload("shows/../etc/passwd", "p1") +
                                                      upload("shows/./a.mp4", "p2") + upload("shows/x/..", "p3") +
                                                      upload("shows//a.mp4", "p4") + upload("shows/..a", "ok1")),
                                           uploads, keyMarker, idMarker);
    EXPECT_EQ(listing(uploads), "..a: ok1@1709633730000000;");
    // One warning for each of p1 to p4, so a skipped upload leaves a trace in the log.
    EXPECT_EQ(log.at("WARN").size(), 4u) << log.all();
}

TEST_F(S3UploadParserTest, aTruncatedPageGivesBothMarkers)
{
    S3BucketManager::UploadsByPath uploads;
    std::string keyMarker, idMarker;
    store->parseListMultipartUploadsResult(
        request.get(),
        uploadsDoc("<NextKeyMarker>shows/a.mp4</NextKeyMarker><NextUploadIdMarker>u1</NextUploadIdMarker>"
                   "<IsTruncated>true</IsTruncated>" +
                   upload("shows/a.mp4", "u1")),
        uploads, keyMarker, idMarker);
    // The key marker keeps its full key with the shows/ prefix, unlike the paths of the uploads,
    // because it goes back to the service as it came.
    EXPECT_EQ(keyMarker + " " + idMarker, "shows/a.mp4 u1");
}

// One page that the listing parser should refuse. The name becomes part of the test's name, so it
// may hold just letters and digits.
struct BadBody {
    const char* name;
    std::string body;
    std::string expected; // code and start of the message
};

class S3UploadsPageErrorTest : public S3UploadParserTest, public ::testing::WithParamInterface<BadBody> {};

TEST_P(S3UploadsPageErrorTest, fails)
{
    S3BucketManager::UploadsByPath uploads;
    std::string keyMarker, idMarker;
    std::string got = codeAndText(
        [&] { store->parseListMultipartUploadsResult(request.get(), GetParam().body, uploads, keyMarker, idMarker); });
    // Compares as many characters as the case gives, so a case can leave out the parts of a
    // message it doesn't care about. The full text is printed on a mismatch.
    EXPECT_EQ(got.substr(0, GetParam().expected.size()), GetParam().expected) << got;
}

// Two kinds of failure are told apart. Code 13 with the request's URL stands for a body that isn't
// well-formed XML; code 34 stands for a document that parses but has the wrong root or lacks
// something required. A truncated page needs both markers, since the next request sends both.
INSTANTIATE_TEST_SUITE_P(
    Pages, S3UploadsPageErrorTest,
    ::testing::Values(
        BadBody{"notXML", "<ListMultipartUploadsResult", "13 https://media.s3.dualstack.eu-west-1.localhost/?uploads"},
        BadBody{"empty", "", "13 "},
        BadBody{"otherElement",
                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><a/></ListBucketResult>",
                "34 ListMultipartUploadsResult is not toplevel element of ListMultipartUploadsResult"},
        BadBody{"noNamespace", "<ListMultipartUploadsResult><Upload/></ListMultipartUploadsResult>",
                "34 ListMultipartUploadsResult is not toplevel element"},
        BadBody{"errorDocument", "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
                ""}, // the HTTP error of the request, checked below
        BadBody{"truncatedWithoutKeyMarker",
                uploadsDoc("<IsTruncated>true</IsTruncated><NextUploadIdMarker>u</NextUploadIdMarker>"),
                "34 Missing next key marker in truncated ListMultipartUploadsResult"},
        BadBody{"truncatedWithoutUploadIdMarker",
                uploadsDoc("<IsTruncated>true</IsTruncated><NextKeyMarker>k</NextKeyMarker>"),
                "34 Missing next uploadid marker in truncated ListMultipartUploadsResult"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3UploadParserTest, anErrorDocumentGivesTheS3ErrorOfTheRequest)
{
    std::string body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    S3BucketManager::UploadsByPath uploads;
    std::string a, b, id;
    std::list<S3BucketManager::PartInfo> parts;
    // Runs the same error document through the four parsers. An error document has another root
    // element, and this shows that it is recognised before the check of the root would report a
    // mere "not toplevel element".
    for (const std::function<void()>& parse : std::vector<std::function<void()>>{
             [&] { store->parseListMultipartUploadsResult(request.get(), body, uploads, a, b); },
             [&] { S3BucketManager::parseInitiateMultipartUploadResult(request.get(), body, id); },
             [&] { S3BucketManager::parseCompleteMultipartUploadResult(request.get(), body, id); },
             [&] { S3BucketManager::parseListPartsResult(request.get(), body, parts, id); }}) {
        std::string got = codeAndText(parse);
        EXPECT_NE(got.find("S3 Error AccessDenied (Access Denied)"), std::string::npos) << got;
    }
}

// The three upload result parsers share their document checks.
struct ResultCase {
    const char* name;
    int parser; // 0 initiate, 1 complete, 2 list parts
    std::string body;
    std::string expected; // "ok <value>" or code and message
};

class S3UploadResultTest : public S3UploadParserTest, public ::testing::WithParamInterface<ResultCase> {};

// Begins with a space because it is pasted straight after an element name.
const std::string kNS = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

TEST_P(S3UploadResultTest, reads)
{
    const ResultCase& p = GetParam();
    // Holds an old value so that a parser that reports success without writing its result is
    // caught.
    std::string value = "stale";
    std::list<S3BucketManager::PartInfo> parts;
    std::string got = codeAndText([&] {
        if (p.parser == 0)
            S3BucketManager::parseInitiateMultipartUploadResult(request.get(), p.body, value);
        else if (p.parser == 1)
            S3BucketManager::parseCompleteMultipartUploadResult(request.get(), p.body, value);
        else
            S3BucketManager::parseListPartsResult(request.get(), p.body, parts, value);
    });
    if (got == "ok") {
        // On success the text is "ok", the value read, then number/size/etag/time for each part.
        // For a part listing the value is the marker of the next page.
        got += " " + value;
        for (const auto& part : parts)
            got += " " + std::to_string(part.partNumber) + "/" + std::to_string(part.size) + "/" + part.etag + "/" +
                   std::to_string(part.lastModified);
    }
    EXPECT_EQ(got, p.expected);
}

// In the parts case three of eight entries survive. Dropped are the numbers x3 and 4294967296,
// which is one more than 32 bits hold, the sizes -5 and 5k, and part 8 without a size. A missing
// ETag or time doesn't drop a part: 4294967295 stays, with no ETag and the time -1. The double
// space after "ok" is an empty marker, because NextPartNumberMarker is ignored when the page isn't
// truncated. The other cases show that white space around an upload id is removed and that an ETag
// keeps its quotes.
INSTANTIATE_TEST_SUITE_P(
    Documents, S3UploadResultTest,
    ::testing::Values(
        ResultCase{
            "initiate", 0,
            "<InitiateMultipartUploadResult" + kNS +
                "><Bucket>media</Bucket><Key>a</Key><UploadId> abc-1 </UploadId></InitiateMultipartUploadResult>",
            "ok abc-1"},
        ResultCase{"initiateWithoutId", 0,
                   "<InitiateMultipartUploadResult" + kNS + "><UploadId/><Key>a</Key></InitiateMultipartUploadResult>",
                   "34 InitiateMultipartUploadResult missing UploadId"},
        ResultCase{"initiateIdInAChildIsSkipped", 0,
                   "<InitiateMultipartUploadResult" + kNS +
                       "><Other><UploadId>no</UploadId></Other></InitiateMultipartUploadResult>",
                   "34 InitiateMultipartUploadResult missing UploadId"},
        ResultCase{"initiateWrongRoot", 0,
                   "<CompleteMultipartUploadResult" + kNS + "><UploadId>a</UploadId></CompleteMultipartUploadResult>",
                   "34 InitiateMultipartUploadResult is not toplevel element of InitiateMultipartUploadResult"},
        ResultCase{"complete", 1,
                   "<CompleteMultipartUploadResult" + kNS +
                       "><Location>x</Location><ETag>&quot;3858f62230ac3c915f300c664312c11f-9&quot;</ETag>"
                       "</CompleteMultipartUploadResult>",
                   "ok \"3858f62230ac3c915f300c664312c11f-9\""},
        ResultCase{"completeWithoutETag", 1,
                   "<CompleteMultipartUploadResult" + kNS + "><Key>a</Key></CompleteMultipartUploadResult>",
                   "34 CompleteMultipartUploadResult missing ETag"},
        ResultCase{"completeNotXML", 1, "<CompleteMultipartUploadResult" + kNS + "><ETag>",
                   "13 https://media.s3.dualstack.eu-west-1.localhost/?uploads"},
        ResultCase{
            "parts", 2,
            "<ListPartsResult" + kNS +
                "><IsTruncated>false</IsTruncated><NextPartNumberMarker>2</NextPartNumberMarker>"
                "<Part><PartNumber>1</PartNumber><LastModified>2024-03-05T10:15:30.000Z</LastModified>"
                "<ETag>\"a\"</ETag><Size>16777216</Size></Part>"
                "<Part><PartNumber>2</PartNumber><ETag>\"b\"</ETag><Size>1</Size><Owner><ID>x</ID></Owner></Part>"
                "<Part><PartNumber>x3</PartNumber><ETag>\"c\"</ETag><Size>5</Size></Part>"
                "<Part><PartNumber>4294967296</PartNumber><Size>5</Size></Part>"
                "<Part><PartNumber>4294967295</PartNumber><Size>5</Size></Part>"
                "<Part><PartNumber>6</PartNumber><Size>-5</Size></Part>"
                "<Part><PartNumber>7</PartNumber><Size>5k</Size></Part>"
                "<Part><PartNumber>8</PartNumber></Part></ListPartsResult>",
            "ok  1/16777216/\"a\"/1709633730000000 2/1/\"b\"/-1 4294967295/5//-1"},
        ResultCase{"partsTruncated", 2,
                   "<ListPartsResult" + kNS +
                       "><IsTruncated>true</IsTruncated><NextPartNumberMarker>1</NextPartNumberMarker>"
                       "<Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag><Size>3</Size></Part></ListPartsResult>",
                   "ok 1 1/3/\"a\"/-1"},
        ResultCase{"partsTruncatedWithoutMarker", 2,
                   "<ListPartsResult" + kNS + "><IsTruncated>true</IsTruncated></ListPartsResult>",
                   "34 Missing next part number marker in truncated ListPartsResult"},
        ResultCase{"partsTwoRoots", 2, "<ListPartsResult" + kNS + "/><x/>",
                   "13 https://media.s3.dualstack.eu-west-1.localhost/?uploads"},
        ResultCase{"partsOtherRoot", 2, "<Result" + kNS + "><Part/></Result>",
                   "34 ListPartsResult is not toplevel element of ListPartsResult"}),
    [](const auto& info) { return std::string(info.param.name); });

// Part numbers are taken from the position in the list, starting at 1, so the caller has to pass
// the ETags in part order without leaving any out. The third entry shows that an ETag without text
// still takes up its number.
TEST(S3CompleteRequestTest, listsThePartsInOrderWithTheirQuotedETags)
{
    // This test builds neither a client nor a store, so it sets up the XML support itself.
    XMLUtils::init();
    EXPECT_EQ(S3BucketManager::makeCompleteMultipartUploadRequest({"\"aa\"", "\"bb\"", ""}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<Part><PartNumber>1</PartNumber><ETag>&quot;aa&quot;</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>&quot;bb&quot;</ETag></Part>"
              "<Part><PartNumber>3</PartNumber><ETag/></Part></CompleteMultipartUpload>\n");
}

// --- flows against the fake endpoint ---

enum class Form { Blocking, Async };

std::string formName(const ::testing::TestParamInfo<Form>& info)
{
    return info.param == Form::Blocking ? "blocking" : "async";
}

// One upload through the store in the given form; the outcome as text ("ok" or code and message).
std::string put(S3BucketManager& store, Form form, const std::string& path, const URI& source, bool checksum = false)
{
    if (form == Form::Blocking)
        return codeAndText([&] { store.putResource(rel(path), source, true, checksum, nullptr, 0, 1); });
    // The handler points into this local, so the flush below has to finish the pending requests
    // before the function returns.
    AsyncOutcome outcome;
    std::string thrown = codeAndText([&] {
        store.putResourceAsync(outcome.handler(), rel(path), source, true, checksum, nullptr, 1.0);
        store.asyncFlush();
    });
    // An error that comes out of the asynchronous call itself must not be reported a second time
    // through the handler; the suffix makes such a double report fail the comparison.
    if (thrown != "ok")
        return thrown + (outcome.calls ? " (handler called)" : "");
    return outcome.calls == 1 ? textOf(outcome.error) : std::to_string(outcome.calls) + " handler calls";
}

// Runs one of the store's maintenance operations in the given form; "ok" or the error, and for
// the asynchronous form how often the handler was called, and whether before the flush.
std::string maintain(Form form, S3BucketManager& store, bool check)
{
    if (form == Form::Blocking)
        return codeAndText([&] { check ? store.checkForIncompleteUploads() : store.abortAllIncompleteUploads(); });
    AsyncOutcome outcome;
    // Stays -1 if the call throws, but then the function returns the thrown text before the value
    // is used.
    int early = -1;
    std::string thrown = codeAndText([&] {
        if (check)
            store.checkForIncompleteUploadsAsync(outcome.handler());
        else
            store.abortAllIncompleteUploadsAsync(outcome.handler());
        // Read between the call and the flush. A count above zero here means the handler ran
        // inside the call, as it does when there is nothing to abort.
        early = outcome.calls;
        store.asyncFlush();
    });
    if (thrown != "ok")
        return thrown;
    return outcome.text() + (early ? " at once" : "");
}

class S3SinglepartTest : public ::testing::TestWithParam<Form> {};

// The answered ETag of one PUT is checked against the body's MD5, except where S3 answers
// an ETag that is no MD5 of the body (KMS or customer-key encryption, multipart form).
TEST_P(S3SinglepartTest, checksTheAnsweredETagWhereItIsAnMD5)
{
    const Form form = GetParam();
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        const std::string body = "one small object";
        std::string upper = md5Hex(body);
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Has the form of an MD5 ETag but belongs to another content, so it passes just where the
        // store skips the check.
        const std::string other = "\"0123456789abcdef0123456789abcdef\"";
        struct Case {
            const char* name;
            std::vector<std::pair<std::string, std::string>> headers; // amended answer headers
            bool plain = false;                                       // a 200 without any header instead
        };
        std::vector<Case> cases{
            {"md5", {}},
            {"upperCase", {{"ETag", "\"" + upper + "\""}}},
            {"unquoted", {{"ETag", md5Hex(body)}}},
            {"missing", {}, true},
            {"kms", {{"ETag", other}, {"x-amz-server-side-encryption", "aws:kms"}}},
            {"customerKey", {{"ETag", other}, {"x-amz-server-side-encryption-customer-algorithm", "AES256"}}},
            {"s3Managed", {{"ETag", other}, {"x-amz-server-side-encryption", "AES256"}}},
            {"multipartForm", {{"ETag", "\"0123456789abcdef0123456789abcdef-2\""}}},
        };
        std::string got;
        for (const Case& k : cases) {
            std::string key = std::string("/") + k.name + ".txt";
            s3test::Answer a("PUT", key);
            // An amending answer lets the fake handle the request and changes headers of its
            // reply. The plain one replaces the reply, and that is how the ETag goes missing.
            if (!k.plain)
                a.amending();
            for (const auto& [n, v] : k.headers)
                a.withHeader(n, v);
            // The md5 case scripts nothing and gets the fake's own answer. A scripted answer is
            // registered right before the upload it is meant for.
            if (k.plain || !k.headers.empty())
                s3.answer(a);
            got += std::string(k.name) + ": " + put(*store, form, key.substr(1), writeSource(c.dir, "src.mp4", body)) +
                   "\n";
        }
        // A denied request carries the S3 code and message of its error document in the error
        // text, next to the method, the URL and the status.
        s3.answer(s3test::Answer("PUT", "/denied.txt")
                      .withStatus(403)
                      .withBody("<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
        got += "denied: " + put(*store, form, "denied.txt", writeSource(c.dir, "src.mp4", body)) + "\n";
        got += "noExtension: " + put(*store, form, "noext", writeSource(c.dir, "src.mp4", body)) + "\n";
        got += "empty: " + put(*store, form, "empty.txt", writeSource(c.dir, "empty", "")) + "\n";
        // The source is named src.mp4 throughout, so the logged types show where they come from:
        // md5.txt is sent as text/plain after the target's extension, and noext, which has none,
        // as video/mp4 after the source.
        std::vector<s3test::Request> log = s3.requests();
        for (const s3test::Request& q : log)
            if (q.path == "/md5.txt" || q.path == "/noext" || q.path == "/empty.txt")
                got += q.method + " " + q.target + " " + q.header("content-type") + " " + std::to_string(q.bodyLength) +
                       " " + q.bodyMD5 + "\n";
        got += "requests: " + std::to_string(log.size()) + "\n";
        return got;
    });
    SKIP_WITHOUT_NETWORK(out);
    const std::string md5 = md5Hex("one small object");
    // The eleven requests are the eight cases, the denied one, noext and empty.txt, one request
    // each: neither a refused ETag nor a 403 makes the store send again.
    EXPECT_EQ(out, "md5: ok\n"
                   "upperCase: 34 Upload MD5 does not match etag\n"
                   "unquoted: 34 Upload MD5 does not match etag\n"
                   "missing: 34 Upload response without ETag\n"
                   "kms: ok\n"
                   "customerKey: ok\n"
                   "s3Managed: 34 Upload MD5 does not match etag\n"
                   "multipartForm: ok\n"
                   "denied: 41 HTTP PUT https://media.s3.dualstack.eu-west-1.localhost/denied.txt -> 403 "
                   "S3 Error AccessDenied (Access Denied)\n"
                   "noExtension: ok\n"
                   "empty: ok\n"
                   "PUT /md5.txt text/plain 16 " +
                       md5 +
                       "\n"
                       "PUT /noext video/mp4 16 " +
                       md5 +
                       "\n"
                       "PUT /empty.txt text/plain 0 d41d8cd98f00b204e9800998ecf8427e\n"
                       "requests: 11\n");
}

// Refused before anything is sent, by the asynchronous call itself too.
TEST_P(S3SinglepartTest, refusesFoldersAndTheChecksumFlagBeforeSending)
{
    const Form form = GetParam();
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        URI source = writeSource(c.dir, "src.txt", "x");
        std::string got = put(*store, form, "dir/", source) + "\n";
        got += put(*store, form, "a.txt", source, true) + "\n";
        return got + s3.summary();
    });
    SKIP_WITHOUT_NETWORK(out);
    EXPECT_EQ(out, "49 Can't put to an S3 folder\n49 cannot set etag on S3\n");
}

// Without keys for the bucket nothing is sent and every operation that would send fails at once.
TEST(S3UploadCredentialsTest, withoutKeysTheOperationsFailBeforeSending)
{
    // An empty list of keys gives a client without credentials. No endpoint is started, because
    // the operations have to fail before they reach the network.
    s3test::Client c(std::vector<std::string>{});
    auto store = c.store("s3://media/");
    ASSERT_TRUE(store);
    URI source = writeSource(c.dir, "a.txt", "x");
    // One byte over a part, so that the multipart path is tried as well as the single PUT.
    URI big = makeSource(c.dir, "big.bin", kPart + 1);
    const std::string missing = "49 Could not find IAM credentials for this bucket";
    for (Form form : {Form::Blocking, Form::Async}) {
        EXPECT_EQ(put(*store, form, "a.txt", source), missing);
        EXPECT_EQ(put(*store, form, "big.bin", big), missing);
        EXPECT_EQ(maintain(form, *store, true), missing);
        // Abort-all is the exception: with no upload remembered it has nothing to send and so
        // needs no keys. The asynchronous form calls its handler within the call.
        EXPECT_EQ(maintain(form, *store, false), form == Form::Async ? "1x ok at once" : "ok");
    }
}

// The store's own entry points, for sources the public operations never hand it.
struct ExposedS3 : S3BucketManager {
    using S3BucketManager::doPutResource;
    using S3BucketManager::doPutResourceAsync;
    using S3BucketManager::S3BucketManager;
};

// S3 takes no body of unknown length: such a source is refused before anything is sent.
TEST(S3UploadSizeTest, aSourceOfUnknownLengthIsRefused)
{
    s3test::Client c;
    URI base = URI::fromString("s3://media/");
    // Built directly and not through the client's helper, as the test needs the derived type.
    ExposedS3 store(c.factory.get(), base, base, URI(), -1);
    ResAcPtr source = c.factory->newResAc(writeSource(c.dir, "a.txt", "x"), URI(), -1, ResourceOptions());
    // The entry points take a source object and a length as separate arguments, so the test can
    // open a readable one-byte file and still pass -1 as its length.
    source->get(ResAc::GET_DEFAULT);
    int calls = 0;
    EXPECT_EQ(codeAndText([&] { store.doPutResource(rel("a.txt"), source, -1, true, false, nullptr, 1.0); }),
              "49 Cannot upload a source of unknown size to S3");
    EXPECT_EQ(codeAndText([&] {
                  store.doPutResourceAsync([&](std::exception_ptr) { ++calls; }, rel("a.txt"), source, -1, true, false,
                                           nullptr, 1.0);
              }),
              "49 Cannot upload a source of unknown size to S3");
    // The refusal is thrown by the asynchronous call, so its handler must not run on top of that.
    EXPECT_EQ(calls, 0);
    source->close();
}

INSTANTIATE_TEST_SUITE_P(Forms, S3SinglepartTest, ::testing::Values(Form::Blocking, Form::Async), formName);

// The requests of one key as "METHOD query" lines, the upload id shown as U, sorted (the
// parts of an asynchronous upload go out in parallel).
std::string requestsOf(const s3test::FakeS3& s3, const std::string& key)
{
    std::vector<std::string> lines;
    for (const s3test::Request& q : s3.requests()) {
        if (q.path != key)
            continue;
        std::string query = q.query;
        size_t at = query.find("uploadId=");
        if (at != std::string::npos) {
            size_t end = query.find('&', at);
            // The 9 is the length of "uploadId=". "partNumber=2&uploadId=upload-7" becomes
            // "partNumber=2&uploadId=U", and parameters after the id are kept.
            query.replace(at + 9, (end == std::string::npos ? query.size() : end) - at - 9, "U");
        }
        lines.push_back(q.method + " " + query);
    }
    std::sort(lines.begin(), lines.end());
    std::string r;
    for (const std::string& l : lines)
        r += (r.empty() ? "" : ", ") + l;
    return r;
}

// Looks like the MD5 ETag of a part but matches none of the generated ones.
const std::string kOtherETag = "\"0123456789abcdef0123456789abcdef\"";
const std::string kInvalidPart =
    "<Error><Code>InvalidPart</Code><Message>One or more of the specified parts could not be found.</Message></Error>";

// The ETag is put into the XML as it is, so callers write its quotes as &quot;.
std::string completeResult(const std::string& etag)
{
    return "<CompleteMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Key>k</Key><ETag>" +
           etag + "</ETag></CompleteMultipartUploadResult>";
}

// Path=id pairs in the order of the map, with a space after each, including the last; the expected
// texts contain that trailing space.
std::string remembered(const S3BucketManager& store)
{
    std::string r;
    for (const auto& [path, id] : store.resumableUploads())
        r += path.toString() + "=" + id + " ";
    return r;
}

class S3MultipartTest : public ::testing::TestWithParam<Form> {};

// 16 MiB + 1 byte go up as two parts; every answered ETag is checked, a failed complete aborts
// the upload (in both forms) and a failed part aborts it in the blocking form only.
TEST_P(S3MultipartTest, checksPartsAndTheCompletedObject)
{
    const Form form = GetParam();
    const bool blocking = form == Form::Blocking;
    const int64_t size = kPart + 1;
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        URI source = makeSource(c.dir, "two-parts.mp4", size);
        StoreLogCapture log;
        // "uploadId=" tells the completing POST from the initiating one, whose query is "uploads".
        // The kms part answer is used twice, once for each part. A scripted reply that isn't
        // amending keeps the request from taking effect in the fake, which is why the kms upload
        // counts as completed for the store while the fake still holds it.
        std::vector<std::pair<std::string, std::vector<s3test::Answer>>> cases{
            {"plain", {}},
            {"partWrong",
             {s3test::Answer("PUT", "/partWrong")
                  .containing("partNumber=2")
                  .amending()
                  .withHeader("ETag", kOtherETag)}},
            {"partMissing", {s3test::Answer("PUT", "/partMissing").containing("partNumber=1")}},
            {"kms",
             {s3test::Answer("PUT", "/kms")
                  .containing("partNumber=")
                  .amending()
                  .withHeader("ETag", kOtherETag)
                  .withHeader("x-amz-server-side-encryption", "aws:kms")
                  .usedTimes(2),
              s3test::Answer("POST", "/kms")
                  .containing("uploadId=")
                  .withHeader("x-amz-server-side-encryption", "aws:kms")
                  .withBody(completeResult("&quot;feedfeedfeedfeedfeedfeedfeedfeed-2&quot;"))}},
            {"completeWrong",
             {s3test::Answer("POST", "/completeWrong")
                  .containing("uploadId=")
                  .withBody(completeResult("&quot;feedfeedfeedfeedfeedfeedfeedfeed-2&quot;"))}},
            {"completeError",
             {s3test::Answer("POST", "/completeError").containing("uploadId=").withStatus(400).withBody(kInvalidPart)}},
            {"abortFails",
             {s3test::Answer("POST", "/abortFails").containing("uploadId=").withStatus(400).withBody(kInvalidPart),
              s3test::Answer("DELETE", "/abortFails").withStatus(500)}},
            {"initiateDenied",
             {s3test::Answer("POST", "/initiateDenied?uploads")
                  .withStatus(403)
                  .withBody("<Error><Code>AccessDenied</Code></Error>")}},
        };
        std::string got;
        for (const auto& [key, answers] : cases) {
            // Registered just before the upload of the same key, so the answers of later cases
            // aren't waiting yet.
            for (const s3test::Answer& a : answers)
                s3.answer(a);
            std::string result = put(*store, form, key, source);
            size_t arrow = result.find("-> ");
            // An HTTP error reads "42 HTTP POST <url> -> 400 S3 Error ...", and the URL may hold
            // an upload id. This leaves the code and what follows the arrow.
            if (arrow != std::string::npos) // keep the code and the S3 message of HTTP errors
                result = result.substr(0, result.find(' ')) + " " + result.substr(arrow + 3);
            got += key + ": " + result + " | " + requestsOf(s3, "/" + key) + "\n";
        }
        // Reads the ETag the fake gave the finished object and compares it with one computed from
        // the source, which checks the content and the cut into parts independently of the store.
        Raw raw(c);
        std::string etag;
        raw.send("HEAD", "/plain", "", nullptr, &etag);
        got += "object: " + std::string(etag == multipartETag(size, 1) ? "same ETag" : etag) + "\n";
        // When an abort fails, the caller still gets the error of the failed complete, and the
        // failed abort shows up as a warning. The text is cut before the upload id.
        for (const std::string& w : log.at("WARN"))
            if (w.rfind("Failed to abort", 0) == 0)
                got += w.substr(0, w.find("?uploadId=")) + "\n";
        got += "remembered: " + std::to_string(store->resumableUploads().size()) + "\n";
        // What no abort removed stays for the next check to find.
        store->checkForIncompleteUploads();
        got += "left for the check: " + remembered(*store) + "\n";
        return got;
    });
    SKIP_WITHOUT_NETWORK(out);
    // Already in the sorted order of requestsOf. A failed part leaves out "POST uploadId=U", as
    // the upload is never completed.
    const std::string all = "POST uploadId=U, POST uploads, PUT partNumber=1&uploadId=U, PUT partNumber=2&uploadId=U";
    const std::string aborted = "DELETE uploadId=U, " + all;
    const std::string parts = "POST uploads, PUT partNumber=1&uploadId=U, PUT partNumber=2&uploadId=U";
    const std::string invalidPart =
        "42 400 S3 Error InvalidPart (One or more of the specified parts could not be found.)";
    EXPECT_EQ(out, "plain: ok | " + all + "\n" + "partWrong: 34 Partial upload MD5 does not match etag | " +
                       (blocking ? "DELETE uploadId=U, " : "") + parts + "\n" +
                       // the blocking form stops at the first part
                       "partMissing: 34 Partial upload response without ETag | " +
                       (blocking ? "DELETE uploadId=U, POST uploads, PUT partNumber=1&uploadId=U" : parts) + "\n" +
                       "kms: ok | " + all + "\n" + "completeWrong: 34 multipart MD5 does not match etag | " + aborted +
                       "\n" + "completeError: " + invalidPart + " | " + aborted + "\n" + "abortFails: " + invalidPart +
                       " | " + aborted + "\n" +
                       "initiateDenied: 41 403 S3 Error AccessDenied | POST uploads\n"
                       "object: same ETag\n"
                       "Failed to abort multipart upload: Internal Server Error : HTTP DELETE "
                       "https://media.s3.dualstack.eu-west-1.localhost/abortFails\n"
                       "remembered: 0\n"
                       // kms: its complete was a scripted answer, so the fake still holds the upload
                       "left for the check: " +
                       (blocking ? "abortFails=upload-7 kms=upload-4 "
                                 : "abortFails=upload-7 kms=upload-4 partMissing=upload-3 partWrong=upload-2 ") +
                       "\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, S3MultipartTest, ::testing::Values(Form::Blocking, Form::Async), formName);

// The asynchronous form sends a part again after "Retry" and "Internal Server Error" answers,
// twice at most; the upload ends with the last failure once every part has finished.
TEST(S3MultipartRetryTest, retriesAPartTwiceAfterRetryableFailures)
{
    // With the one-byte part as the failing one, a repeated send costs next to nothing.
    const int64_t size = kPart + 1; // the second part is one byte
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        URI source = makeSource(c.dir, "two-parts.bin", size);
        struct Case {
            const char* key;
            int status;
            int times;
        };
        std::string got;
        for (const Case& k : std::vector<Case>{
                 {"once500", 500, 1}, {"twice503", 503, 2}, {"thrice503", 503, 3}, {"notFound", 404, 1}}) {
            // The fake answers with the failure this many times and then handles the request
            // normally.
            s3.answer(s3test::Answer("PUT", std::string("/") + k.key)
                          .containing("partNumber=2")
                          .withStatus(k.status)
                          .usedTimes(k.times));
            // Keeps the code alone, since the rest of an HTTP error holds the URL with the upload
            // id.
            std::string result = put(*store, Form::Async, k.key, source);
            got += std::string(k.key) + ": " + result.substr(0, result.find(' ')) + " | " +
                   requestsOf(s3, std::string("/") + k.key) + "\n";
        }
        // A request sent again is signed again.
        int unsigned_ = 0;
        for (const s3test::Request& q : s3.requests())
            unsigned_ += q.auth ? 0 : 1;
        return got + "unsigned: " + std::to_string(unsigned_) + "\n";
    });
    SKIP_WITHOUT_NETWORK(out);
    const std::string p1 = "PUT partNumber=1&uploadId=U", p2 = "PUT partNumber=2&uploadId=U";
    EXPECT_EQ(out, "once500: ok | POST uploadId=U, POST uploads, " + p1 + ", " + p2 + ", " + p2 + "\n" +
                       "twice503: ok | POST uploadId=U, POST uploads, " + p1 + ", " + p2 + ", " + p2 + ", " + p2 +
                       "\n" + "thrice503: 38 | POST uploads, " + p1 + ", " + p2 + ", " + p2 + ", " + p2 + "\n" +
                       "notFound: 30 | POST uploads, " + p1 + ", " + p2 + "\n" + "unsigned: 0\n");
}

// --- incomplete uploads ---

// Upload ids shown by the names the test gave them (fewer than ten ids: none is the start of
// another).
std::string named(std::string text, const std::map<std::string, std::string>& names)
{
    for (const auto& [id, name] : names)
        for (size_t at; (at = text.find(id)) != std::string::npos;)
            text.replace(at, id.size(), name);
    return text;
}

class S3IncompleteUploadsTest : public ::testing::TestWithParam<Form> {};

// The check lists page after page under the base folder, aborts all but the last upload of
// every key (an abort that fails is only logged), and remembers the last; abort-all aborts
// the remembered ones.
TEST_P(S3IncompleteUploadsTest, keepsTheLastUploadOfEveryKeyAndAbortsTheOthers)
{
    const Form form = GetParam();
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        s3.configure({{"uploads_page_size", 2}});
        Raw raw(c);
        // Maps each id to a short name, since the ids are the fake's choice.
        std::map<std::string, std::string> names;
        for (const char* name : {"u1", "u2", "u3"})
            names[raw.initiate("shows/a.mp4")] = name;
        // Outside the store's folder: the listing asks for the prefix shows/, so this upload must
        // be neither aborted nor remembered.
        names[raw.initiate("other/b.mp4")] = "o1";
        names[raw.initiate("shows/c/d.mp4")] = "d1";
        // The map is ordered by id, and with fewer than ten numbered ids the first one is the
        // upload initiated first.
        std::string u1 = names.begin()->first;
        s3.answer(s3test::Answer("DELETE", "/shows/a.mp4?uploadId=" + u1)
                      .withStatus(404)
                      .withBody("<Error><Code>NoSuchUpload</Code></Error>"));
        // Drops the five initiating requests, so the transcript below starts with the store's own.
        s3.clearLog();
        auto store = c.store("s3://media/shows/");
        StoreLogCapture log;
        std::string got = "check: " + maintain(form, *store, true) + "\n";
        // These lines are compared in the order of the log, so the order of pages and aborts is
        // part of the expectation. The deletes of abort-all are sorted first.
        for (const s3test::Request& q : s3.requests())
            got += q.method + " " + q.target + " " + std::to_string(q.status) + "\n";
        got += "remembered: " + remembered(*store) + "\n";
        // The single warning is the abort of u1 answered with 404, and the check is still reported
        // as successful.
        got += "warnings: " + std::to_string(log.at("WARN").size()) + "\n";
        s3.clearLog();
        got += "abort all: " + maintain(form, *store, false) + "\n";
        std::vector<std::string> deletes = targets(s3, "DELETE");
        std::sort(deletes.begin(), deletes.end());
        for (const std::string& t : deletes)
            got += "DELETE " + t + "\n";
        got += "remembered: " + remembered(*store) + "\n";
        return named(got, names);
    });
    SKIP_WITHOUT_NETWORK(out);
    EXPECT_EQ(out, "check: " + std::string(form == Form::Async ? "1x ok" : "ok") +
                       "\n"
                       "GET /?uploads&prefix=shows%2F 200\n"
                       "GET /?uploads&key-marker=shows%2Fa.mp4&prefix=shows%2F&upload-id-marker=u2 200\n"
                       "DELETE /shows/a.mp4?uploadId=u1 404\n"
                       "DELETE /shows/a.mp4?uploadId=u2 204\n"
                       "remembered: a.mp4=u3 c/d.mp4=d1 \n"
                       "warnings: 1\n"
                       "abort all: " +
                       (form == Form::Async ? "1x ok" : "ok") +
                       "\n"
                       "DELETE /shows/a.mp4?uploadId=u3\n"
                       "DELETE /shows/c/d.mp4?uploadId=d1\n"
                       "remembered: \n");
}

// An empty bucket: one listing, nothing aborted or remembered. A failed listing is the check's
// error. Abort-all forgets every remembered upload even when the aborts fail, and with
// nothing remembered it sends nothing and is done at once.
TEST_P(S3IncompleteUploadsTest, emptyListingsFailedListingsAndFailedAborts)
{
    const Form form = GetParam();
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        // One capture spans all steps, so the two warnings counted after the failing aborts also
        // show that the two checks before them gave none.
        StoreLogCapture log;
        // One step a statement: the operands of "+" are evaluated in no fixed order.
        std::string got = "empty: " + maintain(form, *store, true);
        got += " " + s3.summary();
        Raw raw(c);
        raw.initiate("a.bin");
        raw.initiate("b/c.bin");
        got += "two: " + maintain(form, *store, true);
        got += " " + std::to_string(store->resumableUploads().size()) + "\n";
        s3.clearLog();
        // One failure for each of the two remembered uploads. The scripted reply keeps the fake
        // from removing them.
        s3.answer(s3test::Answer("DELETE").withStatus(500).usedTimes(2));
        got += "failing aborts: " + maintain(form, *store, false);
        got += " " + std::to_string(targets(s3, "DELETE").size()) + " sent, " +
               std::to_string(store->resumableUploads().size()) + " left, " + std::to_string(log.at("WARN").size()) +
               " warnings\n";
        s3.clearLog();
        got += "nothing to abort: " + maintain(form, *store, false);
        got += " " + s3.summary() + "\n";
        raw.initiate("a.bin");
        // Fills the store's memory again. Without this the "0 left" at the end would say nothing;
        // with it, it shows that a failed listing also drops what an earlier check remembered.
        store->checkForIncompleteUploads();
        s3.answer(s3test::Answer("GET", "/?uploads")
                      .withStatus(403)
                      .withBody("<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"));
        std::string failed = maintain(form, *store, true);
        // Leaves the form's prefix and the code, such as "1x 41", and reduces the rest to whether
        // the S3 error was found.
        got += "failed listing: " + failed.substr(0, failed.find(" HTTP")) +
               (failed.find("S3 Error AccessDenied (Access Denied)") != std::string::npos ? " S3 error" : " ?") + ", " +
               std::to_string(store->resumableUploads().size()) + " left\n";
        return got;
    });
    SKIP_WITHOUT_NETWORK(out);
    const bool async = form == Form::Async;
    EXPECT_EQ(out, std::string("empty: ") + (async ? "1x ok" : "ok") + " GET /?uploads\n" +
                       "two: " + (async ? "1x ok" : "ok") + " 2\n" + "failing aborts: " + (async ? "1x ok" : "ok") +
                       " 2 sent, 0 left, 2 warnings\n" + "nothing to abort: " + (async ? "1x ok at once" : "ok") +
                       " \n" + "failed listing: " + (async ? "1x 41" : "41") + " S3 error, 0 left\n");
}

// A service that answers every page as truncated with the same markers would keep a listing
// going for ever: the second such page is refused.
TEST_P(S3IncompleteUploadsTest, listingsThatDoNotAdvanceAreRefused)
{
    const Form form = GetParam();
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        auto store = c.store("s3://media/");
        Raw raw(c);
        raw.initiate("r.bin");
        // Makes the store remember the upload, so that the next put resumes it and lists its
        // parts.
        store->checkForIncompleteUploads();
        s3.clearLog();
        // The -1 keeps the answer in place for any number of requests, so the end has to come from
        // the store. The target "/r.bin?" keeps it apart from the bucket listing scripted below.
        s3.answer(s3test::Answer("GET", "/r.bin?")
                      .containing("uploadId=")
                      .withBody("<ListPartsResult" + kNS +
                                "><IsTruncated>true</IsTruncated><NextPartNumberMarker>1</NextPartNumberMarker>"
                                "</ListPartsResult>")
                      .usedTimes(-1));
        // The source has two parts so that the multipart path, which is the one that resumes, is
        // taken. The refused listing is the error of the put.
        std::string got = "parts: " + put(*store, form, "r.bin", makeSource(c.dir, "r.bin", kPart + 1));
        got += " " + std::to_string(targets(s3, "GET").size()) + " pages\n";
        s3.clearLog();
        s3.answer(s3test::Answer("GET", "/?uploads")
                      .withBody(uploadsDoc("<IsTruncated>true</IsTruncated><NextKeyMarker>a</NextKeyMarker>"
                                           "<NextUploadIdMarker>u</NextUploadIdMarker>" +
                                           upload("a", "u")))
                      .usedTimes(-1));
        got += "uploads: " + maintain(form, *store, true);
        got += " " + std::to_string(targets(s3, "GET").size()) + " pages\n";
        return got;
    });
    SKIP_WITHOUT_NETWORK(out);
    const std::string calls = form == Form::Async ? "1x " : "";
    EXPECT_EQ(out, "parts: 34 ListPartsResult does not advance its part number marker 2 pages\n"
                   "uploads: " +
                       calls + "34 ListMultipartUploadsResult repeats its page markers 2 pages\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, S3IncompleteUploadsTest, ::testing::Values(Form::Blocking, Form::Async), formName);

// --- resumed uploads ---

class S3ResumeTest : public ::testing::TestWithParam<Form> {};

// An upload of a path with a remembered incomplete upload lists the stored parts and sends
// only what is missing. Stored parts are checked against the source in both forms: a part
// whose content differs from the source is sent again.
TEST_P(S3ResumeTest, sendsOnlyThePartsNotStoredAlready)
{
    const Form form = GetParam();
    const bool blocking = form == Form::Blocking;
    // The short last part checks that the expected length of a stored part is taken from the
    // source and isn't assumed to be kPart.
    const int64_t size = 3 * kPart + 10; // four parts, the last of 10 bytes
    struct Stored {
        unsigned number;
        unsigned seed;  // 1 is the source's content
        int64_t length; // -1: the part's own length
    };
    struct Case {
        const char* key;
        std::vector<Stored> stored;
        const char* blockingSends;
        const char* asyncSends;
    };
    // stale stores part 2 with the other seed, so its size is right and its content wrong. short
    // stores part 2 one byte too short and nothing after it, so both forms send 2, 3 and 4.
    const std::vector<Case> cases{
        {"gap", {{1, 1, -1}, {2, 1, -1}, {4, 1, -1}}, "3,4", "3"},
        {"stale", {{1, 1, -1}, {2, 2, -1}, {4, 1, -1}}, "2,3,4", "2,3"},
        {"all", {{1, 1, -1}, {2, 1, -1}, {3, 1, -1}, {4, 1, -1}}, "", ""},
        {"short", {{1, 1, -1}, {2, 1, kPart - 1}}, "2,3,4", "2,3,4"},
    };
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        // Two parts a page, so three or four stored parts need a second listing request.
        s3.configure({{"parts_page_size", 2}});
        auto store = c.store("s3://media/");
        URI source = makeSource(c.dir, "four-parts.mp4", size);
        Raw raw(c);
        for (const Case& k : cases) {
            std::string id = raw.initiate(k.key);
            for (const Stored& p : k.stored) {
                // Part numbers start at 1, so part 4 begins at 3 * kPart, and its own length is
                // min(kPart, 10) = 10.
                int64_t offset = (p.number - 1) * kPart;
                int64_t length = p.length >= 0 ? p.length : std::min(kPart, size - offset);
                raw.send("PUT",
                         "/" + std::string(k.key) + "?partNumber=" + std::to_string(p.number) + "&uploadId=" + id,
                         sourceRange(offset, length, p.seed));
            }
        }
        // Resuming works from what the store remembers, and this check is what tells it about
        // uploads it didn't start. There is one upload per key, so none is aborted.
        store->checkForIncompleteUploads();
        std::string got = "remembered: " + std::to_string(store->resumableUploads().size()) + "\n";
        // The seeding sent PUT requests with part numbers as well; left in the log, they would be
        // counted as parts the store sent.
        s3.clearLog();
        for (const Case& k : cases) {
            std::string result = put(*store, form, k.key, source);
            std::string sent = partNumbersSent(s3, "/" + std::string(k.key));
            std::vector<std::string> numbers;
            split(sent, numbers, ',', false);
            // Parallel sends are logged in no fixed order. Sorting them as text is enough because
            // the numbers have one digit.
            std::sort(numbers.begin(), numbers.end());
            sent.clear();
            for (const std::string& n : numbers)
                sent += (sent.empty() ? "" : ",") + n;
            std::string etag;
            raw.send("HEAD", "/" + std::string(k.key), "", nullptr, &etag);
            // No initiating POST shows that the stored upload was continued and not replaced. The
            // final ETag shows that the stored and the newly sent parts together give the source,
            // which in the stale case requires part 2 to have been overwritten.
            got += std::string(k.key) + ": " + result + " sent [" + sent + "] " +
                   std::to_string(targets(s3, "GET", "/" + std::string(k.key) + "?").size()) + " listings, " +
                   std::to_string(targets(s3, "POST", "/" + std::string(k.key) + "?uploads").size()) + " initiated, " +
                   (etag == multipartETag(size, 1) ? "same object" : "object " + etag) + "\n";
        }
        // A completed upload is forgotten, so a later put of the same path won't try to resume it.
        got += "remembered: " + std::to_string(store->resumableUploads().size()) + "\n";
        return got;
    });
    SKIP_WITHOUT_NETWORK(out);
    std::string expected = "remembered: 4\n";
    for (const Case& k : cases) {
        size_t stored = k.stored.size();
        // Page counts follow from parts_page_size 2 and at most four stored parts: two stored
        // parts fit one page, three or four need two.
        expected += std::string(k.key) + ": ok sent [" + (blocking ? k.blockingSends : k.asyncSends) + "] " +
                    std::to_string(stored > 2 ? 2 : 1) + " listings, 0 initiated, same object\n";
    }
    expected += "remembered: 0\n";
    EXPECT_EQ(out, expected);
}

// A source read over the network seeks (in order, or by a range): its stored parts are checked
// against it, and only the missing part is sent, under the same upload.
TEST(S3ResumeNetworkSourceTest, checksTheStoredPartsAndSendsOnlyTheMissingOne)
{
    std::string out = withFakeS3([&](s3test::FakeS3& s3, s3test::Client& c) {
        const int64_t size = kPart + 1;
        // The source is an object of the same fake, read through its https URL, so its GET
        // requests go to the same log under another path.
        s3.putObject("media", "source.bin", sourceRange(0, size, 1));
        auto store = c.store("s3://media/");
        Raw raw(c);
        std::string id = raw.initiate("r.bin");
        // The full first part is stored with the right content; the missing second part is the
        // single last byte.
        raw.send("PUT", "/r.bin?partNumber=1&uploadId=" + id, sourceRange(0, kPart, 1));
        store->checkForIncompleteUploads();
        s3.clearLog();
        StoreLogCapture log;
        std::string got = codeAndText([&] {
            store->putResource(rel("r.bin"), URI::fromString(std::string(kEndpoint) + "/source.bin"), true, false,
                               nullptr, 0, 1);
        });
        got += " sent [" + partNumbersSent(s3, "/r.bin") + "] " +
               std::to_string(targets(s3, "POST", "/r.bin?uploads").size()) + " initiated\n";
        // A "Can't resume" line in the log would be added to the transcript and fail the
        // comparison, so the test also notices an upload that succeeds by giving up on the stored
        // part.
        for (const std::string& l : log.at("INFO"))
            if (l.rfind("Can't resume", 0) == 0)
                got += l.substr(0, l.find(':')) + "\n";
        std::string etag;
        raw.send("HEAD", "/r.bin", "", nullptr, &etag);
        return got + (etag == multipartETag(size, 1) ? "same object" : "object " + etag) + "\n";
    });
    SKIP_WITHOUT_NETWORK(out);
    // "sent [2]" with no new initiation means that the stored part passed its check against the
    // network source and that the upload went on from the second part.
    EXPECT_EQ(out, "ok sent [2] 0 initiated\nsame object\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, S3ResumeTest, ::testing::Values(Form::Blocking, Form::Async), formName);

} // namespace
