// The prefetch element: attribute parsing, and one fetch per change of its reference, through a
// document accessor that records the accessors it makes.
#include "device/svglib/media/Prefetch.h"
#include "device/resac/ResAc.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using svg::Prefetch;

// What happened to one child accessor.
struct Record {
    std::string uri;
    // The types passed to get(), in order of the calls; a call that throws is recorded too.
    std::vector<int> gets;
    // The sizes passed to checkAvailable(), in order.
    std::vector<size_t> checks;
    int closes = 0;
};

// An accessor serving a text; its children are recorded, and a URI holding "unreachable"
// throws from get.
class RecordingResAc : public ResAc {
public:
    // The document's accessor gets the list to which its children's records are added. The
    // children get null there and a record of their own instead.
    RecordingResAc(std::string text, const URI& uri, std::vector<std::shared_ptr<Record>>* records)
        : ResAc(nullptr, TYPE_FILE, uri, URI(), -1), m_strText(std::move(text)), m_pRecords(records)
    {
        m_iLength = static_cast<int64_t>(m_strText.size());
        m_bLengthKnown = true;
    }
    // Gives at most what is left, so it returns 0 at the end. The subtraction can't wrap, because
    // m_nPos never goes beyond the text's size.
    size_t read(void* buffer, size_t count, bool) override
    {
        size_t n = std::min(count, m_strText.size() - m_nPos);
        std::copy_n(m_strText.data() + m_nPos, n, static_cast<char*>(buffer));
        m_nPos += n;
        return n;
    }
    // Goes back to the start, so the text can be read again after a close. The calls are counted
    // for children only, since the document's accessor has no record.
    void close() override
    {
        if (m_pRecord)
            ++m_pRecord->closes;
        m_nPos = 0;
        ResAc::close();
    }
    // The offset counts from the start whatever origin is passed, and is limited to the text's
    // end, which keeps the bound that read() needs.
    int64_t seek(int64_t offset, Seek) override
    {
        m_nPos = std::min(static_cast<size_t>(offset), m_strText.size());
        return static_cast<int64_t>(m_nPos);
    }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType type) override
    {
        if (m_pRecord) {
            // Recorded before the throw below, so that a failed attempt counts as well.
            m_pRecord->gets.push_back(type);
            if (m_pRecord->uri.find("unreachable") != std::string::npos)
                throw std::runtime_error("unreachable host");
        }
        return true;
    }
    bool checkAvailable(size_t size) override
    {
        if (m_pRecord)
            m_pRecord->checks.push_back(size);
        return true;
    }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return m_nPos == m_strText.size(); }
    // Called on the document's accessor for each resource it is asked for. The record is shared
    // between the child and the list, so a test can still read it once the child is gone. A child
    // has no list, so this must not be called on one.
    ResAcPtr newChildNonRel(const URI& uri, const URI&, int32_t, const ResourceOptions&) override
    {
        auto child = std::make_shared<RecordingResAc>("data", uri, nullptr);
        child->m_pRecord = std::make_shared<Record>();
        child->m_pRecord->uri = uri.toString();
        m_pRecords->push_back(child->m_pRecord);
        return child;
    }

private:
    std::string m_strText;
    size_t m_nPos = 0;
    std::vector<std::shared_ptr<Record>>* m_pRecords;
    std::shared_ptr<Record> m_pRecord;
};

const std::string kOpen = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "xmlns:qov='http://www.morvanel.com/ns/qov' width='10' height='10'>";

// Opens a document around the given body and keeps the records of what it fetches. Tests check
// `ok` before they look up elements or run frames.
struct Fixture {
    explicit Fixture(const std::string& body)
    {
        auto doc = std::make_shared<RecordingResAc>(kOpen + body + "</svg>",
                                                    URI::fromString("http://media.test/show/doc.svg"), &records);
        ok = driver.open(doc);
    }
    // Null if no document is open, if the id is unknown, or if the element is not a Prefetch.
    Prefetch* prefetch(const char* id)
    {
        return driver.document() ? dynamic_cast<Prefetch*>(driver.document()->getElementById(id)) : nullptr;
    }
    // Declared before the driver and so destroyed after it: the document's accessor keeps a plain
    // pointer to this list.
    std::vector<std::shared_ptr<Record>> records;
    svg::testing::DocumentFrameDriver driver{10, 10};
    bool ok = false;
};

TEST(PrefetchTest, attributesAreParsedAndConsumed)
{
    // The first element takes values that are refused or need converting, the second plain ones,
    // and the third a time with text after it.
    Fixture f("<prefetch id='a' mediaSize='100kB' mediaTime='2.5s' bandwidth='-3' qov:rangeRequests='no'/>"
              "<prefetch id='b' mediaSize='4096' mediaTime='0s' bandwidth='64000' qov:rangeRequests='off' "
              "href='clip.mp4'/><prefetch id='c' mediaTime='3s junk'/>");
    ASSERT_TRUE(f.ok);
    Prefetch* a = f.prefetch("a");
    Prefetch* b = f.prefetch("b");
    Prefetch* c = f.prefetch("c");
    ASSERT_TRUE(a && b && c);
    // A size with a unit is not parsed as a number of bytes and leaves 0.
    EXPECT_EQ(a->mediaSize, 0);
    EXPECT_TRUE(a->mediaTime.isResolved());
    // Times are kept in nanoseconds, so 2.5 s gives 2500000000.
    EXPECT_EQ(a->mediaTime.ticks.count(), 2500000000);
    // A negative bandwidth counts as none.
    EXPECT_EQ(a->bandwidth, 0);
    // Only "off", as in the second element, turns range requests off here; "no" leaves them on.
    EXPECT_TRUE(a->rangeRequests);
    EXPECT_EQ(b->mediaSize, 4096);
    // A time of zero is treated like one that can't be parsed, such as "3s junk" below: both end
    // up indefinite.
    EXPECT_EQ(b->mediaTime.kind, svg::ClockValue::Indefinite);
    EXPECT_EQ(b->bandwidth, 64000);
    EXPECT_FALSE(b->rangeRequests);
    EXPECT_EQ(b->href.m_oSpecified, "clip.mp4");
    EXPECT_EQ(c->mediaTime.kind, svg::ClockValue::Indefinite);
    // A clone copies the values and has fetched nothing.
    std::unique_ptr<svg::XMLElement> copy(b->duplicate(nullptr, nullptr));
    auto* clone = dynamic_cast<Prefetch*>(copy.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->mediaSize, 4096);
    EXPECT_EQ(clone->href.m_oSpecified, "clip.mp4");
    EXPECT_FALSE(clone->rangeRequests);
    // The resource is not copied along with the attributes, so a clone starts without an accessor.
    EXPECT_FALSE(clone->resource());
}

TEST(PrefetchTest, anUnchangedReferenceFetchesOnceOnTheFirstFrame)
{
    Fixture f("<prefetch id='p' xlink:href='clips/a.mp4' mediaSize='5000'/>");
    ASSERT_TRUE(f.ok);
    // Ten frames, from 0 to 360 ms, of which the first alone may fetch.
    for (int64_t ms = 0; ms < 400; ms += 40)
        f.driver.frame(ms);
    ASSERT_EQ(f.records.size(), 1u);
    const Record& r = *f.records[0];
    EXPECT_EQ(r.uri, "http://media.test/show/clips/a.mp4");
    EXPECT_EQ(r.gets, std::vector<int>{ResAc::GET_BACKGROUND});
    EXPECT_EQ(r.checks, std::vector<size_t>{5000});
    // The accessor is closed once after the fetch, yet the element goes on holding it, as the next
    // check shows.
    EXPECT_EQ(r.closes, 1);
    EXPECT_TRUE(f.prefetch("p")->resource());
}

// The size "100kB" is taken as 0, so there is no amount to wait for, but the resource is still
// fetched.
TEST(PrefetchTest, aSizeWithAUnitMakesNoAvailabilityCheck)
{
    Fixture f("<prefetch xlink:href='a.mp4' mediaSize='100kB'/>");
    ASSERT_TRUE(f.ok);
    f.driver.frame(0);
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_TRUE(f.records[0]->checks.empty());
    EXPECT_EQ(f.records[0]->gets.size(), 1u);
}

TEST(PrefetchTest, anAnimatedReferenceFetchesAgainAfterTheChangeAndReleasesTheFirst)
{
    Fixture f("<prefetch id='p' xlink:href='a.mp4'><set attributeName='xlink:href' to='b.mp4' begin='10s' "
              "fill='freeze'/></prefetch>");
    ASSERT_TRUE(f.ok);
    // Twenty frames, the last at 9.5 s, still before the animation begins at 10 s.
    for (int64_t ms = 0; ms < 10000; ms += 500)
        f.driver.frame(ms);
    ASSERT_EQ(f.records.size(), 1u);
    Prefetch* p = f.prefetch("p");
    // A weak pointer, so that the test doesn't itself keep alive the accessor whose release it
    // checks.
    std::weak_ptr<ResAc> first = p->resource();
    ASSERT_FALSE(first.expired());
    // The first frame after the change has to make the new fetch and let go of the old accessor.
    f.driver.frame(10020);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[1]->uri, "http://media.test/show/b.mp4");
    EXPECT_EQ(f.records[1]->gets.size(), 1u);
    EXPECT_TRUE(first.expired()) << "the first accessor is still held";
    // The value is frozen at b.mp4, so further frames see no change and must not fetch again.
    for (int64_t ms = 10500; ms < 12000; ms += 500)
        f.driver.frame(ms);
    EXPECT_EQ(f.records.size(), 2u);
}

TEST(PrefetchTest, anEmptyReferenceReleasesTheAccessorAndErrorsEndTheStepQuietly)
{
    // The first element loses its reference after 1 s; the second has a host for which get()
    // throws in the recording accessor.
    Fixture f("<prefetch id='p' xlink:href='a.mp4'><set attributeName='xlink:href' to='' begin='1s'/></prefetch>"
              "<prefetch id='q' xlink:href='http://unreachable.test/x.mp4'/>");
    ASSERT_TRUE(f.ok);
    // The exception from get() must not leave the frame, or the test would end here.
    f.driver.frame(0);
    Prefetch* p = f.prefetch("p");
    Prefetch* q = f.prefetch("q");
    ASSERT_TRUE(p && q);
    EXPECT_TRUE(p->resource());
    // The failing get keeps the accessor the resource layer made, and is not retried.
    EXPECT_TRUE(q->resource());
    f.driver.frame(1020);
    EXPECT_FALSE(p->resource());
    f.driver.frame(2000);
    // Counts the accessors made for the failing URI over the frames at 0, 1020 and 2000 ms; a
    // retry would have added a second.
    size_t unreachable = 0;
    for (const auto& r : f.records)
        unreachable += r->uri.find("unreachable") != std::string::npos;
    EXPECT_EQ(unreachable, 1u);
}

// Over the network: the server sees one request for the prefetched resource.
TEST(PrefetchNetworkTest, theServerIsAskedForTheResourceOnce)
{
    qovtest::DavApache server;
    server.put("/clip.mp4", std::string(20000, 'v'));
    const std::string dir = server.dir();
    // The stream is a temporary, closed at the end of this statement, so the document is
    // completely written before it is opened below.
    std::ofstream(dir + "/doc.svg") << kOpen << "<prefetch xlink:href='" << server.url("/clip.mp4")
                                    << "' mediaSize='20000'/></svg>";
    svg::testing::DocumentFrameDriver d(10, 10);
    ASSERT_TRUE(d.open(dir + "/doc.svg"));
    for (int64_t ms = 0; ms < 200; ms += 40)
        d.frame(ms);
    const std::string log = server.accessLogWith("/clip.mp4");
    size_t n = 0;
    // Counts how often the path occurs in the log. Searching on from at + 1 steps past the hit
    // just found; otherwise the loop would find it again without end.
    for (size_t at = log.find("/clip.mp4"); at != std::string::npos; at = log.find("/clip.mp4", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << log;
}

} // namespace
