// The GStreamer pipeline wrapper on real pipelines run by a main loop of the test's thread: state
// changes and the end of a videotestsrc stream, a time-out of 0, errors with and without debug
// text, application handlers, the pad-link texts, and an HTTP source with credentials against a
// loopback nginx whose password reaches no log line.
#include "device/svglib/media/GstHelpers.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/LoggerName.h"
#include "utils/tests/LogCapture.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A pipeline that records what reaches its handlers.
class RecordingPipeline : public GStreamerPipeline {
public:
    explicit RecordingPipeline(const std::string& name)
        : GStreamerPipeline(name, qovlog::getLogger("qov.test.gst"), true)
    {
    }
    void stateChanged(int32_t oldState, int32_t newState, int32_t pending) override
    {
        changes.emplace_back(oldState, newState);
        GStreamerPipeline::stateChanged(oldState, newState, pending);
        if (newState == GST_STATE_PLAYING && quitOnPlaying && loop)
            g_main_loop_quit(loop);
    }
    void endOfStream() override
    {
        ++ends;
        if (loop)
            g_main_loop_quit(loop);
    }
    void errorMsg(GstObject* source, const char* text, const char* debug) override
    {
        errors.push_back({text, debug});
        GStreamerPipeline::errorMsg(source, text, debug);
        if (loop)
            g_main_loop_quit(loop);
    }
    std::vector<std::pair<int32_t, int32_t>> changes;
    std::vector<std::pair<std::string, std::string>> errors;
    int ends = 0;
    bool quitOnPlaying = false;
    GMainLoop* loop = nullptr;
};

// A main context of this thread, the one the pipelines made in its life watch their bus on.
class Loop {
public:
    Loop() : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
        loop = g_main_loop_new(m_context, FALSE);
    }
    ~Loop()
    {
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    // Runs until a handler quits it, at most 20 s.
    void run()
    {
        GSource* guard = g_timeout_source_new(20000);
        g_source_set_callback(
            guard, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
            loop, nullptr);
        g_source_attach(guard, m_context);
        g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);
    }
    GMainLoop* loop;

private:
    GMainContext* m_context;
};

void add(GstElement* pipeline, std::vector<GstElement*> elements)
{
    for (GstElement* e : elements)
        ASSERT_TRUE(e && gst_bin_add(GST_BIN(pipeline), e));
    for (size_t i = 0; i + 1 < elements.size(); ++i)
        ASSERT_TRUE(gst_element_link(elements[i], elements[i + 1]));
}

class GstHelpersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qov_gst_init()); }
};

TEST_F(GstHelpersTest, aTestStreamGoesToPlayingAndReportsItsEnd)
{
    Loop l;
    RecordingPipeline p("test");
    p.loop = l.loop;
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(src, "num-buffers", 50, nullptr);
    add(p.pipeline(), {src, gst_element_factory_make("fakesink", nullptr)});
    p.setState(GST_STATE_PLAYING, 0);
    l.run();
    p.setState(GST_STATE_NULL, 0);
    EXPECT_EQ(p.ends, 1);
    // The pipeline's own changes only: none of its two children's.
    const std::vector<std::pair<int32_t, int32_t>> want{{GST_STATE_NULL, GST_STATE_READY},
                                                        {GST_STATE_READY, GST_STATE_PAUSED},
                                                        {GST_STATE_PAUSED, GST_STATE_PLAYING}};
    EXPECT_EQ(p.changes, want);
}

TEST_F(GstHelpersTest, aTimeOutOfZeroReturnsTheAsynchronousChangeAtOnce)
{
    Loop l;
    RecordingPipeline p("async");
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(src, "is-live", TRUE, nullptr);
    add(p.pipeline(), {src, sink});
    EXPECT_EQ(p.setState(GST_STATE_PAUSED, 0), GST_STATE_CHANGE_NO_PREROLL); // a live source
    p.setState(GST_STATE_NULL, 0);
    RecordingPipeline q("preroll");
    add(q.pipeline(), {gst_element_factory_make("videotestsrc", nullptr), gst_element_factory_make("fakesink", nullptr)});
    EXPECT_EQ(q.setState(GST_STATE_PAUSED, 0), GST_STATE_CHANGE_ASYNC);
    EXPECT_EQ(q.setState(GST_STATE_PLAYING, 5000), GST_STATE_CHANGE_SUCCESS);
    q.setState(GST_STATE_NULL, 0);
}

TEST_F(GstHelpersTest, errorsReachTheHandlerWithTheirDebugTextOrNone)
{
    Loop l;
    RecordingPipeline p("errors");
    p.loop = l.loop;
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    g_object_set(src, "location", "/nonexistent", nullptr);
    add(p.pipeline(), {src, gst_element_factory_make("fakesink", nullptr)});
    EXPECT_THROW(p.setState(GST_STATE_PLAYING, 0), std::runtime_error);
    l.run();
    ASSERT_FALSE(p.errors.empty());
    EXPECT_NE(p.errors[0].second, "none");
    EXPECT_NE(p.errors[0].second.find("/nonexistent"), std::string::npos) << p.errors[0].second;
    p.setState(GST_STATE_NULL, 0);
    // An error without debug information (on a new pipeline: a stopped one's bus drops messages).
    RecordingPipeline q("bare");
    q.loop = l.loop;
    GError* e = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "made up");
    gst_bus_post(q.bus(), gst_message_new_error(GST_OBJECT(q.pipeline()), e, nullptr));
    g_error_free(e);
    l.run();
    ASSERT_EQ(q.errors.size(), 1u);
    EXPECT_EQ(q.errors[0].first, "made up");
    EXPECT_EQ(q.errors[0].second, "none");
}

TEST_F(GstHelpersTest, applicationMessagesGoToTheHandlerOfTheirNameTheLastOneAdded)
{
    Loop l;
    RecordingPipeline p("app");
    std::vector<std::string> heard;
    p.addAppMsgHandler("tick", [&](GstMessage*) { heard.push_back("first"); });
    p.addAppMsgHandler("tick", [&](GstMessage*) {
        heard.push_back("second");
        g_main_loop_quit(l.loop);
    });
    p.addAppMsgHandler("other", [&](GstMessage*) { heard.push_back("other"); });
    auto post = [&](const char* name) {
        gst_bus_post(p.bus(), gst_message_new_application(GST_OBJECT(p.pipeline()), gst_structure_new_empty(name)));
    };
    post("nobody"); // no handler: ignored
    post("tick");
    l.run();
    EXPECT_EQ(heard, std::vector<std::string>{"second"});
    p.removeAppMsgHandler("tick");
    p.addAppMsgHandler("stop", [&](GstMessage*) { g_main_loop_quit(l.loop); });
    post("tick");
    post("stop");
    l.run();
    EXPECT_EQ(heard, std::vector<std::string>{"second"});
    p.unwatch();
    p.unwatch(); // again: nothing
}

TEST(GstPadLinkTest, codesGiveTheirTexts)
{
    const std::pair<int32_t, const char*> table[] = {{-1, "pads have no common grandparent"},
                                                     {-2, "pad was already linked"},
                                                     {-3, "pads have wrong direction"},
                                                     {-4, "pads do not have common format"},
                                                     {-5, "pads cannot cooperate in scheduling"},
                                                     {-6, "pad link refused"},
                                                     {0, "???"},
                                                     {-7, "???"}};
    for (const auto& [code, text] : table) {
        EXPECT_STREQ(padlink_error::get_text(code), text);
        const padlink_error e(code);
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.code(), code);
    }
}

TEST(GstUserInfoTest, credentialsOfEveryURIAreRemoved)
{
    const std::pair<const char*, const char*> table[] = {
        {"http://alice:wonderland@127.0.0.1:80/auth/secret.txt", "http://127.0.0.1:80/auth/secret.txt"},
        {"uri: 'https://bob@host/a' and rtsp://u:p@cam:554", "uri: 'https://host/a' and rtsp://cam:554"},
        {"http://host/path@with/at", "http://host/path@with/at"},
        {"http://a:b@c:d@host?q=1", "http://host?q=1"},
        {"no uri here", "no uri here"},
        {"http://", "http://"}};
    for (const auto& [in, out] : table)
        EXPECT_EQ(qovWithoutUserInfo(in), out) << in;
}

// The HTTP source with credentials in its URI: its own lines (debug on for it) and the wrapper's
// never show the password.
TEST_F(GstHelpersTest, anHTTPSourcesPasswordReachesNoLogLine)
{
    qovtest::Nginx server;
    std::string url = server.url("/auth/secret.txt");
    url.insert(url.find("://") + 3, "alice:wonderland@");
    LogCapture gstLog(svg::loggerName(svg::MEDIA_GSTREAMER));
    LogCapture pipelineLog("qov.test.gst");
    gst_debug_set_threshold_for_name("souphttpsrc", GST_LEVEL_DEBUG);
    {
        Loop l;
        RecordingPipeline p("http");
        p.loop = l.loop;
        GstElement* src = gst_element_factory_make("souphttpsrc", nullptr);
        ASSERT_TRUE(src);
        // As the decoding bins give it: through the URI handler.
        GError* error = nullptr;
        ASSERT_TRUE(gst_uri_handler_set_uri(GST_URI_HANDLER(src), url.c_str(), &error));
        add(p.pipeline(), {src, gst_element_factory_make("fakesink", nullptr)});
        p.setState(GST_STATE_PLAYING, 0);
        l.run();
        p.setState(GST_STATE_NULL, 0);
        EXPECT_EQ(p.ends, 1) << (p.errors.empty() ? "" : p.errors[0].second);
    }
    gst_debug_set_threshold_for_name("souphttpsrc", GST_LEVEL_WARNING);
    const std::string lines = gstLog.text() + pipelineLog.text();
    EXPECT_NE(lines.find("Opening uri: " + server.url("/auth/secret.txt")), std::string::npos) << lines;
    EXPECT_EQ(lines.find("wonderland"), std::string::npos) << lines;
}

// GStreamer's own reports reach the log at their level, except the failure of an operation the
// player cancelled (a connect interrupted because its source was given up): that is no fault,
// whatever level GStreamer gives it.
TEST_F(GstHelpersTest, aCancelledOperationIsNoErrorInTheLog)
{
    GCancellable* cancellable = g_cancellable_new();
    g_cancellable_cancel(cancellable);
    GError* error = nullptr;
    ASSERT_TRUE(g_cancellable_set_error_if_cancelled(cancellable, &error));
    const std::string cancelled = error->message; // GIO's own words
    g_error_free(error);
    g_object_unref(cancellable);
    GstDebugCategory* cat = _gst_debug_category_new("qovcanceltest", 0, "cancel test");
    struct Case {
        GstDebugLevel level;
        std::string text;
        const char* logged; // the level of the line
    } cases[] = {
        {GST_LEVEL_ERROR, "failed to connect: " + cancelled, "INFO"},
        {GST_LEVEL_WARNING, cancelled, "INFO"},
        {GST_LEVEL_ERROR, "failed to connect: Socket I/O timed out", "ERROR"},
        {GST_LEVEL_WARNING, "could not link", "WARN"},
    };
    for (const Case& c : cases) {
        LogCapture gstLog(svg::loggerName(svg::MEDIA_GSTREAMER));
        GST_CAT_LEVEL_LOG(cat, c.level, nullptr, "%s", c.text.c_str());
        const std::vector<std::string> lines = gstLog.lines();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].rfind(std::string(c.logged) + " ", 0), 0u) << lines[0];
    }
}

// A GStreamer thread still logging through the hook while the process exits (an RTSP server's
// streaming thread at the end of a run): the exit destroys log4cxx's levels meanwhile, which
// the hook must no longer reach (a use after free under the address sanitizer).
TEST_F(GstHelpersTest, aThreadLoggingThroughTheHookAtExitLeavesACleanExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GstDebugCategory* cat = _gst_debug_category_new("qovexittest", 0, "exit test");
            static std::atomic<int> s_logged{0};
            std::thread([cat] {
                for (;;) {
                    GST_CAT_WARNING(cat, "still streaming");
                    s_logged.fetch_add(1);
                }
            }).detach();
            while (s_logged.load() < 100)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
