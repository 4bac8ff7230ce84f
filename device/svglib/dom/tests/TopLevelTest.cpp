#include "device/svglib/dom/TopLevel.h"

#include "RuntimeTestSupport.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/webstorage/tests/WebStoreTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using rttest::Runtime;
using Strings = std::vector<std::string>;
using us = std::chrono::microseconds;

constexpr const char* kSVG = "<svg xmlns='http://www.w3.org/2000/svg'/>";

TEST(TopLevelTest, aSecondSVGOpenReusesTheContainerAndASMILOpenReplacesIt)
{
    Runtime rt;
    ASSERT_TRUE(rt.open(kSVG));
    svg::Container* first = rt.root.topContainer();
    rt.root.close();
    ASSERT_TRUE(rt.open(kSVG));
    EXPECT_EQ(rt.root.topContainer(), first);
    ASSERT_TRUE(rt.open("<smil/>", "file:///data/show.smil", "application/smil+xml"));
    EXPECT_EQ(rt.root.topContainer()->type(), svg::Container::TYPE_SMIL);
    // Only the two SMIL types make a SMIL player (content types hold their type in lower case).
    ASSERT_TRUE(rt.open(kSVG, "file:///data/doc.svg", "application/smil2"));
    EXPECT_EQ(rt.root.topContainer()->type(), svg::Container::TYPE_DOCUMENT);
}

TEST(TopLevelTest, withoutADocumentMakerOpenFailsAndClosesTheResource)
{
    // The engine installs its document maker at start-up: take it away for this case.
    auto saved = svg::TopLevel::ms_pfnMakeContainer;
    svg::TopLevel::ms_pfnMakeContainer = nullptr;
    {
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        auto res = std::make_shared<domtest::StringResAc>(kSVG);
        EXPECT_FALSE(root.open(res, ContentType("image/svg+xml")));
        EXPECT_EQ(res->closes, 1);
        EXPECT_EQ(root.topContainer(), nullptr);
    }
    svg::TopLevel::ms_pfnMakeContainer = saved;
}

// Records what the store links are told.
struct StoreLinks {
    static StoreLinks*& current()
    {
        static StoreLinks* s = nullptr;
        return s;
    }
    StoreLinks()
    {
        current() = this;
        m_pfnSavedServerSetStore = svg::TopLevel::ms_pfnServerSetStore;
        m_pfnSavedWebStorage = svg::TopLevel::ms_pfnWebStorageServerSetWebStore;
        svg::TopLevel::ms_pfnServerSetStore = [](SharedVar::Server*, SharedVar::Store* s) {
            current()->server.push_back(s != nullptr);
        };
        svg::TopLevel::ms_pfnWebStorageServerSetWebStore = [](svg::WebStorageServer*, svg::WebStore* s) {
            current()->webStorage.push_back(s);
        };
    }
    ~StoreLinks()
    {
        svg::TopLevel::ms_pfnServerSetStore = m_pfnSavedServerSetStore;
        svg::TopLevel::ms_pfnWebStorageServerSetWebStore = m_pfnSavedWebStorage;
        current() = nullptr;
    }
    std::vector<bool> server;
    std::vector<svg::WebStore*> webStorage;
    void (*m_pfnSavedServerSetStore)(SharedVar::Server*, SharedVar::Store*) = nullptr;
    void (*m_pfnSavedWebStorage)(svg::WebStorageServer*, svg::WebStore*) = nullptr;
};

class TopLevelStoreTest : public ::testing::Test {
protected:
    // A real server: the opened document's shared-variable client subscribes to it.
    void SetUp() override { rt.root.setSharedVariables(&server, reinterpret_cast<svg::WebStorageServer*>(0x20)); }
    SharedVar::Server server;
    StoreLinks links;
    wstest::ScratchInitialDir dir; // the local store's file; outlives the runtime
    Runtime rt;
};

TEST_F(TopLevelStoreTest, storeOperationsAnswerFalseBeforeTheFirstOpenAndAfterClose)
{
    std::string v;
    us d{0};
    EXPECT_FALSE(rt.root.setItem("k", "v", us(1)));
    EXPECT_FALSE(rt.root.getItem("k", v, d));
    EXPECT_FALSE(rt.root.compareAndSetItem("k", "", "v", us(1), v, d));
    ASSERT_TRUE(rt.open(kSVG, "http://example.com/a.svg"));
    EXPECT_EQ(links.server, (std::vector<bool>{true}));
    ASSERT_EQ(links.webStorage.size(), 1u);
    EXPECT_NE(links.webStorage[0], nullptr);
    EXPECT_TRUE(rt.root.setItem("k", "v", us(5)));
    EXPECT_TRUE(rt.root.getItem("k", v, d));
    EXPECT_EQ(v, "v");
    EXPECT_EQ(d, us(5));
    rt.root.close();
    EXPECT_EQ(links.server.back(), false);
    EXPECT_EQ(links.webStorage.back(), nullptr);
    EXPECT_FALSE(rt.root.getItem("k", v, d));
}

TEST_F(TopLevelStoreTest, aFailedOpenLinksNoStore)
{
    svg::TopLevel::ms_pfnMakeContainer = [](svg::TopLevel* root, svg::Container::Type) -> svg::Container* {
        struct Refusing : rttest::TestContainer {
            using TestContainer::TestContainer;
            bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
        };
        return new Refusing(root);
    };
    EXPECT_FALSE(rt.open(kSVG, "http://example.com/a.svg"));
    EXPECT_TRUE(links.server.empty());
    EXPECT_TRUE(links.webStorage.empty());
}

struct CasCase {
    const char* name;
    bool present;        // "k" holds "old" (duration 7) before the call
    const char* expected;
    bool result;
    const char* after;   // value of "k" afterwards, "-" for absent
    const char* current; // out value
    int64_t currentDuration;
};

class CompareAndSetTest : public TopLevelStoreTest, public ::testing::WithParamInterface<CasCase> {};

TEST_P(CompareAndSetTest, writesOnlyOverTheExpectedValue)
{
    const CasCase& c = GetParam();
    ASSERT_TRUE(rt.open(kSVG, "http://example.com/a.svg"));
    if (c.present) {
        ASSERT_TRUE(rt.root.setItem("k", "old", us(7)));
    }
    std::string current = "junk";
    us currentDuration{99};
    EXPECT_EQ(rt.root.compareAndSetItem("k", c.expected, "new", us(3), current, currentDuration), c.result);
    EXPECT_EQ(current, c.current);
    EXPECT_EQ(currentDuration.count(), c.currentDuration);
    std::string v;
    us d{0};
    bool has = rt.root.getItem("k", v, d);
    EXPECT_EQ(has ? v : std::string("-"), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareAndSetTest,
                         ::testing::Values(CasCase{"absentEmptyCreates", false, "", true, "new", "", -1},
                                           CasCase{"absentNonEmptyFails", false, "old", false, "-", "", -1},
                                           CasCase{"equalWrites", true, "old", true, "new", "", -1},
                                           CasCase{"staleFails", true, "older", false, "old", "old", 7},
                                           CasCase{"presentEmptyFails", true, "", false, "old", "old", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TopLevelTest, systemLanguagesSplitOnCommasAndBlanksAndAcceptSubtagsOfAConfiguredLanguage)
{
    Runtime rt;
    EXPECT_EQ(rt.root.systemLanguages(), (std::set<std::string>{"en"}));
    rt.root.setSystemLanguages("  fr , de-CH,,\ten\r\n");
    EXPECT_EQ(rt.root.systemLanguages(), (std::set<std::string>{"fr", "de-CH", "en"}));
    EXPECT_FALSE(rt.root.checkSystemLanguage("de"));
    EXPECT_TRUE(rt.root.checkSystemLanguage("de-CH"));
    EXPECT_TRUE(rt.root.checkSystemLanguage("fr-BE"));
    EXPECT_FALSE(rt.root.checkSystemLanguage("-fr"));
    EXPECT_FALSE(rt.root.checkSystemLanguage("FR"));
}

TEST(TopLevelTest, theSameScreenIdNeitherLogsNorNotifiesTheDocument)
{
    Runtime rt;
    ASSERT_TRUE(rt.open(kSVG));
    LogCapture log("qov.svglib.multiscreen");
    rt.root.setScreenId("left");
    rt.root.setScreenId("left");
    EXPECT_EQ(rt.doc()->conditionalChanges, 1);
    EXPECT_EQ(log.lines(), (Strings{"INFO Setting Screen ID to 'left'"}));
}

TEST(TopLevelTest, theScriptRuntimeThatCannotStartIsReportedOnceAndDocumentsPlayWithoutScripts)
{
    Runtime rt;
    LogCapture log("qov.svglib.jscript");
    EXPECT_EQ(rt.root.fullJSContext(), nullptr);
    EXPECT_EQ(rt.root.fullJSContext(), nullptr);
    EXPECT_EQ(log.lines(), (Strings{"ERROR Could not start the JavaScript runtime."}));
    EXPECT_TRUE(rt.open(kSVG));
}

TEST(TopLevelTest, theRenderLogMirrorsTypedLinesAndKeepsEntriesOnlyWhileEnabled)
{
    Runtime rt;
    LogCapture log("qov.content");
    URI uri = URI::fromString("http://user:pw@example.com/doc.svg");
    svg::ClockValue t(svg::ticks{0});
    rt.root.log(5, t, uri, "script failed");
    EXPECT_TRUE(rt.root.takeRenderLog().empty());
    rt.root.setLogEnabled(true);
    rt.root.log(3, t, uri, "info text");
    rt.root.log(12, t, uri, "page debug");
    rt.root.log(0, t, uri, "zero");
    std::vector<svg::RenderLogEntry> entries = rt.root.takeRenderLog();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].type, 3);
    EXPECT_EQ(entries[1].text, "page debug");
    EXPECT_TRUE(rt.root.takeRenderLog().empty());
    std::string shown = uri.toUserString(false);
    EXPECT_EQ(shown.find("pw"), std::string::npos);
    EXPECT_EQ(log.lines(), (Strings{"WARN 5\t" + shown + "\tscript failed", "DEBUG 12\t" + shown + "\tpage debug",
                                    "WARN 0\t" + shown + "\tzero"}));
}

TEST(TopLevelTest, reportsAreRoutedByKind)
{
    Runtime rt;
    ASSERT_TRUE(rt.open(kSVG));
    rttest::TestContainer other(&rt.root);
    rt.root.subscribeToHIDEvents(rt.doc());
    rt.root.subscribeToCOMEvents(rt.doc());
    rt.root.subscribeToCOMEvents(&other);
    auto dev = std::make_shared<svg::HIDDevice>(svg::HIDDevice{1});
    svg::UTCClockValue t(5);
    using K = svg::OrderedReport;
    for (K::Kind kind : {K::HID_PLUGGED, K::HID_REMOVED, K::HID_INPUT, K::HID_OUTPUT, K::HID_FEATURE,
                         K::HID_GET_FEATURE})
        rt.root.postReport(t, std::make_shared<svg::HIDReport>(kind, t, dev));
    rt.root.postReport(t, std::make_shared<svg::COMReport>(K::COM_RECEIVED, t, 1, "x"));
    rt.root.postReport(t, std::make_shared<svg::COMReport>(K::COM_SENT, t, 1, "x"));
    rt.root.postReport(t, std::make_shared<svg::UpdateReport>(t, "a", "b"));
    rt.root.postReport(t, svg::EventTrigger::focusIn(t));
    // HID 1, 2, 3, 5, the received bytes and the input report; sequence numbers are equal, so the
    // HID reports of one instant collapse onto one item per class.
    EXPECT_EQ(rt.doc()->wallClockTimeline().size(), 3u);
    EXPECT_EQ(other.wallClockTimeline().size(), 1u);
    rt.root.unsubscribeToHIDEvents(rt.doc());
    rt.root.unsubscribeToCOMEvents(rt.doc());
    rt.root.unsubscribeToCOMEvents(&other);
}

TEST(TopLevelTest, anInputReportWithoutADocumentGoesNowhere)
{
    Runtime rt;
    rt.root.postReport(svg::UTCClockValue(1), svg::EventTrigger::focusIn(svg::UTCClockValue(1)));
    EXPECT_EQ(rt.root.topContainer(), nullptr);
}

TEST(TopLevelTest, storageTriggersReachEveryOtherSubscriberOfTheOrigin)
{
    static std::vector<svg::Container*> reached;
    reached.clear();
    Runtime rt;
    rttest::TestContainer a(&rt.root), b(&rt.root), c(&rt.root);
    auto* const saved = svg::Container::ms_pfnMakeStorageTrigger;
    svg::Container::ms_pfnMakeStorageTrigger = [](svg::Container* c,
                                                  const std::shared_ptr<svg::StorageTriggerInfo>&) -> svg::Timed* {
        reached.push_back(c);
        return nullptr;
    };
    URI::Origin origin("http", "example.com", 80);
    rt.root.dispatchStorageTrigger(svg::UTCClockValue(1), origin, nullptr, &a); // nobody yet
    EXPECT_TRUE(reached.empty());
    rt.root.subscribeToStorageEvents(origin, &a);
    rt.root.subscribeToStorageEvents(origin, &b);
    rt.root.subscribeToStorageEvents(URI::Origin("http", "other.org", 80), &c);
    rt.root.dispatchStorageTrigger(svg::UTCClockValue(1), origin, nullptr, &a);
    EXPECT_EQ(reached, (std::vector<svg::Container*>{&b}));
    reached.clear();
    rt.root.dispatchStorageTrigger(svg::UTCClockValue(1), origin, nullptr, nullptr);
    EXPECT_EQ(reached.size(), 2u);
    svg::Container::ms_pfnMakeStorageTrigger = saved;
    rt.root.unsubscribeToStorageEvents(origin, &a);
    EXPECT_FALSE(rt.root.storageSubscribed(origin, &a));
    rt.root.unsubscribeToStorageEvents(origin, &b);
    rt.root.unsubscribeToStorageEvents(URI::Origin("http", "other.org", 80), &c);
}

TEST(TopLevelTest, auxCommandsAreLoggedInTheirTextFormAndDrainedInOrder)
{
    Runtime rt;
    ASSERT_TRUE(rt.open(kSVG));
    rt.root.setLogEnabled(true);
    svg::ClockValue t(svg::ticks{42});
    rt.doc()->addAuxCommand(t, "screen", "power", {"on", "now"});
    rt.doc()->addAuxCommand(t, "", "power", {});
    rt.doc()->addAuxCommand(t, "", "volume", {"3"});
    std::vector<svg::RenderLogEntry> entries = rt.root.takeRenderLog();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].type, 1);
    EXPECT_EQ(entries[0].text, "screen:power( on, now )");
    EXPECT_EQ(entries[1].text, "power()");
    EXPECT_EQ(entries[2].text, "volume( 3 )");
    Strings drained;
    rt.root.drainAuxCommands([&](const svg::TopLevel::AuxCommandRecord& r) { drained.push_back(r.command); });
    EXPECT_EQ(drained, (Strings{"power", "power", "volume"}));
    drained.clear();
    rt.root.drainAuxCommands([&](const svg::TopLevel::AuxCommandRecord& r) { drained.push_back(r.command); });
    EXPECT_TRUE(drained.empty());
}

} // namespace

namespace {

// A client of the shared-variable server that keeps the values it was pushed.
struct ValueLog : SharedVar::Client {
    using Client::Client;
    ~ValueLog() override { unsubscribeAll(); }
    bool push(SharedVar::UpdateType type, int64_t ts, const SharedVar::URI& uri, const std::string& value) override
    {
        got.push_back(uri.name + "=" + value + "@" + std::to_string(ts));
        return Client::push(type, ts, uri, value);
    }
    Strings got;
};

} // namespace

TEST(TopLevelServerStoreTest, theDocumentsLocalStoreKeepsTheSharedVariables)
{
    wstest::ScratchInitialDir dir;
    SharedVar::Server server;
    Runtime rt;
    rt.root.setSharedVariables(&server, nullptr);
    const SharedVar::URI k = SharedVar::URI::local("k");
    {
        ValueLog early(&server);
        early.subscribe(k);
        server.update(nullptr, nullptr, SharedVar::Value, 100, k, "before open", false);
        // The open hands the store to the server, which writes its newer record into it.
        ASSERT_TRUE(rt.open(kSVG, "http://example.com/a.svg"));
        std::string v;
        us d{0};
        ASSERT_TRUE(rt.root.getItem("k", v, d));
        EXPECT_EQ(v, "before open");
        EXPECT_EQ(d, us(100));
        server.update(nullptr, nullptr, SharedVar::Value, 200, k, "while open", false);
        ASSERT_TRUE(rt.root.getItem("k", v, d));
        EXPECT_EQ(v, "while open");
        // An event on a local name is written to the store under its name, over the stored value;
        // the record and its subscribers keep the value.
        server.update(nullptr, nullptr, SharedVar::Event, 300, k, "an event", false);
        ASSERT_TRUE(rt.root.getItem("k", v, d));
        EXPECT_EQ(v, "an event");
        EXPECT_EQ(d, us(300));
        int64_t ts = 0;
        ASSERT_TRUE(server.getCurrent("k", v, ts));
        EXPECT_EQ(v, "while open");
        // A compare-and-set goes through the store: it compares with what the store holds.
        early.compareUpdate(k, "while open", "refused", 400);
        early.compareUpdate(k, "an event", "swapped", 500);
        ASSERT_TRUE(rt.root.getItem("k", v, d));
        EXPECT_EQ(v, "swapped");
        EXPECT_EQ(early.got, (Strings{"k=before open@100", "k=while open@200", "k=an event@300", "k=swapped@500"}));
    }
    // With no subscriber left the record is gone; a new one is seeded from the store.
    ValueLog late(&server);
    late.subscribe(k);
    EXPECT_EQ(late.got, (Strings{"k=swapped@500"}));
    rt.root.close();
    std::string v;
    int64_t ts = 0;
    late.unsubscribe(k);
    EXPECT_FALSE(server.getCurrent("k", v, ts)); // the store went with the close
}
