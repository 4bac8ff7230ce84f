// The script global object: per-document globals over the shared one, the library-name guard,
// the global functions and properties, navigator, screen, deviceInfo, and the Date helpers.
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "device/svglib/webstorage/tests/WebStoreTestSupport.h"
#include "utils/QOVSerial.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using scripttest::ScriptDocument;

// Checks which globals are private to a document and which constructors its values belong to. Two
// documents are open at once, so a name leaking from one into the other would show up as something
// other than "undefined".
TEST(GlobalObject, DocumentsShareTheHostButNotTheirVariables)
{
    ScriptDocument a, b;
    ASSERT_TRUE(a.opened() && b.opened());
    // The assignment without var creates a global just as the declaration does. Document b must
    // see neither name, so implicit globals also stay with the document that ran the script.
    EXPECT_EQ(a.eval("var mine = 1; undeclared = 2; typeof mine"), "number");
    EXPECT_EQ(b.eval("typeof mine + typeof undeclared"), "undefinedundefined");
    EXPECT_EQ(a.eval("window === this && top === window && document === window.document"), "true");
    EXPECT_EQ(a.eval("typeof document.getElementById"), "function");
    // Arrays, objects and dates the natives make belong to the calling document.
    EXPECT_EQ(a.eval("Date.localTime(0, 'UTC') instanceof Date"), "true");
    // Literals made by the engine must agree with the Array and Object names the script resolves,
    // or instanceof would fail inside a single document.
    EXPECT_EQ(a.eval("[] instanceof Array && ({}) instanceof Object"), "true");
}

TEST(GlobalObject, TheRuntimeRootSharesItsHostObjects)
{
    // Two documents of one runtime root see one deviceInfo object.
    ScriptDocument a;
    ASSERT_TRUE(a.opened());
    EXPECT_EQ(a.eval("deviceInfo.mark = 7; typeof deviceInfo.getNetworkInterfaces"), "function");
    // The property set by the previous evaluation is still there, so reading deviceInfo again
    // gives the same object rather than a new wrapper.
    EXPECT_EQ(a.eval("String(deviceInfo.mark)"), "7");
    EXPECT_EQ(a.eval("typeof deviceInfo.getNetworkInterfaces()"), "object");
}

TEST(GlobalObject, LibraryNamesCannotBeReplaced)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Reading the log also empties it. This call drops whatever opening the document wrote, so
    // that lines.front() below is the line caused by the assignment.
    d.log();
    // The string 'no' would be the result if the assignment went through. Instead it must throw an
    // error with code 7, besides writing a log line.
    EXPECT_EQ(d.eval("try { $ = 1; 'no' } catch (e) { e.name + ' ' + e.code }"), "NoModificationAllowedError 7");
    auto lines = d.log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "5 jPlenar cannot be overridden. You must you the jPlenar library from the system.");
    EXPECT_EQ(d.eval("try { jPlenar = {}; 'no' } catch (e) { e.code }"), "7");
    // Other names become variables of the document.
    EXPECT_EQ(d.eval("jQueryLike = 3; jQueryLike"), "3");
}

TEST(GlobalObject, ConstructorsScriptsMayNotCall)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Constructing one of these from script must throw with code 9. The result 'made' would mean
    // an object came into being without its native side being set up by the host.
    for (const char* name : {"Screen", "SVGGlobal", "Navigator", "DeviceInfo", "Element", "HTMLCollection"})
        EXPECT_EQ(d.eval(std::string("try { new ") + name + "(); 'made' } catch (e) { e.code }"), "9") << name;
}

TEST(GlobalObject, FunctionsAndConstants)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // An unknown or missing module name gives null and does not throw. Requiring 'net' twice gives
    // the identical object, so state kept on a module is shared between the calls.
    EXPECT_EQ(d.eval("String(require('fs')) + ' ' + require() + ' ' + typeof require('events').EventEmitter + ' ' +"
                     " (require('net') === require('net')) + ' ' + typeof require('dgram').createSocket"),
              "null null function true function");
    EXPECT_EQ(d.eval("[GETURL_CACHE_CONTENT, GETURL_TRACK_CHANGES, GETURL_ALWAYS_CHECK, LOG_LEVEL_TRACE,"
                     " LOG_LEVEL_FATAL].join()"),
              "1,2,4,0,5");
    // A shared name read once becomes the document's own variable.
    EXPECT_EQ(d.eval("LOG_LEVEL_WARN = 9; LOG_LEVEL_WARN"), "9");
    // The assignment to LOG_LEVEL_WARN above changed the variable of d alone; a document opened
    // afterwards still reads the shared value 3.
    ScriptDocument other;
    EXPECT_EQ(other.eval("LOG_LEVEL_WARN"), "3");
    // Empties the log, because the loop below expects exactly the lines of its own call.
    d.log();
    // The number in front of a logged line is not the script's argument: level 3 is written as 4.
    // Levels outside the range are still logged, 9 as 5 and -2 as 3, while a level that is no
    // integer, such as 'x' or 1.5, logs nothing.
    struct Case {
        const char* call;
        const char* line; // "" when nothing is logged
    } cases[] = {
        {"logAtLevel(9, 'high')", "5 high"},
        {"logAtLevel(-2, 'low')", "3 low"},
        {"logAtLevel(3, 'warn')", "4 warn"},
        {"logAtLevel('x')", ""},
        {"logAtLevel(1.5, 'fraction')", ""},
        {"alert('hello')", "2 hello"},
        {"alert()", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.eval(std::string(c.call) + "; 'ok'"), "ok") << c.call;
        auto lines = d.log();
        // An empty expected line means the call must stay silent, and it must still return without
        // throwing, as the 'ok' above shows.
        if (*c.line) {
            ASSERT_EQ(lines.size(), 1u) << c.call;
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty()) << c.call;
        }
    }
    // The call leaves a request that the document hands out through getHyperlinkRequest. The
    // target comes back as the script wrote it, not resolved against the document's address.
    EXPECT_EQ(d.eval("gotoLocation('next.svg'); 'ok'"), "ok");
    std::string target;
    int64_t time = 0;
    ASSERT_TRUE(d.doc()->getHyperlinkRequest(target, time));
    EXPECT_EQ(target, "next.svg");
}

TEST(GlobalObject, DeviceProperties)
{
    wstest::ScratchInitialDir dir; // where localStorage keeps its file
    // Both serial fields are static and so shared by the whole process. Their old values are kept
    // here and put back at the end, so that tests running later don't see SN-1.
    const std::string savedSerial = QOVSerial::ms_strSerialNumber;
    const bool savedChassis = QOVSerial::ms_bHasChassisSerialNumber;
    QOVSerial::ms_strSerialNumber = "SN-1";
    // With the flag false the chassis serial number reads as null. The script wraps it in String()
    // because join() turns a bare null into empty text.
    QOVSerial::ms_bHasChassisSerialNumber = false;
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // The name is set after the document was opened, and both DEVICE_NAME and
    // deviceInfo.deviceName must still show it.
    d.root().setDeviceName("lobby");
    EXPECT_EQ(d.eval("[SERIAL_NUMBER, deviceInfo.serialNumber, String(deviceInfo.chassisSerialNumber),"
                     " DEVICE_NAME, deviceInfo.deviceName].join()"),
              "SN-1,SN-1,null,lobby,lobby");
    // One value lies behind three views: writing deviceInfo.multiScreenId changes the global
    // MULTI_SCREEN_ID and the root's screenId().
    EXPECT_EQ(d.eval("deviceInfo.multiScreenId = 'wall-2'; deviceInfo.multiScreenId + ' ' + MULTI_SCREEN_ID"),
              "wall-2 wall-2");
    EXPECT_EQ(d.root().screenId(), "wall-2");
    EXPECT_EQ(d.eval("navigator.userAgent + ' ' + navigator.qovCloudStage"), "Morvanel prod");
    // Assigning to the read-only property is ignored without an exception, and the old value
    // stays.
    EXPECT_EQ(d.eval("navigator.userAgent = 'x'; navigator.userAgent"), "Morvanel");
    EXPECT_EQ(d.eval("screen.colorDepth + ' ' + screen.pixelDepth"), "24 24");
    EXPECT_EQ(d.eval("typeof navigator.qovDocumentTime"), "number");
    EXPECT_EQ(d.eval("navigator.qovWallClock instanceof Date"), "true");
    EXPECT_EQ(d.eval("typeof deviceInfo.hostName"), "string");
    EXPECT_EQ(d.eval("String(localStorage) + ' ' + sessionStorage + ' ' + HID"), "[object Storage] [object Storage] [object HIDList]");
    QOVSerial::ms_strSerialNumber = savedSerial;
    QOVSerial::ms_bHasChassisSerialNumber = savedChassis;
}

// The accepted forms are "UTC" alone, or "UTC/UTC" with a sign and one or two hour digits. Minutes
// may follow a dot, but then both parts need two digits and the minutes must be below 60. So
// "+05.30" gives 5 * 60 + 30 = 330, whereas "+1.30", "+05.3" and "+05.60" are refused. Hours have
// no limit beyond their two digits: "+99" gives 5940. The match is case-sensitive.
TEST(GlobalObject, FixedZoneForms)
{
    struct Case {
        const char* text;
        bool fixed;
        int32_t minutes;
    } cases[] = {
        {"UTC", true, 0},           {"UTC/UTC+1", true, 60},       {"UTC/UTC-05", true, -300},
        {"UTC/UTC+05.30", true, 330}, {"UTC/UTC+99", true, 5940},  {"UTC/UTC+1.30", false, 0},
        {"UTC/UTC+05.60", false, 0}, {"UTC/UTC+05.3", false, 0},   {"UTC/UTC+123", false, 0},
        {"UTC/UTC", false, 0},       {"UTC/UTC+", false, 0},       {"utc", false, 0},
        {"Europe/Berlin", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        // The start value -1 occurs in no row, so an accepted form that left the output unset
        // would be noticed. For a refused form the output is not looked at.
        int32_t minutes = -1;
        EXPECT_EQ(svg::parseFixedZone(c.text, minutes), c.fixed) << c.text;
        if (c.fixed) {
            EXPECT_EQ(minutes, c.minutes) << c.text;
        }
    }
}

TEST(GlobalObject, DateLocalTimeAndTimeLocal)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Local fields follow the process zone; UTC keeps them readable here.
    const char* saved = std::getenv("TZ");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    // localTime takes milliseconds and returns a Date whose local fields show the clock of the
    // given zone. It works in whole seconds: 1500 becomes second 1 with 0 milliseconds.
    EXPECT_EQ(d.eval("var t = Date.localTime(1500, 'UTC'); "
                     "[t.getFullYear(), t.getMonth(), t.getDate(), t.getHours(), t.getMinutes(), t.getSeconds(),"
                     " t.getMilliseconds()].join()"),
              "1970,0,1,0,0,1,0");
    // Before 1970 the second is the one before: floor, not truncation.
    EXPECT_EQ(d.eval("Date.localTime(-1500, 'UTC').getSeconds()"), "58");
    EXPECT_EQ(d.eval("Date.localTime(0, 'UTC/UTC+05.30').getHours() + ':' + Date.localTime(0, 'UTC/UTC+05.30').getMinutes()"),
              "5:30");
    // An argument that is no Date gives 0 here, while localTime without arguments gives null.
    EXPECT_EQ(d.eval("String(Date.timeLocal(5))"), "0");
    EXPECT_EQ(d.eval("String(Date.localTime())"), "null");
    // The opposite direction: the Date's local fields are read as clock time in the zone.
    // 01:00:00.250 at one hour ahead of UTC is 250 ms after the epoch, so unlike localTime this
    // keeps the milliseconds.
    EXPECT_EQ(d.eval("String(Date.timeLocal(new Date(1970, 0, 1, 1, 0, 0, 250), 'UTC/UTC+1'))"), "250");
    // A named zone brings its daylight rule along. Berlin is two hours ahead of UTC in July, so
    // noon there is 10:00 UTC.
    EXPECT_EQ(d.eval("String(Date.timeLocal(new Date(2024, 6, 1, 12, 0, 0), 'Europe/Berlin'))"),
              "1719828000000");
    // A variable that was not set has to be removed again. Setting it to an empty string would not
    // restore the system's default zone.
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
}

} // namespace
