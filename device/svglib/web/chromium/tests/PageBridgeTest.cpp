// The player's side of the page bridge without a browser: which contexts may call, what each
// message does to the document, and the serial bytes of a page's text.
#include "device/resac/tests/LoopbackServers.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/tests/FakeWebEngine.h"
#include "device/svglib/web/chromium/internal/PageBridge.h"
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace svg::chromium {
namespace {

// Covers the bridge in two stages. Two functions without state come first: the one that decides
// whether a calling context is allowed, and the one that turns text into serial bytes. Then
// handleBridgeMessage runs against a real document, and its effects are read back from the
// document's report and command queues, its serial readers and its shared variables. Its result
// only says whether the message was one of the bridge's, not whether it did something, so the
// tests check the effects separately.
TEST(PageBridgeTest, onlyTheMainWorldOfTheMainFrameAtTheGrantedOriginMayCall)
{
    const URI::Origin granted("http", "127.0.0.1", 8080);
    struct Case {
        const char* origin;
        bool defaultWorld;
        const char* frame;
        bool grantHeld;
        bool allowed;
    };
    // Only the first row meets every condition: the same scheme, host and port, the default world,
    // the main frame's own id, and a grant that is held.
    const Case cases[] = {
        {"http://127.0.0.1:8080", true, "MAIN", true, true},
        {"http://127.0.0.1:8080", true, "CHILD", true, false},  // a same-origin iframe
        {"http://127.0.0.1:9090", true, "CHILD", true, false},  // a third-party iframe
        {"http://127.0.0.1:9090", true, "MAIN", true, false},   // the main frame moved away
        {"https://127.0.0.1:8080", true, "MAIN", true, false},  // another scheme
        {"http://127.0.0.1:8080", false, "MAIN", true, false},  // an isolated world
        {"http://127.0.0.1:8080", true, "MAIN", false, false},  // no grant (API off, withdrawn)
        {"null", true, "MAIN", true, false},                    // an opaque origin
        {"", true, "MAIN", true, false},
        {"http://127.0.0.1:8080", true, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.frame);
        // A missing grant is passed as a default-made origin, which must not match the caller even
        // when everything else does.
        EXPECT_EQ(bridgeCallAllowed(parseContextOrigin(c.origin), c.defaultWorld, c.frame, "MAIN",
                                    c.grantHeld ? granted : URI::Origin()),
                  c.allowed);
    }
}

TEST(PageBridgeTest, aPagesTextBecomesOneByteForEachUTF16Unit)
{
    struct Case {
        const char* text;
        // A std::string and not a C string, because the expected bytes may contain a zero.
        std::string bytes;
    };
    // The literals are split because a hex escape takes every hex digit after it: "\xBFA" would be
    // read as one escape. The emoji's expected bytes carry their length, 2, as the string would
    // otherwise end at the zero.
    const Case cases[] = {
        {"\xC3\xBF" "A", std::string("\xFF" "A")},                 // U+00FF U+0041
        {"\xC4\x80", std::string(1, '\0')},                       // U+0100: its low byte
        {"\xE2\x82\xAC", std::string("\xAC")},                    // U+20AC
        {"\xF0\x9F\x98\x80", std::string("\x3D\x00", 2)},         // U+1F600: D83D DE00
        {"", ""},
        {"\xFF" "B", std::string("\xFF" "B")},                    // not UTF-8: the byte itself
        {"\xE2\x82", std::string("\xE2\x82")},                    // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bytesOfUnits(c.text), c.bytes);
    }
}

// A serial reader that records what it is given.
class ReaderView : public webtest::FakeWebView {
public:
    // Port and bytes go into one string, so a single comparison checks both.
    void onReadCOM(int32_t port, const std::string& bytes) override { got.push_back(std::to_string(port) + ":" + bytes); }
    std::vector<std::string> got;
};

// Opens a small document from a temporary file and gives it a shared-variable server. The document
// keeps using the server and the views handed to it, so it has to go before them; TearDown sees to
// that.
class PageBridgeDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = qovtest::makeTempDir("page-bridge");
        const std::string path = m_strDir + "/doc.svg";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the driver opens it.
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        m_pDriver = std::make_unique<testing::DocumentFrameDriver>(16, 16);
        // When this fails, the test body is not run, so the tests may use the document without
        // checking it.
        ASSERT_TRUE(m_pDriver->open(path));
        m_pDriver->root().setSharedVariables(&m_oServer, nullptr);
    }
    void TearDown() override
    {
        // The document goes first, while its file, the server and the view still exist.
        m_pDriver.reset();
        qovtest::removeTree(m_strDir);
    }
    Container* doc() { return m_pDriver->document(); }
    bool call(const std::string& payload) { return handleBridgeMessage(doc(), &m_oView, m_oState, payload); }
    // Another view, but the same m_oState as call, so this acts as a second view on one bridge
    // state.
    bool callAs(ReaderView& v, const std::string& payload) { return handleBridgeMessage(doc(), &v, m_oState, payload); }
    // The values the document's client received since the last call, as "name=value".
    std::vector<std::string> received()
    {
        std::vector<std::string> out;
        // May be null, in which case the result is simply empty.
        SharedVar::Client* c = doc()->sharedVarClient();
        SharedVar::UpdateType type;
        int64_t ts;
        SharedVar::URI uri;
        std::string expected, value;
        // Reads until nothing is left, so what one call returns does not show up in the next. The
        // expected value of an update is read but not reported.
        while (c && c->read(type, ts, uri, expected, value))
            out.push_back(uri.name + "=" + value);
        return out;
    }
    SharedVar::Server m_oServer;
    std::vector<std::shared_ptr<OrderedReport>> outgoing()
    {
        std::vector<std::shared_ptr<OrderedReport>> out;
        doc()->topLevel()->drainOutgoingReports([&](std::shared_ptr<OrderedReport> r) { out.push_back(r); });
        return out;
    }
    std::string m_strDir;
    std::unique_ptr<testing::DocumentFrameDriver> m_pDriver;
    ReaderView m_oView;
    BridgeState m_oState;
};

TEST_F(PageBridgeDocumentTest, writeCOMPortQueuesASerialReportOfTheBytes)
{
    // The raw string leaves the escape to the JSON parser. U+00FF then takes two bytes in UTF-8
    // but must reach the port as the single byte FF.
    EXPECT_TRUE(call(R"({"name":"writeCOMPort","args":[2,"\u00ffA"]})"));
    auto reports = outgoing();
    ASSERT_EQ(reports.size(), 1u);
    // Has to stop the test on a mismatch: the static cast below does not check the type.
    ASSERT_EQ(reports[0]->kind(), OrderedReport::COM_SENT);
    auto com = std::static_pointer_cast<COMReport>(reports[0]);
    EXPECT_EQ(com->port, 2);
    EXPECT_EQ(com->data, std::string("\xFF" "A"));
}

TEST_F(PageBridgeDocumentTest, wrongArgumentsAreTakenAndDoNothing)
{
    // Known names with the wrong count or types: taken, no effect.
    for (const char* p : {R"({"name":"writeCOMPort","args":[2]})", R"({"name":"writeCOMPort","args":["2","A"]})",
                          R"({"name":"writeCOMPort","args":[2.5,"A"]})", R"({"name":"writeCOMPort","args":[2,"A",1]})",
                          R"({"name":"readCOM","args":[1]})", R"({"name":"set","args":["x",1]})",
                          R"({"name":"sendCOMPort","args":["t","c","x"]})", R"({"name":"testAndSet","args":["x","y"]})",
                          R"({"name":"writeCOMPort"})"}) {
        SCOPED_TRACE(p);
        // Taken even though nothing happens: the name is the bridge's, and only the arguments are
        // wrong. A port of 2.5 is refused, not rounded, and an extra argument is refused, not
        // ignored.
        EXPECT_TRUE(call(p));
    }
    EXPECT_TRUE(outgoing().empty());
    // The argument 1 is not a boolean and must not count as true.
    EXPECT_FALSE(m_oState.readingCOM);
    // Not the bridge's: not taken.
    for (const char* p : {R"({"name":"eval","args":[]})", R"(["writeCOMPort",2,"A"])", "not json", R"({"args":[]})"}) {
        SCOPED_TRACE(p);
        // An unknown name, an array instead of an object, text that is not JSON and a missing name
        // all give false.
        EXPECT_FALSE(call(p));
    }
}

TEST_F(PageBridgeDocumentTest, readCOMAddsTheViewOnceAndRemovesIt)
{
    const COMReport data(OrderedReport::COM_RECEIVED, UTCClockValue(), 1, "hi");
    EXPECT_TRUE(call(R"({"name":"readCOM","args":[true]})"));
    // Asking again must not add a second reader, or each delivery would arrive twice.
    EXPECT_TRUE(call(R"({"name":"readCOM","args":[true]})"));
    doc()->deliverSerialData(data);
    EXPECT_EQ(m_oView.got, std::vector<std::string>{"1:hi"}) << "added once";
    // One false undoes both calls above: reading is on or off, not counted.
    EXPECT_TRUE(call(R"({"name":"readCOM","args":[false]})"));
    doc()->deliverSerialData(data);
    EXPECT_EQ(m_oView.got.size(), 1u);
}

TEST_F(PageBridgeDocumentTest, sendCOMPortRecordsADeviceCommandWithItsStrings)
{
    EXPECT_TRUE(call(R"({"name":"sendCOMPort","args":["monitor","PowerOn",["a",1,"b",null]]})"));
    std::vector<TopLevel::AuxCommandRecord> got;
    doc()->topLevel()->drainAuxCommands([&](const TopLevel::AuxCommandRecord& r) { got.push_back(r); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "monitor");
    EXPECT_EQ(got[0].command, "PowerOn");
    // Entries that are not strings are left out, not converted, and the others keep their order.
    EXPECT_EQ(got[0].arguments, (std::vector<std::string>{"a", "b"}));
}

TEST_F(PageBridgeDocumentTest, pagesWatchSharedVariablesThroughTheDocumentsClient)
{
    // Both end their watch before the test does, so the document, which outlives them, keeps no
    // watch of a destroyed view.
    ReaderView other, late;
    const SharedVar::URI x = SharedVar::URI::local("x");
    EXPECT_TRUE(call(R"({"name":"subscribe","args":["x"]})"));
    EXPECT_TRUE(call(R"({"name":"subscribe","args":["x"]})"));
    EXPECT_EQ(doc()->webWatchesOf(x).size(), 1u) << "one watch per view and name";
    EXPECT_TRUE(callAs(other, R"({"name":"subscribe","args":["x"]})"));
    EXPECT_EQ(doc()->webWatchesOf(x).size(), 2u);
    ASSERT_TRUE(doc()->sharedVarClient());
    // The views share the document's one client, so the subscription is the document's and not a
    // view's.
    EXPECT_TRUE(doc()->sharedVarClient()->subscribes(x));
    EXPECT_TRUE(call(R"({"name":"set","args":["x","21"]})"));
    // Two views watch x, but the shared client receives the change once.
    EXPECT_EQ(received(), std::vector<std::string>{"x=21"});
    // A later watcher gets the current value again.
    EXPECT_TRUE(callAs(late, R"({"name":"subscribe","args":["x"]})"));
    EXPECT_EQ(received(), std::vector<std::string>{"x=21"});
    // testAndSet writes only over the expected value.
    EXPECT_TRUE(call(R"({"name":"testAndSet","args":["x","20","30"]})"));
    EXPECT_TRUE(call(R"({"name":"testAndSet","args":["x","21","22"]})"));
    EXPECT_EQ(received(), std::vector<std::string>{"x=22"});
    // Unsubscribing one view keeps the others' watches and the subscription.
    EXPECT_TRUE(call(R"({"name":"unsubscribe","args":["x"]})"));
    // Three watches less one.
    EXPECT_EQ(doc()->webWatchesOf(x).size(), 2u);
    EXPECT_TRUE(doc()->sharedVarClient()->subscribes(x));
    EXPECT_TRUE(callAs(other, R"({"name":"unsubscribe","args":["x"]})"));
    EXPECT_TRUE(callAs(late, R"({"name":"unsubscribe","args":["x"]})"));
    EXPECT_TRUE(doc()->webWatchesOf(x).empty());
    EXPECT_FALSE(doc()->sharedVarClient()->subscribes(x)) << "the last watch took the subscription with it";
}

TEST_F(PageBridgeDocumentTest, theLastWatchLeavesASubscriptionTheDocumentsScriptsHold)
{
    const SharedVar::URI y = SharedVar::URI::local("y");
    EXPECT_TRUE(call(R"({"name":"subscribe","args":["y"]})"));
    // The null is enough, since the entry's presence under this name is what holds the
    // subscription.
    doc()->sharedVariableObjects()[y] = nullptr; // a script variable object of the document
    EXPECT_TRUE(call(R"({"name":"unsubscribe","args":["y"]})"));
    // No watch is left, yet the subscription must stay, or the document's script would stop
    // getting changes of y.
    EXPECT_TRUE(doc()->sharedVarClient()->subscribes(y));
    // Taken out again so that the document is not torn down with a null object in its table.
    doc()->sharedVariableObjects().erase(y);
}

} // namespace
} // namespace svg::chromium
