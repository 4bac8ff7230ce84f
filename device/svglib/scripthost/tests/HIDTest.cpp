// The HID classes: the runtime root's device list, a device's properties and report
// descriptors, the reports scripts queue for the device-control thread, and received reports.
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/tests/ScriptRows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using scripttest::ScriptDocument;

// A keyboard-like device: input reports 1, 4 and 9, one output and one feature report.
std::shared_ptr<svg::HIDDevice> testDevice(int32_t number)
{
    auto device = std::make_shared<svg::HIDDevice>(number);
    // Scripts read these numbers in decimal: 0x046d is 1133, 0xc31c is 49948 and 0x4920 is 18720
    // in the rows further down.
    device->vendorID = 0x046d;
    device->productID = 0xc31c;
    device->revisionID = 0x4920;
    device->vendorName = "Makers";
    // The accented letter checks that text outside ASCII reaches the script undamaged.
    device->productName = "Pad \u00e9";
    device->serialNumber = "S-1";
    device->usagePage = 1;
    device->usage = 6;
    // A field is written as index, usage page, usage, collection usage page and collection usage,
    // followed by a last value that these tests do not read. Report 9 is entered before 1 and 4 on
    // purpose to the result: scripts must still see the list by ascending report ID.
    device->inputReports[9] = svg::HIDFieldVector{svg::HIDField{0, 7, 0xe0, 1, 6, 0}};
    device->inputReports[1] = svg::HIDFieldVector{svg::HIDField{0, 7, 4, 1, 6, 0}, svg::HIDField{1, 7, 5, 1, 6, 0},
                                                  svg::HIDField{2, 12, 0xe9, 12, 1, 0}};
    // A report without fields still takes its place in the list: it is found at position 1 with
    // length 0.
    device->inputReports[4] = svg::HIDFieldVector{};
    device->outputReports[0] = svg::HIDFieldVector{svg::HIDField{0, 8, 1, 1, 6, 0}, svg::HIDField{1, 8, 2, 1, 6, 0}};
    // The field's index is 5 though it is the first in its vector. Index and position differ, and
    // received values are matched by index.
    device->featureReports[3] = svg::HIDFieldVector{svg::HIDField{5, 0xff00, 1, 0xff00, 2, 0}};
    return device;
}

// The HID reports the queue holds, as "kind/device/id/index=value,...".
std::vector<std::string> drainHID(svg::TopLevel& root)
{
    std::vector<std::string> out;
    // Draining removes what it visits, so a second call returns just what was queued in between.
    // Reports of other classes are left out of the text by the cast.
    root.drainOutgoingReports([&out](const std::shared_ptr<svg::OrderedReport>& r) {
        auto* hid = dynamic_cast<svg::HIDReport*>(r.get());
        if (!hid)
            return;
        // A report without a device is written with -1 in the device place, so it cannot be taken
        // for a real device number in these tests.
        std::string text = std::to_string(hid->kind()) + "/" + std::to_string(hid->device ? hid->device->number : -1) +
                           "/" + std::to_string(hid->reportId) + "/";
        // Each value is followed by a comma, the last one too, and a report without values ends at
        // the slash: "6/3/7/" is kind 6, device 3, report 7.
        for (const auto& [index, value] : hid->values)
            text += std::to_string(index) + "=" + std::to_string(value) + ",";
        out.push_back(text);
    });
    return out;
}

TEST(HID, WithoutDevicesTheListIsEmpty)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // A missing index must be absent as a property and not merely read as undefined, which is why
    // the first row also tests "0 in HID".
    scripttest::expectScriptRows(d, {
                       {"String(HID.length) + ',' + String(HID[0]) + ',' + (0 in HID)", "0,undefined,false"},
                       {"Object.keys(HID).length", "0"},
                       {"String(HID instanceof HIDList)", "true"},
                       {"try { new HIDList(); 'made' } catch (e) { 'refused' }", "refused"},
                       {"try { new HumanInterfaceDevice(); 'made' } catch (e) { 'refused' }", "refused"},
                   });
}

TEST(HID, DevicesTheirReportsAndFields)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // The numbers 3 and 8 differ from the list positions 0 and 1, so mixing up deviceID and index
    // would be noticed.
    d.root().setHIDList({testDevice(3), testDevice(8)});
    d.frame(0);
    // The rows run in order in one document: h, ir, r1 and f are set by one row and used by later
    // ones, so rows cannot be reordered freely. The identity rows require that reading the same
    // device, list, report or field twice gives the same script object.
    scripttest::expectScriptRows(d, {
        {"HID.length + ',' + Object.keys(HID).join(' ') + ',' + String(HID[2])", "2,0 1,undefined"},
        {"var h = HID[0]; [h.deviceID, h.vendorID, h.productID, h.revisionID, h.usagePage, h.usage].join()",
         "3,1133,49948,18720,1,6"},
        {"[h.vendorName, h.productName, h.serialNumber].join('|')", "Makers|Pad \u00e9|S-1"},
        {"HID[0] === h && HID[1] !== h && HID[1].deviceID == 8", "true"},
        {"h instanceof HumanInterfaceDevice", "true"},
        {"[String(h), String(h.inputReports), String(h.inputReports[0]), String(h.inputReports[0][0])].join()",
         "[object HumanInterfaceDevice],[object HIDReportList],[object HIDReportFields],[object HIDReportField]"},
        // Read-only and not enumerable.
        {"h.deviceID = 5; delete h.vendorID; h.deviceID + ',' + h.vendorID + ',' + Object.keys(h).length", "3,1133,0"},
        // Input reports by report ID: 1, 4, 9.
        {"var ir = h.inputReports; [ir.length, ir[0].reportID, ir[1].reportID, ir[2].reportID, String(ir[3])].join()",
         "3,1,4,9,undefined"},
        {"ir === h.inputReports && ir[1] === ir[1] && ir[1].length === 0", "true"},
        {"var r1 = ir[0]; [r1.length, Object.keys(r1).join(' '), String(r1[3])].join()", "3,0 1 2,undefined"},
        {"var f = r1[2]; [f.index, f.usagePage, f.usage, f.collectionUsagePage, f.collectionUsage].join()",
         "2,12,233,12,1"},
        {"f === r1[2] && f instanceof HIDReportField", "true"},
        {"[h.outputReports.length, h.outputReports[0].length, h.featureReports[0].reportID].join()", "1,2,3"},
        {"ir[0] = 1; ir[9] = 2; String(ir[9]) + ',' + ir.length", "undefined,3"},
        // Elements come from the device: indexed access on anything else gives undefined.
        {"String(HIDReportList.prototype.length) + ',' + String(HumanInterfaceDevice.prototype.deviceID)",
         "undefined,undefined"},
    });
}

TEST(HID, ObjectsLiveWithTheirDevicesAfterTheListChanges)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Makes gc() callable from script; the end of the test depends on it to free the objects at a
    // known point.
    ASSERT_TRUE(d.defineGC());
    std::weak_ptr<svg::HIDDevice> weak;
    {
        // The strong pointer is confined to this block. After it the device is held by the root's
        // list and, once a script has touched it, by script objects; the weak pointer observes
        // without keeping it alive.
        auto device = testDevice(5);
        weak = device;
        d.root().setHIDList({device});
    }
    d.frame(0);
    // Keeps both a device object and one of its reports in script variables, to show that either
    // remains usable once the list is replaced.
    EXPECT_EQ(d.eval("var kept = HID[0], fields = kept.inputReports[0]; HID.length"), "1");
    // With the list emptied, the script objects are what still holds the device. Its properties
    // and the fields of report 1 must go on reading correctly, although HID.length is 0 at once.
    d.root().setHIDList({});
    EXPECT_FALSE(weak.expired());
    scripttest::expectScriptRows(d, {{"HID.length + ',' + kept.deviceID + ',' + fields[1].usage + ',' + fields.reportID", "0,5,5,1"}});
    // Once the objects are gone the device goes too.
    d.eval("kept = fields = null; gc(); 'ok'");
    // A second collection from an evaluation of its own, run after the script that cleared the
    // variables has ended, before the device is expected to be gone.
    d.eval("gc(); 'ok'");
    EXPECT_TRUE(weak.expired());
}

TEST(HID, SendingQueuesReportsForTheDeviceControlThread)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.root().setHIDList({testDevice(3)});
    d.frame(0);
    // The expected strings use the form of drainHID; kind 4 is an output report, 5 a feature
    // report and 6 a request for one. With a single array or object the report ID is 0, and an ID
    // that is negative or no number also becomes 0. A call without values queues nothing, whereas
    // an empty array queues a report with no values. Values are converted when they are integers
    // in another form: '6' gives 6 and true gives 1. Keys that are no index, such as x or '-1',
    // are dropped.
    struct Row {
        const char* script;
        std::vector<std::string> queued;
    } rows[] = {
        {"HID[0].sendOutputReport([1, 0, 255])", {"4/3/0/0=1,1=0,2=255,"}},
        {"HID[0].sendOutputReport(2, {3: 7})", {"4/3/2/3=7,"}},
        {"HID[0].sendOutputReport(5)", {}},
        {"HID[0].sendOutputReport()", {}},
        {"HID[0].sendOutputReport('x', [4])", {"4/3/0/0=4,"}},
        {"HID[0].sendOutputReport(-3, [4])", {"4/3/0/0=4,"}},
        // Skipped: undefined, null and what is no integer; holes too.
        {"HID[0].sendOutputReport([undefined, null, 'a', 1.5, '6', true, , 9])", {"4/3/0/4=6,5=1,7=9,"}},
        {"HID[0].sendFeatureReport(3, {5: -2, x: 1, '-1': 4})", {"5/3/3/5=-2,"}},
        {"HID[0].sendFeatureReport([])", {"5/3/0/"}},
        {"HID[0].getFeatureReport(-4)", {"6/3/0/"}},
        {"HID[0].getFeatureReport(7)", {"6/3/7/"}},
        {"HID[0].getFeatureReport()", {"6/3/0/"}},
        // Not a device: nothing.
        {"HumanInterfaceDevice.prototype.sendOutputReport.call({}, [1]), "
         "HumanInterfaceDevice.prototype.getFeatureReport.call(HID, 1)",
         {}},
    };
    for (const Row& row : rows) {
        // The calls return undefined whether or not they queue something, so a script gets no sign
        // that its arguments were ignored.
        EXPECT_EQ(d.eval("String(" + std::string(row.script) + ")"), "undefined") << row.script;
        // Draining after each row also leaves the queue empty for the next one.
        EXPECT_EQ(drainHID(d.root()), row.queued) << row.script;
    }
}

// A received report: its values by field index, its usages through the device's descriptor.
TEST(HID, ReceivedReportsReadThroughTheHIDEvent)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    auto device = testDevice(3);
    d.root().setHIDList({device});
    d.frame(0);
    // The listener stores eleven entries per event, in the order of the expected strings below. It
    // looks up the variable got when it runs, so assigning a new array later is enough to start
    // over.
    d.eval("var got = []; document.documentElement.addEventListener('hid', function (e) {"
           "  var r = e.report; got.push(r.length, r.reportID, Object.keys(r).join(' '), String(r[3]), r[5],"
           "    String(r.getUsage(7, 5)), String(r.getUsage(7, 4)), String(r.getUsage(1, 1)), String(r.getUsage(7)),"
           "    e.device === HID[0], r instanceof HIDReport); }, false); 'ok'");
    // The values have gaps. The length is the highest index plus one, here 6, while the keys list
    // just 0, 1 and 5. Index 5 has no field in the descriptor of report 1 and is still readable as
    // r[5]. Usage 7:5 is field 1 there, hence 42.
    std::shared_ptr<const svg::HIDReport> input = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_INPUT, svg::UTCClockValue(1), device, 1,
                                                  std::map<int32_t, int32_t>{{0, 11}, {5, -6}, {1, 42}});
    svg::HIDEvent event(d.doc()->currentTime(), d.doc()->getRootElement(), input);
    // Dispatch runs the listener before it returns, so the event can live on the stack and got is
    // filled when the next line reads it.
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &event);
    // Field 2 (usage 12:233) has no value; usage 7:4 is field 0.
    EXPECT_EQ(d.eval("got.join()"), "6,1,0 1 5,undefined,-6,42,11,null,null,true,true");
    // A feature report looks its usages up in the feature list.
    d.eval("got = []; 'ok'");
    std::shared_ptr<const svg::HIDReport> feature = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_FEATURE, svg::UTCClockValue(1), device, 3,
                                                    std::map<int32_t, int32_t>{{5, 99}});
    svg::HIDEvent answer(d.doc()->currentTime(), d.doc()->getRootElement(), feature);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &answer);
    // Feature report 3 describes neither usage 7:4 nor 1:1, so entries 6 and 7 are null. If the
    // lookup went to the input reports instead, the usages would be sought in the wrong
    // descriptor.
    EXPECT_EQ(d.eval("got.slice(0, 5).join() + '|' + got[6] + got[7]"), "6,3,5,undefined,99|nullnull");
    EXPECT_EQ(d.eval("got = []; var empty = 1; 'ok'"), "ok");
    // A report built without values: length 0 and no keys, but its report ID 4 is still given.
    std::shared_ptr<const svg::HIDReport> none = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_INPUT, svg::UTCClockValue(1), device, 4);
    svg::HIDEvent bare(d.doc()->currentTime(), d.doc()->getRootElement(), none);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &bare);
    EXPECT_EQ(d.eval("got.slice(0, 3).join('/')"), "0/4/");
}

} // namespace
