// hiddev devices on the scripted layer: opening, descriptors, input, queries, sends, plug and
// removal reports, the USB devices file, and the Linux thread's HID folder.
#include "device/comportfsm/LinuxHIDDev.h"
#include "device/comportfsm/PosixAutomaton.h"
#include "device/comportfsm/testing/FakeHiddev.h"
#include "device/comportfsm/testing/RecordingHdmiCec.h"
#include "device/comportfsm/FSM.h"
#include "device/resac/tests/LoopbackServers.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

using namespace comport;
using Fake = sim::FakeHiddev;

namespace {

// The usage page sits in the upper 16 bits of a 32-bit usage and the id in the lower 16, so
// kVendor | 1 reads back as page 0xff00, usage 1.
constexpr uint32_t kVendor = 0xff000000;

// Matches a whole line, level prefix included. A message that gains or loses a single character
// makes the check fail.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds one HID item. count is the number of values the item reports and may differ from
// usages.size(), which descriptorShapes relies on. collection is an index into the device's
// collections list, so 0 puts the item in the first one.
Fake::Item item(uint32_t flags, uint32_t count, int32_t min, int32_t max, std::vector<uint32_t> usages,
                int collection = 0)
{
    Fake::Item i;
    i.flags = flags;
    i.reportCount = count;
    i.logicalMin = min;
    i.logicalMax = max;
    i.usages = std::move(usages);
    i.collection = collection;
    return i;
}

// Gives n consecutive usages: run(0x00090001, 5) yields 0x00090001 to 0x00090005.
std::vector<uint32_t> run(uint32_t first, uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(first + i);
    return v;
}

// One vendor collection with an 8-usage input report (id 1).
std::shared_ptr<Fake::Device> vendorDevice()
{
    auto d = std::make_shared<Fake::Device>();
    // The last number is the nesting level. Level 0 makes a top-level collection, the kind that
    // becomes a HIDDevice.
    d->collections = {{0, 1, kVendor | 1, 0}};
    d->reports = {{HID_REPORT_TYPE_INPUT, 1, {item(HID_FIELD_VARIABLE, 8, 0, 255, run(kVendor | 1, 8))}}};
    return d;
}

// The scripted layer, the log capture and the list of HIDDevices live as long as one test. Devices
// opened in the same test share all three, so devices grows with each successful open.
class LinuxHIDDevTest : public ::testing::Test {
protected:
    LinuxHIDDevTest() : io(std::make_shared<Fake>()) {}

    // Opens a device at path with the given tables.
    LinuxHIDDev::SPtr open(const std::shared_ptr<Fake::Device>& d, int* result = nullptr,
                           const std::string& path = "/dev/usb/hiddev0")
    {
        // The node has to be in the scripted layer before LinuxHIDDev::open looks for the path.
        // The Fake::Device is shared with the caller, not copied.
        Fake::Node node;
        node.device = d;
        io->addNode(path, node);
        auto dev = std::make_shared<LinuxHIDDev>(io);
        const int r = dev->open(path.c_str(), devices);
        if (result)
            *result = r;
        // The object comes back even when opening failed. A test that depends on success must pass
        // result, or check devices before it uses them.
        return dev;
    }
    // The cast is unchecked, so it may only be given reports made as HIDReport. The tests here
    // pass it input, plug and removal reports.
    svg::HIDReport& hid(const svg::ReportPtr& r) { return static_cast<svg::HIDReport&>(*r); }

    LogCapture capture{FSM::loggerName()};
    std::shared_ptr<Fake> io;
    Automaton::HIDDeviceVector devices;
};

TEST_F(LinuxHIDDevTest, openRefusesWhatIsNoDeviceForDocuments)
{
    // A null node function means no node is added at all, which is how the missing path is
    // scripted. Otherwise the function alters a node that would open successfully, so each case
    // differs from the good one in a single respect.
    struct Case {
        const char* name;
        std::function<void(Fake::Node&)> node;
        int result;
        const char* line; // "" none expected
    };
    // open has three outcomes: 1 for an opened device, 0 for a path that is simply not wanted, and
    // -1 for a real failure. A vanished node or ENXIO therefore gives 0, while EACCES or a failing
    // version ioctl gives -1.
    const std::vector<Case> cases = {
        {"missing", nullptr, 0, "DEBUG device node '/dev/usb/hiddev0' not found, ignoring"},
        {"no device", [](Fake::Node& n) { n.openError = ENXIO; }, 0,
         "DEBUG no actual device for device '/dev/usb/hiddev0', ignoring"},
        {"denied", [](Fake::Node& n) { n.openError = EACCES; }, -1,
         "ERROR failed opening HID device '/dev/usb/hiddev0' (Permission denied)"},
        {"regular file", [](Fake::Node& n) { n.mode = S_IFREG | 0644; }, 0,
         "ERROR '/dev/usb/hiddev0' is not a character device"},
        {"not hiddev", [](Fake::Node& n) { n.notHiddev = true; }, 0,
         "ERROR HIDDEV API ioctl not supported for '/dev/usb/hiddev0', dropping non-event device"},
        {"version fails", [](Fake::Node& n) { n.device->failures[HIDIOCGVERSION] = EIO; }, -1,
         "ERROR failed retrieving HIDDEV API version for '/dev/usb/hiddev0' (Input/output error)"},
        {"old version", [](Fake::Node& n) { n.device->version = 0x10003; }, -1,
         "ERROR unrecognized HIDDEV API version for '/dev/usb/hiddev0' (0x10003 instead of 0x10004)"},
        {"bluetooth", [](Fake::Node& n) { n.device->info.bustype = BUS_BLUETOOTH; }, 0,
         "DEBUG device '/dev/usb/hiddev0' not on an allowed bus, ignoring"},
        {"keyboard only",
         [](Fake::Node& n) {
             // Usage 0x00010006 is the generic desktop keyboard and page 0x0007 holds its keys.
             // Both the collection and the report's usages are switched, so nothing is left to
             // offer and open ends with 0.
             n.device->collections = {{0, 1, 0x00010006, 0}};
             n.device->reports[0].items[0].usages = run(0x00070004, 8);
         },
         0, ""},
        {"collections fail", [](Fake::Node& n) { n.device->failures[HIDIOCGCOLLECTIONINFO] = EIO; }, -1,
         "ERROR failed reading HID descriptors of '/dev/usb/hiddev0'"},
        {"vendor", [](Fake::Node&) {}, 1, ""},
    };
    for (const Case& c : cases) {
        // A fresh layer and a fresh vendorDevice for each case keep an injected failure, such as
        // the one for HIDIOCGVERSION, from reaching the cases after it.
        auto local = std::make_shared<Fake>();
        if (c.node) {
            Fake::Node n;
            n.device = vendorDevice();
            c.node(n);
            local->addNode("/dev/usb/hiddev0", n);
        }
        LogCapture cap{FSM::loggerName()};
        auto dev = std::make_shared<LinuxHIDDev>(local);
        Automaton::HIDDeviceVector made;
        EXPECT_EQ(dev->open("/dev/usb/hiddev0", made), c.result) << c.name;
        // Both kinds of refusal must leave no descriptor open and add nothing to the list. Only
        // result 1 may do either.
        EXPECT_EQ(dev->fd() >= 0, c.result == 1) << c.name;
        EXPECT_EQ(made.empty(), c.result != 1) << c.name;
        // An empty line skips the log check, so these cases do not prove that the log stayed
        // silent.
        if (*c.line) {
            EXPECT_TRUE(contains(cap.lines(), c.line)) << c.name << "\n" << cap.text();
        }
        if (c.result == 1) {
            EXPECT_EQ(dev->open("/dev/usb/hiddev0", made), -1) << "an open device is not opened twice";
        }
    }
    // Opened without following links, and only hiddev names.
    auto local = std::make_shared<Fake>();
    Fake::Node n;
    n.device = vendorDevice();
    local->addNode("/dev/usb/other0", n);
    auto dev = std::make_shared<LinuxHIDDev>(local);
    Automaton::HIDDeviceVector made;
    EXPECT_EQ(dev->open("/dev/usb/other0", made), 0);
    // No flags recorded means the layer was not asked to open the file: the name alone ruled it
    // out, although the node behind it is a good vendor device.
    EXPECT_TRUE(local->openFlags().empty());
    open(vendorDevice());
    ASSERT_FALSE(io->openFlags().empty());
    EXPECT_TRUE(io->openFlags().back() & O_NOFOLLOW);
    // Without O_NONBLOCK a read with no pending events would block. The input test counts on
    // readInput returning at once when there is nothing to read.
    EXPECT_TRUE(io->openFlags().back() & O_NONBLOCK);
}

TEST_F(LinuxHIDDevTest, vendorDeviceGetsOneHIDDeviceWithEightFields)
{
    int r = 0;
    auto dev = open(vendorDevice(), &r);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(devices.size(), 1u);
    const svg::HIDDevice& d = *devices[0];
    EXPECT_EQ(d.vendorID, 0x1234u);
    EXPECT_EQ(d.productID, 0x5678u);
    EXPECT_EQ(d.usagePage, 0xff00u);
    EXPECT_EQ(d.usage, 1u);
    ASSERT_EQ(d.inputReports.count(1), 1u);
    // A variable item gives one field per reported value. Usage 0xff000001 + i splits into page
    // 0xff00 and usage i + 1, so field 7 has usage 8.
    const auto& fields = d.inputReports.at(1);
    ASSERT_EQ(fields.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(fields[i].index, i);
        EXPECT_EQ(fields[i].usagePage, 0xff00u);
        EXPECT_EQ(fields[i].usage, i + 1);
        EXPECT_EQ(fields[i].collectionUsagePage, 0xff00u);
    }
    EXPECT_TRUE(d.outputReports.empty());
}

TEST_F(LinuxHIDDevTest, descriptorShapes)
{
    // Constant padding first, then five buttons.
    auto d = std::make_shared<Fake::Device>();
    d->collections = {{0, 1, kVendor | 1, 0}};
    d->reports = {{HID_REPORT_TYPE_INPUT, 2,
                   {item(HID_FIELD_CONSTANT | HID_FIELD_VARIABLE, 3, 0, 1, {0, 0, 0}),
                    item(HID_FIELD_VARIABLE, 5, 0, 1, run(0x00090001, 5)),
                    // An array over [0, 101] naming 200 usages keeps 102.
                    item(0, 2, 0, 101, run(kVendor | 0x100, 200)),
                    // A variable of 16 usages and report count 8 keeps 8.
                    item(HID_FIELD_VARIABLE, 8, 0, 255, run(kVendor | 0x400, 16))}}};
    int r = 0;
    auto dev = open(d, &r);
    ASSERT_EQ(r, 1);
    // report() shows the parsed layout, while devices shows what is offered outside. The test
    // checks both because firstField and usageCount must add up to the field list of the
    // HIDDevice.
    const auto* info = dev->report(HID_REPORT_TYPE_INPUT, 2);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->items.size(), 4u);
    // Padding keeps its place in items, so item indexes still match the device's own, but it uses
    // up no field numbers. The buttons therefore start at 0, the array at 0 + 5 = 5, the last item
    // at 5 + 102 = 107, and the total is 107 + 8 = 115.
    EXPECT_EQ(info->items[0].firstField, 0u);
    EXPECT_EQ(info->items[0].usageCount, 0u);
    EXPECT_EQ(info->items[1].firstField, 0u);
    EXPECT_EQ(info->items[1].usageCount, 5u);
    EXPECT_EQ(info->items[2].firstField, 5u);
    EXPECT_EQ(info->items[2].usageCount, 102u);
    EXPECT_EQ(info->items[3].firstField, 107u);
    EXPECT_EQ(info->items[3].usageCount, 8u);
    EXPECT_EQ(devices[0]->inputReports.at(2).size(), 115u);
    EXPECT_TRUE(contains(capture.lines(), "DEBUG skipping item #0 as it is pure padding"));
}

TEST_F(LinuxHIDDevTest, reportsOfOneCollectionShareAHIDDeviceAndCollectionsAreNumberedInOrder)
{
    auto d = std::make_shared<Fake::Device>();
    // Collection 1 is nested in collection 0, while 2 and 3 are top-level. Reports 1 and 2 name
    // collections 1 and 0, which both lead to top-level 0, so they share a HIDDevice. Report 3
    // gets its own, and collection 3 is a keyboard.
    d->collections = {{0, 1, kVendor | 1, 0}, {1, 0, kVendor | 2, 1}, {2, 1, kVendor | 3, 0}, {3, 1, 0x00010006, 0}};
    d->reports = {{HID_REPORT_TYPE_INPUT, 1, {item(HID_FIELD_VARIABLE, 2, 0, 1, run(kVendor | 0x10, 2), 1)}},
                  {HID_REPORT_TYPE_FEATURE, 2, {item(HID_FIELD_VARIABLE, 1, 0, 255, {kVendor | 0x20}, 0)}},
                  {HID_REPORT_TYPE_INPUT, 3, {item(HID_FIELD_VARIABLE, 1, 0, 1, {kVendor | 0x30}, 2)}},
                  // Its first usage lies in the keyboard: offered to nobody.
                  {HID_REPORT_TYPE_INPUT, 4, {item(HID_FIELD_VARIABLE, 1, 0, 1, {0x00070004}, 3)}}};
    int r = 0;
    auto dev = open(d, &r);
    // A keyboard beside other collections does not stop the device from opening. Only its own
    // report is left out.
    ASSERT_EQ(r, 1);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1]->number, devices[0]->number + 1);
    EXPECT_EQ(devices[0]->inputReports.count(1), 1u);
    EXPECT_EQ(devices[0]->featureReports.count(2), 1u);
    EXPECT_EQ(devices[1]->inputReports.count(3), 1u);
    EXPECT_EQ(devices[0]->inputReports.at(1)[0].collectionUsage, 2u) << "the nested collection's usage";
    // The keyboard's report is missing from the internal lookup too, so its input could not be
    // matched to a report later on.
    EXPECT_EQ(dev->report(HID_REPORT_TYPE_INPUT, 4), nullptr);
}

TEST(LinuxHIDDevItemTest, nullValuesAndButtons)
{
    struct Case {
        int32_t min, max, null;
    };
    // A null value has to lie outside [min, max]. Zero is taken when it is outside, as for [1,
    // 100] and [-5, -1]. Otherwise a value just beyond the range serves: [0, 100] gives 101, and
    // [-127, 127] gives -128, which still fits a signed byte where 128 would not. The full 32-bit
    // range leaves no free value and falls back to 0. For [0, INT32_MAX] the result is INT32_MIN,
    // as max + 1 does not fit.
    for (const Case& c : std::vector<Case>{{0, 100, 101},
                                           {1, 100, 0},
                                           {-127, 127, -128},
                                           {-128, 126, 127},
                                           {-5, -1, 0},
                                           {INT32_MIN, INT32_MAX, 0},
                                           {INT32_MIN, 5, 6},
                                           {-5, INT32_MAX, -6},
                                           {0, INT32_MAX, INT32_MIN}})
        EXPECT_EQ(LinuxHIDDev::ItemInfo::nullValueFor(c.min, c.max), c.null) << c.min << ".." << c.max;
    // A variable item counts as a button only when its range is [0, 1] and it is neither relative
    // nor able to report null. A wider range, a relative flag or a null state each turns it into a
    // plain value.
    EXPECT_TRUE(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE, 1, 0, 1).button);
    EXPECT_FALSE(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE, 1, 0, 255).button);
    EXPECT_FALSE(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE | HID_FIELD_RELATIVE, 1, 0, 1).button);
    EXPECT_FALSE(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE | HID_FIELD_NULL_STATE, 1, 0, 1).button);
    EXPECT_TRUE(LinuxHIDDev::ItemInfo(0, 1, 0, 255).button) << "every array";
    // Without the null state flag the null value is 0, even though 0 lies inside [0, 100]. With
    // the flag it is worked out from the range and becomes 101.
    EXPECT_EQ(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE, 1, 0, 100).nullValue, 0) << "no null state";
    EXPECT_EQ(LinuxHIDDev::ItemInfo(HID_FIELD_VARIABLE | HID_FIELD_NULL_STATE, 1, 0, 100).nullValue, 101);
}

TEST(LinuxHIDDevItemTest, topLevelCollectionOfAnIndex)
{
    LinuxHIDDev dev;
    EXPECT_EQ(dev.findTopLevelCollection(3), 0) << "no collections";
    std::vector<LinuxHIDDev::Collection> c;
    // The levels place top-level collections at indexes 0 and 3. The search walks back from the
    // given index to the nearest level 0: 5 passes 4 and stops at 3, and 2 passes 1 and stops at
    // 0.
    for (uint32_t level : {0u, 1u, 2u, 0u, 1u, 2u})
        c.push_back(LinuxHIDDev::Collection{0, 0, level, false});
    dev.setCollections(c);
    EXPECT_EQ(dev.findTopLevelCollection(5), 3);
    EXPECT_EQ(dev.findTopLevelCollection(2), 0);
    // An index past the end is pulled back to the last collection, 5, before the walk, and a
    // negative one ends at 0. The result is thus a usable index whenever there are collections.
    EXPECT_EQ(dev.findTopLevelCollection(99), 3) << "from the last one";
    EXPECT_EQ(dev.findTopLevelCollection(-4), 0);
}

// A button, an absolute axis with a null state and a relative wheel in one input report.
std::shared_ptr<Fake::Device> mixedDevice()
{
    auto d = std::make_shared<Fake::Device>();
    d->collections = {{0, 1, kVendor | 1, 0}};
    Fake::Item axis = item(HID_FIELD_VARIABLE | HID_FIELD_NULL_STATE, 1, 0, 1000, {kVendor | 0x31});
    // A starting value other than 0 lets the input test tell a value that was queried at open from
    // a mere default.
    axis.values = {500};
    d->reports = {{HID_REPORT_TYPE_INPUT,
                   5,
                   {item(HID_FIELD_VARIABLE, 1, 0, 1, {0x00090001}), axis,
                    item(HID_FIELD_VARIABLE | HID_FIELD_RELATIVE, 1, -127, 127, {0x00010038})}}};
    return d;
}

TEST_F(LinuxHIDDevTest, inputCarriesTheAbsoluteStateForward)
{
    auto dev = open(mixedDevice());
    ASSERT_EQ(devices.size(), 1u);
    const std::string path = "/dev/usb/hiddev0";
    // The counter is raised before it is used, so starting from 10 the first report carries
    // sequence 11 and the counter ends on the last number given out.
    uint64_t counter = 10;
    std::vector<svg::ReportPtr> out;
    // Nothing to read: true, nothing made.
    EXPECT_TRUE(dev->readInput(out, &counter));
    EXPECT_TRUE(out.empty());
    // Press with a wheel step, and in the same read a release.
    io->queueRead(path, {Fake::marker(5), Fake::usage(5, 0, 0, 0x00090001, 1), Fake::usage(5, 2, 0, 0x00010038, -1),
                         Fake::marker(5), Fake::usage(5, 0, 0, 0x00090001, 0)});
    EXPECT_TRUE(dev->readInput(out, &counter));
    // A marker begins a new report, so two markers in one read make two reports, in order. Without
    // that split the press would be lost, overwritten by the release that follows it.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(hid(out[0]).values, (std::map<int32_t, int32_t>{{0, 1}, {1, 500}, {2, -1}}))
        << "the axis from the query at open";
    // The release is reported explicitly as 0 in the report where it happens. The wheel's -1 is
    // missing here because a relative step belongs to one report only, while the absolute axis
    // stays at 500.
    EXPECT_EQ(hid(out[1]).values, (std::map<int32_t, int32_t>{{0, 0}, {1, 500}}));
    EXPECT_EQ(out[0]->sequence(), 11);
    EXPECT_EQ(out[1]->sequence(), 12);
    EXPECT_EQ(counter, 12u);
    EXPECT_EQ(out[0]->kind(), svg::OrderedReport::HID_INPUT);
    EXPECT_EQ(hid(out[0]).reportId, 5u);
    // The axis moves: the released button is gone, the wheel absent.
    out.clear();
    // Two separate reads are queued, and a single readInput call takes both. The second says
    // nothing about the axis, yet its report still has 700, carried over from the first.
    io->queueRead(path, {Fake::marker(5), Fake::usage(5, 1, 0, kVendor | 0x31, 700)});
    io->queueRead(path, {Fake::marker(5), Fake::usage(5, 2, 0, 0x00010038, 2)});
    EXPECT_TRUE(dev->readInput(out, &counter));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(hid(out[0]).values, (std::map<int32_t, int32_t>{{1, 700}}));
    EXPECT_EQ(hid(out[1]).values, (std::map<int32_t, int32_t>{{1, 700}, {2, 2}}));
    // Events that are all skipped make nothing; a usage index past the item keeps the defaults.
    out.clear();
    // Three kinds of event are skipped: an unknown report, an unknown item of a known report, and
    // an event whose report type is not input. As nothing valid remains, no report is made and no
    // sequence number is needed.
    io->queueRead(path, {Fake::marker(9), Fake::usage(9, 0, 0, 1, 1), Fake::usage(5, 7, 0, 1, 1),
                         Fake::usage(5, 0, 0, 1, 1, HID_REPORT_TYPE_FEATURE)});
    EXPECT_TRUE(dev->readInput(out, &counter));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(contains(capture.lines(), "WARN Linux HID device '/dev/usb/hiddev0': read input for non-existent report #9"));
    EXPECT_TRUE(contains(capture.lines(), "WARN Linux HID device '/dev/usb/hiddev0': read non-existent item #7 for input report #5"));
    // Item 0 has one usage, so usage index 4 is out of range and its value is dropped. The marker
    // for report 5 was valid, however, so a report is still made with the carried axis value.
    io->queueRead(path, {Fake::marker(5), Fake::usage(5, 0, 4, 1, 1)});
    EXPECT_TRUE(dev->readInput(out, &counter));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(hid(out[0]).values, (std::map<int32_t, int32_t>{{1, 700}}));
    // Unplugged: EOF makes the device gone.
    io->unplug(path);
    out.clear();
    // The return value tells the caller whether the device can still be used: true with an empty
    // list means no input for now, false means the device is gone.
    EXPECT_FALSE(dev->readInput(out, &counter));
    EXPECT_TRUE(dev->isGone());
    EXPECT_EQ(dev->errorState(), ENODEV);
    EXPECT_TRUE(contains(capture.lines(), "WARN got EOF on '/dev/usb/hiddev0', assuming device is gone"));
}

std::shared_ptr<Fake::Device> featureDevice()
{
    auto d = std::make_shared<Fake::Device>();
    d->collections = {{0, 1, kVendor | 1, 0}, {1, 1, kVendor | 2, 0}};
    // Flags of 0 make this an array: each of its three slots holds the value of an active usage
    // rather than a state. With a minimum of 1, value 4 stands for the fourth usage, which is
    // field 3, and 0 lies outside [1, 10] and marks an empty slot.
    Fake::Item array = item(0, 3, 1, 10, run(kVendor | 0x41, 10));
    array.values = {0, 4, 0};
    // Reports 3, 4 and 6 belong to the first collection and report 7 to the second, so the device
    // yields two HIDDevices. In report 6 the constant item takes no fields, which leaves 0 to 9
    // for the variable item and 10 to 14 for the array.
    d->reports = {{HID_REPORT_TYPE_FEATURE, 3, {array}},
                  {HID_REPORT_TYPE_OUTPUT, 4, {item(HID_FIELD_VARIABLE, 3, 0, 1, run(kVendor | 0x51, 3))}},
                  {HID_REPORT_TYPE_OUTPUT, 6,
                   {item(HID_FIELD_CONSTANT | HID_FIELD_VARIABLE, 1, 0, 1, {0}),
                    item(HID_FIELD_VARIABLE, 10, 0, 1, run(kVendor | 0x60, 10)), item(0, 2, 1, 5, run(kVendor | 0x70, 5))}},
                  {HID_REPORT_TYPE_OUTPUT, 7, {item(HID_FIELD_VARIABLE, 1, 0, 1, {kVendor | 0x80}, 1)}}};
    return d;
}

TEST_F(LinuxHIDDevTest, featureQueryOfAnArray)
{
    auto dev = open(featureDevice());
    ASSERT_EQ(devices.size(), 2u);
    const int n = devices[0]->number;
    auto r = dev->queryReport(svg::OrderedReport::HID_GET_FEATURE, 3, n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind(), svg::OrderedReport::HID_GET_FEATURE);
    EXPECT_EQ(r->values, (std::map<int32_t, int32_t>{{3, 1}})) << "4 - 1; the zeros are null";
    // A queried report keeps sequence 0, as queryReport is given no counter to number it from.
    EXPECT_EQ(r->sequence(), 0);
    struct Case {
        svg::OrderedReport::Kind kind;
        int id;
        int number;
        std::string line;
    };
    // The refusals cover a kind that cannot be queried, an id the device lacks, and a report owned
    // by a different HIDDevice. Each must return null and name the reason in the log.
    for (const Case& c : std::vector<Case>{
             {svg::OrderedReport::HID_OUTPUT, 4, n,
              "ERROR attempted to query report of invalid type 4 to HIDDevice " + std::to_string(n) + " (of '/dev/usb/hiddev0')"},
             {svg::OrderedReport::HID_FEATURE, 9, n,
              "ERROR attempted to query feature report with non-existing ID #9 on HIDDevice " + std::to_string(n) +
                  " (of '/dev/usb/hiddev0')"},
             {svg::OrderedReport::HID_FEATURE, 3, n + 1,
              "ERROR attempted to query feature report #3 from HIDDevice " + std::to_string(n + 1) +
                  " (of '/dev/usb/hiddev0') but that report is of HIDDevice " + std::to_string(n)}}) {
        EXPECT_EQ(dev->queryReport(c.kind, c.id, c.number), nullptr) << c.line;
        EXPECT_TRUE(contains(capture.lines(), c.line)) << c.line << "\n" << capture.text();
    }
}

TEST_F(LinuxHIDDevTest, outputSends)
{
    auto dev = open(featureDevice());
    ASSERT_EQ(devices.size(), 2u);
    const int n = devices[0]->number;
    auto send = [&](uint32_t id, std::map<int32_t, int32_t> values, svg::OrderedReport::Kind kind = svg::OrderedReport::HID_OUTPUT,
                    int number = -1) {
        // Clearing first means the checks after each call see only what that call sent.
        io->clearSent();
        auto r = std::make_shared<svg::HIDReport>(kind, svg::UTCClockValue(0), devices[0], id, std::move(values));
        return dev->sendReport(r, number < 0 ? n : number);
    };
    ASSERT_TRUE(send(4, {{0, 1}, {2, 1}}));
    ASSERT_EQ(io->usagesSent().size(), 1u);
    // A variable item is written whole. Field 1 is absent from the report, so it goes out as its
    // null value 0 rather than keeping an older state.
    EXPECT_EQ(io->usagesSent()[0].values, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(io->reportsSent(), (std::vector<std::pair<unsigned, uint32_t>>{{HID_REPORT_TYPE_OUTPUT, 4}}));
    // Array fields 10 to 14 (value count 2, minimum 1): slots [2, 5].
    ASSERT_TRUE(send(6, {{11, 1}, {12, 0}, {14, 7}}));
    ASSERT_EQ(io->usagesSent().size(), 2u) << "the constant item is not written";
    // An array slot holds the field's offset in the item plus the minimum: 11 - 10 + 1 = 2 and 14
    // - 10 + 1 = 5. Field 12 is 0 and takes no slot, and the 7 given for field 14 counts only as
    // being set.
    EXPECT_EQ(io->usagesSent()[1].values, (std::vector<int32_t>{2, 5}));
    ASSERT_TRUE(send(6, {{10, 1}, {11, 1}, {13, 1}}));
    // Three fields are set but there are two slots. They are filled in ascending field order, so
    // 10 and 11 become 1 and 2, and 13 is dropped with an error while the report is still sent.
    EXPECT_EQ(io->usagesSent()[1].values, (std::vector<int32_t>{1, 2}));
    const std::string tooMany = "ERROR too many fields present in report for HID array item (HIDDevice " +
                                std::to_string(n) + ", fields 10 to 14, max present is 2) ignoring excess fields";
    EXPECT_TRUE(contains(capture.lines(), tooMany));
    // A field the report lacks is logged, the report still sent; an empty report sends nulls.
    ASSERT_TRUE(send(4, {{20, 1}}));
    EXPECT_TRUE(contains(capture.lines(), "ERROR ignoring non-existing field 20 on HIDDevice " + std::to_string(n)));
    EXPECT_EQ(io->reportsSent().size(), 1u);
    ASSERT_TRUE(send(6, {}));
    EXPECT_EQ(io->usagesSent()[0].values, std::vector<int32_t>(10, 0));
    EXPECT_EQ(io->usagesSent()[1].values, (std::vector<int32_t>{0, 0})) << "null of [1, 5] without null state";
    // Refusals.
    EXPECT_FALSE(send(4, {}, svg::OrderedReport::HID_INPUT));
    EXPECT_TRUE(contains(capture.lines(), "ERROR attempted to send report of invalid type 3 to HIDDevice " +
                                              std::to_string(n) + " (of '/dev/usb/hiddev0')"));
    EXPECT_FALSE(send(9, {}));
    EXPECT_TRUE(contains(capture.lines(), "ERROR attempted to send output report with non-existing ID #9 on HIDDevice " +
                                              std::to_string(n) + " (of '/dev/usb/hiddev0')"));
    EXPECT_FALSE(send(7, {}));
    EXPECT_TRUE(contains(capture.lines(), "ERROR attempted to send output report #7 to HIDDevice " + std::to_string(n) +
                                              " (of '/dev/usb/hiddev0') but that report is of HIDDevice " +
                                              std::to_string(n + 1)));
    // The log is counted before the device is marked gone, so that a line added by the refused
    // send would show up as a difference.
    const size_t lines = capture.lines().size();
    dev->makeGone();
    EXPECT_FALSE(send(4, {{0, 1}}));
    EXPECT_EQ(capture.lines().size(), lines) << "a gone device refuses quietly";
    EXPECT_TRUE(io->usagesSent().empty());
}

TEST_F(LinuxHIDDevTest, plugAndRemovalReports)
{
    auto dev = open(featureDevice());
    ASSERT_EQ(devices.size(), 2u);
    std::vector<svg::ReportPtr> out;
    uint64_t counter = 0;
    // There is one plug report per HIDDevice, not per device node, and they share the caller's
    // counter. A plug report concerns no particular HID report, so its reportId is 0.
    dev->addPlugReports(out, &counter, svg::OrderedReport::HID_PLUGGED);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(hid(out[0]).reportId, 0u);
    EXPECT_EQ(out[0]->sequence(), 1);
    EXPECT_EQ(out[1]->sequence(), 2);
    EXPECT_EQ(hid(out[1]).device, devices[1]);
    // Only HIDDevices somebody still holds get a removal report.
    out.clear();
    // After the erase, devices[0] is the former second HIDDevice, the one the single removal
    // report must name. The test also shows that LinuxHIDDev does not itself keep a HIDDevice
    // alive. The earlier reports are cleared first because they refer to their devices as well.
    devices.erase(devices.begin());
    dev->makeGone();
    dev->addPlugReports(out, &counter, svg::OrderedReport::HID_REMOVED);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->kind(), svg::OrderedReport::HID_REMOVED);
    EXPECT_EQ(out[0]->toString(), "HID Device Removed (" + std::to_string(devices[0]->number) + ")");
}

TEST_F(LinuxHIDDevTest, usbDevicesFileGivesTheStrings)
{
    const std::string dir = qovtest::makeTempDir("usbdevices");
    const std::string file = dir + "/devices";
    // This entry has the same vendor, product and revision as ours and differs in Dev#, 7 against
    // 2. Matching by ids alone would pick up the wrong manufacturer.
    const std::string other = "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  7 Spd=12   MxCh= 0\n"
                              "P:  Vendor=1234 ProdID=5678 Rev=12.03\n"
                              "S:  Manufacturer=Wrong\n";
    // The strings of a device end at the next T: line. The last entry checks this: its product
    // must not replace Button Box.
    const std::string ours = "T:  Bus=01 Lev=01 Prnt=01 Port=01 Cnt=02 Dev#=  2 Spd=12   MxCh= 0\n"
                             "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS= 8 #Cfgs=  1\n"
                             "P:  Vendor=1234 ProdID=5678 Rev=12.03\n"
                             "S:  Manufacturer=Maker Ltd\n"
                             "S:  Product=Button Box\n"
                             "S:  SerialNumber=SN-0001\n"
                             "T:  Bus=02 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 2\n"
                             "S:  Product=Not ours\n";
    qovtest::writeFile(file, other + ours);
    // The files are tried in order, so a missing first one must not prevent the second from being
    // read.
    io->setUSBDevicesFiles({dir + "/missing", file});
    auto d = vendorDevice();
    // The version is compared digit by digit in hexadecimal form: 0x1203 corresponds to Rev=12.03
    // in the file.
    d->info.version = 0x1203;
    auto dev = open(d);
    EXPECT_EQ(dev->manufacturer(), "Maker Ltd");
    EXPECT_EQ(dev->product(), "Button Box");
    EXPECT_EQ(dev->serialNumber(), "SN-0001");
    EXPECT_EQ(devices.at(0)->productName, "Button Box");
    // A line of 255 characters does not fit the line buffer: reading stops there.
    qovtest::writeFile(file, ours.substr(0, ours.find("S:")) + "S:  Manufacturer=" + std::string(238, 'x') + "\n" +
                                 "S:  Product=After\n");
    // The prefix "S:  Manufacturer=" has 17 characters, and 17 + 238 makes 255. Since reading
    // stops at that line, the Product line after it is not reached and the product stays empty.
    auto cut = std::make_shared<LinuxHIDDev>(io);
    Automaton::HIDDeviceVector more;
    Fake::Node n;
    n.device = d;
    io->addNode("/dev/usb/hiddev1", n);
    cut->open("/dev/usb/hiddev1", more);
    EXPECT_TRUE(contains(capture.lines(), "ERROR failed reading complete line from USB devices file"));
    EXPECT_EQ(cut->product(), "");
    // A revision that differs, and no file at all.
    qovtest::writeFile(file, ours.substr(0, ours.find("P:")) + "P:  Vendor=1234 ProdID=5678 Rev=12.04\nS:  Product=X\n");
    // Bus and device number still match here, but Rev=12.04 does not agree with 0x1203. The
    // strings after a mismatched line are not taken, as they may describe other hardware.
    auto bad = std::make_shared<LinuxHIDDev>(io);
    io->addNode("/dev/usb/hiddev2", n);
    bad->open("/dev/usb/hiddev2", more);
    EXPECT_TRUE(contains(capture.lines(), "ERROR mismatch in product ID line from USB devices file"));
    EXPECT_EQ(bad->product(), "");
    io->setUSBDevicesFiles({dir + "/missing"});
    auto none = std::make_shared<LinuxHIDDev>(io);
    io->addNode("/dev/usb/hiddev3", n);
    EXPECT_EQ(none->open("/dev/usb/hiddev3", more), 1) << "only the strings are lost";
    EXPECT_TRUE(contains(capture.lines(), "ERROR failed to open USB devices file (No such file or directory), cannot "
                                          "get device strings, is usbfs / debugfs mounted?"));
    qovtest::removeTree(dir);
}

// The Linux thread with its HID folder: the quiet period, plug reports, input through poll,
// sends, removal.
TEST(LinuxHIDDevThreadTest, plugReadSendAndRemoveThroughTheThread)
{
    LogCapture capture{FSM::loggerName()};
    const std::string dir = qovtest::makeTempDir("hid-thread");
    const std::string usb = dir + "/usb";
    mkdir(usb.c_str(), 0755);
    const dev_t rdev = makedev(240, 7);
    // Creating a device node needs privileges that a test run may lack, so the test is skipped
    // rather than failed.
    if (mknod((usb + "/hiddev0").c_str(), S_IFCHR | 0600, rdev) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    auto io = std::make_shared<Fake>();
    Fake::Node node;
    // The real folder entry and the scripted node carry the same device number, so both describe
    // one device.
    node.rdev = rdev;
    node.device = featureDevice();
    // The new input report lies in collection 0, which already has a HIDDevice. The count
    // therefore stays at two.
    node.device->reports.push_back({HID_REPORT_TYPE_INPUT, 1, {item(HID_FIELD_VARIABLE, 1, 0, 1, {kVendor | 0x90})}});
    io->addNode(usb + "/hiddev0", node);

    PosixAutomaton a(true);
    // The replacements for the CEC side, the hiddev layer, the folder and the scan period are all
    // in place before the first scan and before the thread starts.
    a.setHdmiCec(std::make_unique<sim::RecordingHdmiCec>());
    a.setHiddevIo(io);
    a.setUSBDir(usb);
    a.setRescanPeriod(std::chrono::milliseconds(50));
    // Both scans are given the same time. Only the folder's timestamp changes between them, so
    // that alone decides whether the scan goes ahead.
    const int64_t now = a.getTime().count();
    std::vector<svg::ReportPtr> reports;
    // Changed a moment ago: the scan waits for 20 quiet seconds.
    EXPECT_TRUE(a.rescanHotPlug(svg::UTCClockValue(now), &reports));
    EXPECT_TRUE(a.enumerateHIDDevices().empty());
    EXPECT_TRUE(contains(capture.lines(), "DEBUG waiting for device changes to quiesce"));
    // Moving the folder's times 60 seconds back puts the last change well beyond the 20 quiet
    // seconds, with no need for the test to wait.
    timeval old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    utimes(usb.c_str(), old);
    EXPECT_TRUE(a.rescanHotPlug(svg::UTCClockValue(now), &reports));
    // The list is held until the test ends. That matters for the unplug step, because a removal
    // report is made only for a HIDDevice that somebody still holds.
    const auto listed = a.enumerateHIDDevices();
    ASSERT_EQ(listed.size(), 2u);
    // Plug reports from these direct scans land in the vector passed in. The first report read
    // from the running automaton below is therefore the input report.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]->kind(), svg::OrderedReport::HID_PLUGGED);

    ASSERT_TRUE(a.start());
    io->queueRead(usb + "/hiddev0", {Fake::marker(1), Fake::usage(1, 0, 0, kVendor | 0x90, 1)});
    svg::ReportPtr in;
    // One deadline covers all three waits below, so a stuck thread makes the test fail after about
    // 20 seconds instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // readReport returns null when nothing is ready, and the report comes from another thread, so
    // the test polls with short sleeps.
    while (!in && std::chrono::steady_clock::now() < until) {
        in = a.readReport();
        if (!in)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->kind(), svg::OrderedReport::HID_INPUT);
    EXPECT_EQ(static_cast<svg::HIDReport&>(*in).values, (std::map<int32_t, int32_t>{{0, 1}}));
    // A document's output report reaches the device.
    a.postReport(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_OUTPUT, svg::UTCClockValue(0), listed[0], 4u,
                                                  std::map<int32_t, int32_t>{{1, 1}}));
    // postReport hands the report over to the thread, so the write to the device shows up some
    // time later and has to be waited for.
    EXPECT_TRUE([&] {
        while (std::chrono::steady_clock::now() < until) {
            if (!io->reportsSent().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }());
    // Unplugged: removal reports and an empty list.
    io->unplug(usb + "/hiddev0");
    std::vector<svg::ReportPtr> removed;
    // One unplugged node must give two removal reports, one for each HIDDevice it carried.
    while (removed.size() < 2 && std::chrono::steady_clock::now() < until) {
        if (auto r = a.readReport())
            removed.push_back(r);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0]->kind(), svg::OrderedReport::HID_REMOVED);
    EXPECT_TRUE(a.enumerateHIDDevices().empty());
    // The thread is stopped before the folder it scans is deleted.
    a.shutdown();
    EXPECT_TRUE(contains(capture.lines(), "INFO Linux HID '" + usb + "/hiddev0' has been removed"));
    unlink((usb + "/hiddev0").c_str());
    qovtest::removeTree(dir);
}

} // namespace
