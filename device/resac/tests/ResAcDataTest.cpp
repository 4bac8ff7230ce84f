/*
 * Checks how an accessor serves the payload packed into a data: URI, from construction through
 * get, read, skip and seek to the network log entry. Most tests build the accessor with make,
 * which passes no factory, and then call get before they read. The logging tests use a
 * NetworkLogCapture instead, whose factory is handed to the accessor and whose entries are read
 * back as JSON afterwards. Reading to the end also rewinds, so one accessor can be read again
 * without another get.
 */
#include "device/resac/ResAcData.h"

#include "device/resac/tests/NetworkLogCapture.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Joins reads of at most three bytes, so a longer payload crosses several calls: "Hello" arrives
// as 3 bytes, then 2, then the 0 that ends the loop. That last read also rewinds, which leaves the
// accessor at position 0. Appending by count keeps the NUL of a short read out of the result.
std::string readAll(ResAcData& d)
{
    std::string out;
    char buf[3];
    for (size_t n; (n = d.read(buf, sizeof buf, false)) > 0;)
        out.append(buf, n);
    return out;
}

// The check on the parsed URI makes a mistyped literal show up under its own text, apart from
// failures of the accessor.
ResAcData make(const char* text)
{
    URI uri = URI::fromString(text);
    EXPECT_FALSE(uri.isEmpty()) << text;
    return ResAcData(nullptr, uri, URI(), -1);
}

} // namespace

TEST(ResAcDataTest, readsPayloadsOfEveryForm)
{
    struct {
        const char* uri;
        // Compared as a C string and measured with strlen, so a payload with a zero byte inside
        // would be cut short here.
        const char* payload;
        const char* mime;
    } cases[] = {
        {"data:,Hello%2C%20World", "Hello, World", "text/plain"},
        {"data:text/plain;base64,SGVsbG8=", "Hello", "text/plain"},
        {"data:;base64,SGk=", "Hi", "text/plain"},
        {"data:image/png;base64,iVBORw0KGgo=", "\x89PNG\r\n\x1a\n", "image/png"},
        {"data:text/html;charset=utf-8,%3Cp%3E", "<p>", "text/html"},
    };
    for (const auto& c : cases) {
        ResAcData d = make(c.uri);
        EXPECT_TRUE(d.get(ResAc::GET_DEFAULT));
        EXPECT_EQ(d.type(), ResAc::TYPE_DATA);
        EXPECT_EQ(d.length(), static_cast<int64_t>(std::strlen(c.payload)));
        EXPECT_TRUE(d.isLengthKnown());
        EXPECT_EQ(d.getContentType().mimeType(), c.mime) << c.uri;
        EXPECT_EQ(readAll(d), c.payload) << c.uri;
        // Even a forced check finds no change, as the payload is part of the URI itself.
        EXPECT_FALSE(d.hasChanged(ResAc::GET_FORCE_CHECK, 0));
    }
}

TEST(ResAcDataTest, readAtEndRewindsAndShortReadsEndWithNul)
{
    ResAcData d = make("data:,0123456789");
    d.get(ResAc::GET_DEFAULT);
    char buf[16];
    // The filler shows which bytes a read leaves alone.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(d.read(buf, 6, false), 6u);
    EXPECT_EQ(buf[6], 'x'); // an exact fill gets no NUL
    // Four of the ten bytes asked for are left, so "6789" fills buf[0] to buf[3] and the NUL lands
    // in buf[4].
    EXPECT_EQ(d.read(buf, 10, false), 4u);
    EXPECT_EQ(std::string(buf, 5), std::string("6789\0", 5));
    EXPECT_TRUE(d.eof());
    EXPECT_EQ(d.read(buf, 10, false), 0u); // the extra read answers 0 and rewinds
    EXPECT_EQ(d.position(), 0);
    EXPECT_EQ(d.read(buf, 1, false), 1u);
    EXPECT_EQ(buf[0], '0');
    // One byte has been read, so 9 of the 10 remain and the skip is clipped to them. The next skip
    // starts at the end and, like a read there, answers 0 and rewinds.
    EXPECT_EQ(d.skip(100), 9u);
    EXPECT_EQ(d.skip(1), 0u);
    EXPECT_EQ(d.position(), 0);
}

TEST(ResAcDataTest, emptyPayloadIsAtEndAtOnce)
{
    ResAcData d = make("data:,");
    d.get(ResAc::GET_DEFAULT);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(d.eof());
    EXPECT_EQ(d.read(buf, sizeof buf, false), 0u);
    EXPECT_EQ(d.position(), 0);
}

TEST(ResAcDataTest, seekIsClamped)
{
    ResAcData d = make("data:,0123456789");
    struct {
        int64_t start;
        int64_t offset;
        // Held as an int so that the table can also pass 7, a value given by none of the named
        // origins used here; it leads to position 0 whatever the offset.
        int origin;
        int64_t expected;
    } cases[] = {
        {0, -5, Resource::FROM_END, 5},
        {0, 5, Resource::FROM_END, 10},
        {0, -3, Resource::FROM_START, 0},
        {8, 4, Resource::FROM_CURRENT, 10},
        {8, -2, Resource::FROM_CURRENT, 6},
        {5, 3, 7, 0},
        {5, INT64_MAX, Resource::FROM_CURRENT, 10},
        {5, INT64_MIN, Resource::FROM_END, 0},
    };
    for (const auto& c : cases) {
        // Each row starts from its own position. Targets are held within 0 and 10: 8 + 4 gives 10,
        // and 5 + INT64_MAX gives 10 too, although the plain sum would overflow.
        d.seek(c.start, Resource::FROM_START);
        EXPECT_EQ(d.seek(c.offset, static_cast<Resource::Seek>(c.origin)), c.expected)
            << c.start << " " << c.offset << " " << c.origin;
    }
}

TEST(ResAcDataTest, otherUrisAreRefused)
{
    try {
        // The constructor itself throws, so no accessor for another scheme ever exists; reaching
        // FAIL means that it accepted the URI.
        ResAcData d(nullptr, URI::fromString("http://h/x"), URI(), -1);
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_NOT_VALID);
        EXPECT_STREQ(e.what(), "String not valid : Not a data uri");
    }
}

TEST(ResAcDataTest, getLogsOneEntryWithTheMediaTypeAndATextualPayload)
{
    NetworkLogCapture log;
    const URI initiator = URI::fromString("http://doc.example/index.svg");
    struct {
        const char* uri;
        const char* headers;
        const char* type;
        const char* body; // empty: no "responseBody"
        int length;
    } cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", "Content-Type: image/png\r\nContent-Length: 8\r\n", "image/png", "", 8},
        {"data:text/plain;charset=utf-8,Hello%2C%20World",
         "Content-Type: text/plain;charset=utf-8\r\nContent-Length: 12\r\n", "text/plain", "Hello, World", 12},
        {"data:,Hi", "Content-Type: text/plain;charset=US-ASCII\r\nContent-Length: 2\r\n", "text/plain", "Hi", 2},
    };
    for (const auto& c : cases) {
        ResAcData d(log.factory(), URI::fromString(c.uri), initiator, 4);
        EXPECT_TRUE(d.get(ResAc::GET_DEFAULT));
    }
    // Without a factory nothing is logged.
    ResAcData orphan = make("data:,Hi");
    EXPECT_TRUE(orphan.get(ResAc::GET_DEFAULT));

    // Taken after the last get, so it is an upper bound for each logged time. The clock counts
    // nanoseconds and the log milliseconds, hence the division.
    int64_t now = svg::UTCClockValue::now().count() / 1000000;
    const JSON* entries = log.entries();
    ASSERT_NE(entries, nullptr);
    // The exact count also proves that the accessor without a factory added no entry, and it keeps
    // at(i) within range below.
    ASSERT_EQ(entries->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const JSON& e = *entries->at(i);
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(NetworkLogCapture::keys(e),
                  *c.body ? "contentLength,initiator,method,proto,responseBody,responseHeaders,responseType,"
                            "status,time,uri"
                          : "contentLength,initiator,method,proto,responseHeaders,responseType,status,time,uri");
        EXPECT_EQ(NetworkLogCapture::text(e, "method"), "GET");
        EXPECT_EQ(NetworkLogCapture::text(e, "proto"), "DATA");
        EXPECT_EQ(NetworkLogCapture::text(e, "uri"), URI::fromString(c.uri).toString());
        EXPECT_EQ(NetworkLogCapture::number(e, "status"), 200);
        EXPECT_EQ(NetworkLogCapture::number(e, "contentLength"), c.length);
        // A URI without a media type is logged with the default text/plain;charset=US-ASCII, while
        // a charset given in the URI is kept as written.
        EXPECT_EQ(NetworkLogCapture::text(e, "responseHeaders"), c.headers);
        EXPECT_EQ(NetworkLogCapture::text(e, "responseType"), c.type);
        EXPECT_EQ(NetworkLogCapture::text(e, "responseBody"), c.body);
        EXPECT_EQ(NetworkLogCapture::text(*e.get("initiator"), "uri"), initiator.toString());
        EXPECT_EQ(NetworkLogCapture::number(*e.get("initiator"), "lineNo"), 4);
        EXPECT_GT(NetworkLogCapture::number(e, "time"), static_cast<double>(now - 60000));
        EXPECT_LE(NetworkLogCapture::number(e, "time"), static_cast<double>(now));
    }
}

TEST(ResAcDataTest, aFactoryWithoutTheLogWritesNothing)
{
    // Here a factory exists but its log is off: reading works as usual, and not even the log file
    // is created.
    NetworkLogCapture log(false);
    ResAcData d(log.factory(), URI::fromString("data:,Hi"), URI(), -1);
    EXPECT_TRUE(d.get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(d), "Hi");
    EXPECT_EQ(log.entries(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
}
