// libical is the module "calendar-ical": nothing maps it until a calendar or a libical zone is
// needed; dates in the system zone never need it; without the module a calendar fails to parse
// with its error, named zones are the system's and no built-in zone is listed. Each case runs in
// a fresh copy of this program, where nothing has opened the module yet.
#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/calendar/ICalRuleDesc.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/calendar/internal/ICalModule.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qovtest::mapped;
using qovtest::inFreshProcess;

const char* const kCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
                              "UID:a@test\r\nDTSTART:20240305T100000Z\r\nDTEND:20240305T110000Z\r\n"
                              "SUMMARY:Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(ICalModuleTest, systemZoneDatesNeedNoModuleAndTheFirstCalendarMapsItOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName(ical::kICalModuleName);
        ical::time t;
        ical::TimeZone::system().convertFromUTC(1709632800, t);
        const int64_t back = ical::TimeZone::system().convertToUTC(t);
        const std::string text = ical::TimeZone::system().strftime("%Y/%m/%d %H:%M:%S", 1709632800);
        if (back != 1709632800 || t.dayOfWeek() < 1 || t.dayOfYear() < 1 || text.size() != 19)
            failures += "system-zone dates wrong; ";
        if (ical::TimeZone("").tzid() != "" || !ical::TimeZone::fromOlsonCityName("").isSystem())
            failures += "empty zone names are not the system zone; ";
        // (This test program links libical itself, for the other calendar tests: the module file
        // is what shows the engine's use.)
        if (mapped(file) || QOVModule::isLoaded(ical::kICalModuleName))
            failures += "module mapped without a calendar or a libical zone; ";
        for (int i = 0; i < 2; ++i) {
            ical::Calendar calendar;
            std::vector<std::string> errors;
            if (!calendar.parseWithErrorLog(kCalendar, errors) || !errors.empty())
                failures += "calendar did not parse; ";
        }
        if (ical::TimeZone::utc().tzid() != "UTC" || ical::TimeZone::fromOlsonCityName("Europe/Zurich").isSystem())
            failures += "libical zones missing; ";
        if (!mapped(QOVModule::directory() + file))
            failures += "module not mapped from the module folder; ";
        return failures;
    });
}

TEST(ICalModuleTest, withoutTheModuleCalendarsFailAndNamedZonesAreTheSystemZone)
{
    inFreshProcess([] {
        std::string failures;
        char tmpl[] = "/tmp/ical-module-XXXXXX";
        if (!mkdtemp(tmpl))
            return std::string("no scratch folder");
        QOVModule::setDirectory(std::string(tmpl) + "/");
        for (int i = 0; i < 2; ++i) { // refused once, never retried, never a crash
            ical::Calendar calendar;
            std::vector<std::string> errors;
            if (calendar.parseWithErrorLog(kCalendar, errors) || errors.size() != 1 ||
                errors[0] != "calendar support is not available")
                failures += "parse with errors did not fail with its error; ";
            if (calendar.parse(kCalendar))
                failures += "parse did not fail; ";
        }
        if (!ical::TimeZone::utc().isSystem() || !ical::TimeZone("UTC").isSystem() ||
            !ical::TimeZone("Europe/Zurich").isSystem() || !ical::TimeZone::fromOlsonCityName("Europe/Zurich").isSystem())
            failures += "a named zone is not the system zone; ";
        std::set<ical::TimeZone> zones;
        ical::TimeZone::addBuiltinZonesToSet(zones);
        if (!zones.empty())
            failures += "built-in zones listed; ";
        ical::RuleDesc rule;
        if (rule.compile())
            failures += "a rule compiled; ";
        ical::time t;
        ical::TimeZone::system().convertFromUTC(1709632800, t);
        if (ical::TimeZone::system().convertToUTC(t) != 1709632800)
            failures += "system-zone dates wrong; ";
        if (mapped(ical::kICalModuleName))
            failures += "a module mapped; ";
        std::filesystem::remove_all(tmpl);
        return failures;
    });
}

TEST(ICalModuleTest, weekdayAndDayOfYearAreLibicalsForEveryDayOfTwoCenturies)
{
    int checked = 0;
    for (int64_t day = -25567; day < 47482; ++day) { // 1900-01-01 to 2099-12-31
        const time_t instant = static_cast<time_t>(day * 86400);
        struct tm tm = {};
        gmtime_r(&instant, &tm);
        ical::time t;
        t.year = tm.tm_year + 1900;
        t.month = tm.tm_mon + 1;
        t.day = tm.tm_mday;
        icaltimetype it = icaltime_null_time();
        it.year = t.year;
        it.month = t.month;
        it.day = t.day;
        ASSERT_EQ(t.dayOfWeek(), icaltime_day_of_week(it)) << t.year << "-" << t.month << "-" << t.day;
        ASSERT_EQ(t.dayOfYear(), icaltime_day_of_year(it)) << t.year << "-" << t.month << "-" << t.day;
        ++checked;
    }
    EXPECT_EQ(checked, 73049);
    // Days past the month's end run on, as libical counts them.
    ical::time t;
    t.year = 2024;
    t.month = 2;
    t.day = 30;
    icaltimetype it = icaltime_null_time();
    it.year = 2024;
    it.month = 2;
    it.day = 30;
    EXPECT_EQ(t.dayOfWeek(), icaltime_day_of_week(it));
    EXPECT_EQ(t.dayOfYear(), icaltime_day_of_year(it));
}

} // namespace
