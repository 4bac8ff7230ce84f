#include "device/resac/calendar/ResAcCalendar.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const int64_t NS = 1000000000;
const int64_t T10 = 1709632800; // 2024-03-05T10:00:00Z

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

std::string vevent(const std::string& uid, const std::string& start, const std::string& end, const std::string& more)
{
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\n" + more + "END:VEVENT\r\n";
}

std::string calendarOf(const std::string& events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lobby screens//Accessor//EN\r\n" + events + "END:VCALENDAR\r\n";
}

class ResAcCalendarTest : public testing::Test {
protected:
    ResAcCalendarTest()
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
    }

    // Opens the calendar file as a document, which the factory wraps in the calendar accessor.
    std::shared_ptr<ResAcCalendar> open(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        ResourceOptions options;
        options.usage = ResourceOptions::USAGE_DOCUMENT;
        ResAcPtr acc = factory->newResAc(URI::fromFileName(dir.file(name)), URI(), -1, options);
        auto cal = std::dynamic_pointer_cast<ResAcCalendar>(acc);
        EXPECT_NE(nullptr, cal);
        return cal;
    }

    static std::string readAll(ResAc& r)
    {
        std::string out;
        char buf[300];
        for (size_t n; (n = r.read(buf, sizeof buf, false)) > 0;)
            out.append(buf, n);
        return out;
    }

    // The document served at `seconds` (0: now).
    static std::string serve(ResAcCalendar& cal, int64_t seconds)
    {
        cal.setResourceTime(svg::UTCClockValue(seconds * NS));
        EXPECT_TRUE(cal.get(ResAc::GET_DEFAULT));
        return readAll(cal);
    }

    // The document with the scratch folder's file URI replaced by @DIR@.
    std::string portable(const std::string& doc) const
    {
        return replaceAll(doc, URI::fromFileName(dir.path() + "/").toString(false), "@DIR@/");
    }

    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

struct GoldenCase {
    int64_t at;          // resource time, seconds
    const char* golden;  // under tests/data/ical
    int64_t periodStart;  // of the event served, seconds; 0: none
};

TEST_F(ResAcCalendarTest, servedDocumentsEqualTheirGoldenFilesAndAreWellFormed)
{
    const GoldenCase cases[] = {
        {T10 + 1800, "calendar-video.svg", T10},
        {T10 + 5400 + 600, "calendar-location.svg", T10 + 5400},   // Tuesday's lunch menu
        {T10 + 2 * 86400 + 5400, "calendar-default.svg", 0},       // Thursday's is excluded
    };
    std::ifstream in(std::string(QOV_TEST_DATA) + "/ical/lobby-video.ics", std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    for (const GoldenCase& c : cases) {
        auto cal = open("lobby.ics", fixture.str());
        ASSERT_TRUE(cal);
        EXPECT_EQ(ResAc::TYPE_CALENDAR, cal->type());
        cal->setDocSize(1920, 1080, "xMidYMid meet");
        const std::string doc = portable(serve(*cal, c.at));

        const std::string golden = std::string(QOV_TEST_DATA) + "/ical/" + c.golden;
        if (getenv("UPDATE_GOLDEN"))
            std::ofstream(golden, std::ios::binary) << doc;
        std::ifstream g(golden, std::ios::binary);
        std::stringstream expected;
        expected << g.rdbuf();
        EXPECT_EQ(expected.str(), doc) << c.golden;

        // The document is well-formed XML by libxml2's own checker.
        const std::string written = dir.write("served.svg", doc);
        EXPECT_EQ(0, system(("timeout 60 xmllint --noout " + written).c_str())) << c.golden;

        EXPECT_EQ("image/svg+xml", cal->getContentType().mimeType());
        EXPECT_EQ(dir.file("lobby.ics"), cal->baseURI().getPath().toString());
        EXPECT_EQ(c.periodStart * NS, cal->periodStart().count()) << c.golden;
        ASSERT_TRUE(cal->document());
        EXPECT_EQ(ResAc::TYPE_DATA, cal->document()->type());
        EXPECT_EQ(c.periodStart * NS, cal->document()->resourceTime().count());
    }
}

TEST_F(ResAcCalendarTest, mediaElementFollowsTheContentType)
{
    struct Case {
        const char* property;
        const char* element;
    };
    const Case cases[] = {
        {"URL:clip.mp4", "<video xlink:href='@DIR@/clip.mp4'"},
        {"URL:anim.gif", "<video xlink:href='@DIR@/anim.gif'"},
        {"URL:rtsp://camera.example/live", "<video xlink:href='rtsp://camera.example/live'"},
        {"URL:poster.png", "<image xlink:href='@DIR@/poster.png'"},
        {"URL:jingle.mp3", "<audio xlink:href='@DIR@/jingle.mp3'"},
        {"URL:page.html", "<animation xlink:href='@DIR@/page.html'"},
        {"LOCATION:slides.svg", "<animation xlink:href='@DIR@/slides.svg'"},
        {"URL:http://media.example/it's&more.mp4", "<video xlink:href='http://media.example/it&apos;s&amp;more.mp4'"},
        {"URL:\"quoted.mp4\"\r\nLOCATION:ignored.png", "<video xlink:href='@DIR@/quoted.mp4'"},
    };
    for (const Case& c : cases) {
        auto cal =
            open("media.ics",
                 calendarOf(vevent("e", "20240305T100000Z", "20240305T110000Z", std::string(c.property) + "\r\n")));
        ASSERT_TRUE(cal);
        const std::string doc = portable(serve(*cal, T10));
        EXPECT_NE(std::string::npos, doc.find(std::string(c.element) + " begin='wallclock(2024-03-05T10:00:00Z)'"))
            << c.property << "\n"
            << doc;
    }
}

TEST_F(ResAcCalendarTest, withoutAPlayableEventTheDefaultDocumentPlays)
{
    auto cal = open("gaps.ics",
                    calendarOf(vevent("nothing", "20240305T100000Z", "20240305T110000Z", "SUMMARY:No media named\r\n") +
                               vevent("later", "20240305T120000Z", "20240305T130000Z", "URL:late.mp4\r\n")));
    ASSERT_TRUE(cal);
    for (int64_t t : {T10 + 60, T10 - 3600, T10 + 3600 + 60}) {
        const std::string doc = portable(serve(*cal, t));
        EXPECT_NE(std::string::npos, doc.find("<animation xlink:href='@DIR@/calendar_default.svg' xml:id='media'"))
            << doc;
        EXPECT_EQ(std::string::npos, doc.find("begin="));
        EXPECT_EQ(0, cal->periodStart().count());
    }
}

TEST_F(ResAcCalendarTest, calendarThatDoesNotParseServesTheDefaultDocument)
{
    auto cal = open("broken.ics", "this is not a calendar\n");
    ASSERT_TRUE(cal);
    EXPECT_NE(std::string::npos, serve(*cal, T10).find("calendar_default.svg"));
}

TEST_F(ResAcCalendarTest, secondGetWithinTheEventReusesTheDocument)
{
    auto cal =
        open("reuse.ics", calendarOf(vevent("loop", "20240305T100000Z", "20240305T110000Z", "URL:video.mp4\r\n")));
    ASSERT_TRUE(cal);
    const std::string first = serve(*cal, T10 + 60);
    const ResAcPtr doc = cal->document();
    const std::string second = serve(*cal, T10 + 120);
    EXPECT_EQ(doc, cal->document());
    EXPECT_EQ(first, second);
}

TEST_F(ResAcCalendarTest, changeIsReportedWhenTheEventEndsOrTheCalendarChanges)
{
    auto cal = open("change.ics", calendarOf(vevent("a", "20240305T100000Z", "20240305T110000Z", "URL:a.mp4\r\n") +
                                             vevent("b", "20240305T110000Z", "20240305T120000Z", "URL:b.mp4\r\n")));
    ASSERT_TRUE(cal);
    serve(*cal, T10 + 60);
    // During the event, with the file unchanged, the generated document answers (never).
    EXPECT_FALSE(cal->hasChanged(ResAc::GET_DEFAULT, 0));
    cal->setResourceTime(svg::UTCClockValue((T10 + 3600) * NS));
    EXPECT_TRUE(cal->hasChanged(ResAc::GET_DEFAULT, 0)); // the next event holds the time
    EXPECT_NE(std::string::npos, serve(*cal, T10 + 3600).find("/b.mp4'"));

    // A rewritten calendar is read again and its schedule rebuilt, even within the old window.
    dir.write("change.ics", calendarOf(vevent("b", "20240305T110000Z", "20240305T120000Z", "URL:c.mp4\r\n")));
    EXPECT_TRUE(cal->hasChanged(ResAc::GET_FORCE_CHECK, 0));
    EXPECT_NE(std::string::npos, serve(*cal, T10 + 3600).find("/c.mp4'"));

    // After the last event ends nothing holds the time: a change, then the default document.
    cal->setResourceTime(svg::UTCClockValue((T10 + 7200) * NS));
    EXPECT_TRUE(cal->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_NE(std::string::npos, serve(*cal, T10 + 7200).find("calendar_default.svg"));
    EXPECT_FALSE(cal->hasChanged(ResAc::GET_DEFAULT, 0));
}

TEST_F(ResAcCalendarTest, resourceTimeZeroMeansNow)
{
    const int64_t now = svg::UTCClockValue::now().count() / NS;
    ical::time from, to;
    ical::TimeZone::utc().convertFromUTC(now - 600, from);
    ical::TimeZone::utc().convertFromUTC(now + 3 * 3600, to);
    auto stamp = [](const ical::time& t) { return t.iso8601(); };
    auto cal = open("now.ics", calendarOf(vevent("now", stamp(from), stamp(to), "URL:now.mp4\r\n")));
    ASSERT_TRUE(cal);
    EXPECT_NE(std::string::npos, serve(*cal, 0).find("/now.mp4' begin='wallclock("));
}

TEST_F(ResAcCalendarTest, calendarThatNamesItselfIsRefused)
{
    for (const char* url : {"URL:self.ics", "URL:self.ics#again", "LOCATION:./self.ics"}) {
        auto cal = open("self.ics",
                        calendarOf(vevent("me", "20240305T100000Z", "20240305T110000Z", std::string(url) + "\r\n")));
        ASSERT_TRUE(cal);
        cal->setResourceTime(svg::UTCClockValue(T10 * NS));
        try {
            cal->get(ResAc::GET_DEFAULT);
            ADD_FAILURE() << url << ": no error";
        } catch (const QOVError& e) {
            EXPECT_EQ(QOVError::FILE_BAD_PATH, e.code());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("File include itself")) << e.what();
        }
    }
    // A calendar named like the default document would play itself when nothing is scheduled.
    auto cal = open("calendar_default.svg.ics", calendarOf(""));
    ASSERT_TRUE(cal);
    EXPECT_NE(std::string::npos, serve(*cal, T10).find("calendar_default.svg'"));
}

TEST_F(ResAcCalendarTest, unreadableCalendarKeepsThePreviousOne)
{
    auto cal = open("gone.ics", calendarOf(vevent("a", "20240305T100000Z", "20240305T110000Z", "URL:a.mp4\r\n")));
    ASSERT_TRUE(cal);
    serve(*cal, T10);
    std::remove(dir.file("gone.ics").c_str());
    EXPECT_NE(std::string::npos, serve(*cal, T10 + 60).find("/a.mp4'"));
}

TEST_F(ResAcCalendarTest, streamOperationsNeedADocument)
{
    auto cal = open("early.ics", calendarOf(""));
    ASSERT_TRUE(cal);
    char buf[8];
    for (auto op : {+[](ResAcCalendar&c, char*b) { c.read(b, 8, false); },
                    +[](ResAcCalendar&c, char*) { c.seek(0, Resource::FROM_START); },
                    +[](ResAcCalendar&c, char*) { c.skip(1); }, +[](ResAcCalendar&c, char*) { (void)c.eof(); }}) {
        try {
            op(*cal, buf);
            ADD_FAILURE() << "no error";
        } catch (const QOVError& e) {
            EXPECT_EQ(QOVError::INPUT_BAD_STATE, e.code());
        }
    }
    cal->close(); // nothing to close yet
}

TEST_F(ResAcCalendarTest, childrenAreNotTopLevel)
{
    auto cal = open("kids.ics", calendarOf(""));
    ASSERT_TRUE(cal);
    dir.write("kid.svg", "<svg/>");
    ResAcPtr child = cal->newChild(URI::fromString("kid.svg"), URI(), 1, ResourceOptions());
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->isTopLevel());
    ResAcPtr other = cal->newChildNonRel(URI::fromFileName(dir.file("kid.svg")), URI(), 1, ResourceOptions());
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isTopLevel());
    EXPECT_TRUE(cal->isTopLevel());
}

} // namespace
