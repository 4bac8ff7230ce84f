// The HDMI-CEC thread on the scripted adapter and TV: start-up and registration, TV power with
// its fallbacks and verification, received messages, the adapter's events and the loop.
#include "device/comportfsm/tests/CecRig.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace comport;
using namespace comport::test;
using Msg = HdmiCec::CecMsg;

namespace {

// The file expected after a normal start: the TV found on address 0 with version code 5 shown as
// 1.4 and power status 1 shown as standby. It is compared after sorting, so key order and spacing
// here do not matter.
constexpr const char* kReady =
    R"([{"cec":{"devices":[{"cec_version":"1.4","logical_address":0,"logical_address_name":"TV",)"
    R"("power_status":"standby"}],"logical_address":4,"logical_address_name":"Playback Device 1",)"
    R"("physical_address":"1.0.0.0","registered":true},"cec_capable":1,"link_type":"HDMI",)"
    R"("mode":{"height":1080,"width":1920},"mon_pm_supported":1,"mon_power_save":0,"mon_present":1,)"
    R"("mon_powered":0,"name":"card0-HDMI-A-1","power_state":1}])";

// Wraps raw bytes, header first, as a received kernel frame. The caller must keep to 16 bytes, the
// size of the array copied into; the longest row in this file has six.
cec_msg frame(const std::vector<uint8_t>& bytes)
{
    cec_msg m{};
    m.len = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.msg);
    return m;
}

// Prints the rig's log for whoever reads the test output; it checks nothing.
void printExchange(const CecRig& rig)
{
    std::cout << "frames exchanged with the TV:\n";
    for (const auto& line : rig.io->log())
        std::cout << "  " << line << "\n";
}

TEST(HdmiCecStartTest, claimsAnAddressFindsTheTVAndWritesTheFile)
{
    CecRig rig;
    rig.begin();
    // Set-up: exclusive initiator and follower, addresses cleared, then one playback claim.
    EXPECT_EQ(rig.io->modes(), std::vector<uint32_t>{0x32});
    const auto addrs = rig.io->logAddrs();
    // The entries are indexed below, so the test must stop if there are fewer than two.
    ASSERT_EQ(addrs.size(), 2u);
    // The first call, with no addresses, releases what the adapter held; the second makes the
    // claim.
    EXPECT_EQ(addrs[0].num_log_addrs, 0);
    EXPECT_EQ(addrs[1].num_log_addrs, 1);
    EXPECT_EQ(addrs[1].cec_version, CEC_OP_CEC_VERSION_1_4);
    EXPECT_EQ(addrs[1].vendor_id, CEC_VENDOR_ID_NONE);
    EXPECT_EQ(addrs[1].flags, CEC_LOG_ADDRS_FL_ALLOW_UNREG_FALLBACK);
    EXPECT_EQ(addrs[1].primary_device_type[0], CEC_OP_PRIM_DEVTYPE_PLAYBACK);
    EXPECT_EQ(addrs[1].log_addr_type[0], CEC_LOG_ADDR_TYPE_PLAYBACK);
    EXPECT_TRUE(rig.logged("INFO using device node /dev/cec0 as CEC adapter"));
    EXPECT_TRUE(rig.logged("INFO registered in CEC network with logical address 4 and physical address 1.0.0.0"));
    EXPECT_TRUE(rig.logged("INFO detected HDMI sink with CEC TV functionality"));
    // Physical address, the TV probe, its version, then its power status.
    EXPECT_EQ(rig.sentSinceMark(), (std::vector<std::string>{"4f:84:10:00:04", "40", "40:9f", "40:8f"}));
    EXPECT_EQ(rig.cec->tv().m_eState, HdmiCec::DeviceStatus::Present);
    // 5 is the code for version 1.4.
    EXPECT_EQ(rig.cec->tv().m_eCecVersion, 5);
    EXPECT_TRUE(rig.cec->tv().m_bReady);
    // 1 is standby, the state in which the scripted TV starts.
    EXPECT_EQ(rig.cec->tv().m_ePowerStatus, 1u);
    EXPECT_EQ(jqSorted(rig.dir, rig.file()), jqSorted(rig.dir, kReady));
    // The file uses the JSON module's layout: tab-indented, no newline at the end.
    EXPECT_EQ(rig.file().substr(0, 4), "[\n\t{");
    EXPECT_NE(rig.file().back(), '\n');
}

// The initial state reports a valid physical address and no claimed address: the player stays
// Unregistered and sends nothing directed (a header with initiator 0 would speak for the TV).
TEST(HdmiCecStartTest, noClaimedAddressSendsNothingAsTheTV)
{
    sim::FakeCecIo::Adapter adapter;
    adapter.claimMask = 0; // the claim brings nothing
    CecRig rig({{"card0-HDMI-A-1"}}, adapter);
    rig.begin();
    // A power request is made although there is no address to send it from; the six seconds after
    // it give timed work the chance to put out a directed frame.
    rig.cec->setDisplayPowerState(true);
    rig.advance(6000);
    EXPECT_EQ(rig.cec->logicalAddress(), HdmiCec::Unregistered);
    EXPECT_FALSE(rig.cec->isRegistered());
    EXPECT_TRUE(rig.logged("INFO registered in CEC network with logical address 15 and physical address 1.0.0.0"));
    for (const auto& frame : rig.io->sent()) {
        // The high nibble is the sender, the low one the receiver. 0 is the TV and 15 is
        // broadcast.
        EXPECT_NE(frame[0] >> 4, 0) << CecRig::hex(frame);
        EXPECT_EQ(frame[0] & 0xf, 15) << "directed while unregistered: " << CecRig::hex(frame);
    }
    // A real claim later starts the normal exchange from address 4.
    rig.mark();
    // Bit n of the mask stands for logical address n, so bit 4 is Playback Device 1.
    rig.io->stateChange(0x1000, 1u << 4);
    rig.settle();
    // front() below needs at least one frame.
    ASSERT_FALSE(rig.sentSinceMark().empty());
    EXPECT_EQ(rig.sentSinceMark().front(), "4f:84:10:00:04");
    EXPECT_EQ(rig.cec->logicalAddress(), HdmiCec::PlaybackDevice1);
}

TEST(HdmiCecPowerTest, imageViewOnRefusedFallsBackToTextViewOn)
{
    CecRig rig;
    // Maps an opcode to the abort reason that the TV answers with; 04 is <Image View On>. It is
    // set before begin so that the TV has this behaviour from the start.
    rig.io->tv().aborts[0x04] = 0; // unrecognized
    rig.begin();
    rig.mark();
    rig.cec->setDisplayPowerState(true);
    rig.settle();
    // The wake-up command is followed at once by the broadcast <Active Source>. When the abort
    // arrives, <Text View On> (0d) replaces the refused command and the announcement is sent
    // again.
    EXPECT_EQ(rig.sentSinceMark(), (std::vector<std::string>{"40:04", "4f:82:10:00", "40:0d", "4f:82:10:00"}));
    EXPECT_TRUE(rig.logged("WARN TV does not implement <Image View On>, trying fallback"));
    // Recorded because reason 0 means the TV does not know the opcode at all, so asking again
    // would not help.
    EXPECT_TRUE(rig.cec->tv().m_bNoImageViewOn);
    // No rejection within 1500 ms counts as accepted; verified 3 s after that.
    rig.mark();
    // 4490 and 20 more milliseconds lie either side of 4500, that is 1500 for acceptance plus 3000
    // before the check. A single longer step would not show that the query was held back.
    rig.advance(4490);
    EXPECT_TRUE(rig.sentSinceMark().empty());
    rig.advance(20);
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"40:8f"});
    EXPECT_TRUE(rig.logged("DEBUG TV power transition verified"));
    // 0 is on, which is what the power request asked for.
    EXPECT_EQ(rig.cec->tv().m_ePowerStatus, 0u);
    EXPECT_NE(rig.file().find("\"mon_powered\": 1"), std::string::npos) << rig.file();
    printExchange(rig);
}

TEST(HdmiCecPowerTest, refusedImageViewOnIsRetriedTwice200msApart)
{
    CecRig rig;
    rig.io->tv().aborts[0x04] = 4; // refused
    rig.begin();
    rig.mark();
    // sentTimes covers the whole run, not just the part since the mark, so the index of the first
    // new frame is kept.
    const size_t first = rig.io->sent().size();
    rig.cec->setDisplayPowerState(true);
    rig.settle();
    // Covers both pauses of 200 ms and the fallback that follows the third refusal.
    rig.advance(1000);
    const auto sent = rig.sentSinceMark();
    const std::vector<std::string> want = {"40:04", "4f:82:10:00", "40:04", "4f:82:10:00",
                                           "40:04", "4f:82:10:00", "40:0d", "4f:82:10:00"};
    // Further frames may come within that second, so only the first eight are compared.
    ASSERT_GE(sent.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 8), want);
    const auto& t = rig.sentTimes();
    // Each try sends two frames, the command and <Active Source>, so the next command is two
    // places further on.
    EXPECT_EQ(t[first + 2] - t[first], 200);
    EXPECT_EQ(t[first + 4] - t[first + 2], 200);
    EXPECT_TRUE(rig.logged("DEBUG TV aborted <Image View On> with reason 4, retrying"));
    EXPECT_TRUE(rig.logged("WARN TV aborted <Image View On> with reason 4, trying fallback"));
}

TEST(HdmiCecPowerTest, failedVerificationTriesUserControlThenGivesUp)
{
    CecRig rig;
    rig.io->tv().followsPowerCommands = false; // accepts every command, stays in standby
    rig.begin();
    rig.mark();
    rig.cec->setDisplayPowerState(true);
    rig.settle();
    EXPECT_EQ(rig.sentSinceMark(), (std::vector<std::string>{"40:04", "4f:82:10:00"}));
    rig.mark();
    rig.advance(4510); // no rejection within 1500 ms counts as accepted; verified 3 s later
    // The query (8f) still finds standby, so the user control path follows: 44:6d presses the
    // power-on key, 45 releases it, and <Active Source> is announced again.
    EXPECT_EQ(rig.sentSinceMark(), (std::vector<std::string>{"40:8f", "40:44:6d", "40:45", "4f:82:10:00"}));
    EXPECT_TRUE(rig.logged("WARN TV power transition failed, trying alternate mechanism"));
    rig.mark();
    // The second mechanism gets the same 4500 ms. Its query fails too, and then the operation ends
    // with an error and no third attempt.
    rig.advance(4510);
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"40:8f"});
    EXPECT_TRUE(rig.logged("ERROR TV power transition failed"));
    // After giving up, the TV must be free for the next request.
    EXPECT_TRUE(rig.cec->tv().idle());
    printExchange(rig);
}

TEST(HdmiCecPowerTest, standbyAndItsFallbacks)
{
    CecRig rig;
    rig.begin();
    rig.mark();
    rig.cec->setDisplayPowerState(false);
    rig.settle();
    // Only <Standby> goes out; switching off announces no source.
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"40:36"});
    EXPECT_TRUE(rig.logged("INFO sending CEC command for PowerOff"));
    EXPECT_NE(rig.file().find("\"mon_power_save\": 1"), std::string::npos) << rig.file();
    // A TV that supports neither standby nor user control gets nothing at the next request.
    rig.advance(5000);
    // The TV is switched on first so that the last request is a real change. Each five-second step
    // outlasts the 4500 ms that an operation takes, so no request has to wait for an earlier one.
    rig.cec->setDisplayPowerState(true);
    rig.advance(5000);
    // The flags are set by hand in place of having the TV refuse both commands.
    rig.cec->m_oTV.m_bNoStandby = true;
    rig.cec->m_oTV.m_bNoUserControl = true;
    rig.mark();
    rig.cec->setDisplayPowerState(false);
    rig.settle();
    EXPECT_TRUE(rig.sentSinceMark().empty());
    EXPECT_TRUE(rig.logged("ERROR TV does not support commands to put to standby"));
}

TEST(HdmiCecPowerTest, absentSinkGetsOneActiveSourceAndNoTVCommand)
{
    CecRig rig;
    // Set before begin, so the first probe already goes unanswered and the sink is marked absent.
    rig.io->tv().present = false;
    rig.begin();
    EXPECT_EQ(rig.cec->tv().m_eState, HdmiCec::DeviceStatus::Absent);
    EXPECT_TRUE(rig.logged("WARN HDMI sink does not support CEC TV functionality"));
    rig.mark();
    rig.cec->setDisplayPowerState(true);
    rig.settle();
    // The announcement is a broadcast, so it does not depend on a TV at address 0.
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"4f:82:10:00"});
    rig.mark();
    // The same request again: this device is already the active source, so nothing is repeated.
    rig.cec->setDisplayPowerState(true);
    rig.advance(1000);
    EXPECT_TRUE(rig.sentSinceMark().empty());
    // Without a TV the device list is empty, mon_pm_supported is 0 and mon_powered is left out,
    // while this device still counts as the active source.
    const std::string want =
        R"([{"cec":{"devices":[],"is_active_source":true,"logical_address":4,"logical_address_name":"Playback Device 1",)"
        R"("physical_address":"1.0.0.0","registered":true},"cec_capable":1,"link_type":"HDMI",)"
        R"("mode":{"height":1080,"width":1920},"mon_pm_supported":0,"mon_power_save":0,"mon_present":1,)"
        R"("name":"card0-HDMI-A-1","power_state":1}])";
    EXPECT_EQ(jqSorted(rig.dir, rig.file()), jqSorted(rig.dir, want));
}

TEST(HdmiCecPowerTest, requestActiveSourceAfter5sThenAnnounceAfter1500ms)
{
    CecRig rig;
    rig.io->tv().powerStatus = 0; // on, and nothing requested: the player takes the source
    rig.begin();
    rig.mark();
    // 4900 and 200 ms lie either side of the 5 s wait. Then 85, <Request Active Source>, asks
    // whether some other device is active.
    rig.advance(4900);
    // The streamed front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(rig.sentSinceMark().empty()) << rig.sentSinceMark().front();
    rig.advance(200);
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"4f:85"});
    rig.mark();
    // The clock is about 100 ms past the request here, so 1300 more stays short of the 1500 ms
    // wait and the next 200 passes it. Nobody answered, so the player announces itself.
    rig.advance(1300);
    EXPECT_TRUE(rig.sentSinceMark().empty());
    rig.advance(200);
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"4f:82:10:00"});
    EXPECT_EQ(rig.cec->activeSource().m_uAddr, 0x1000);
}

TEST(HdmiCecPowerTest, statusChangeWithUnknownVersionAsksForTheVersionAgain)
{
    CecRig rig;
    rig.io->tv().answerVersion = false;
    rig.begin();
    // The four tries take 6000 ms. The start then goes on with the version left at -1.
    rig.advance(7000); // four tries of 1500 ms, then ready anyway
    EXPECT_TRUE(rig.logged("WARN timeout waiting for CEC version from TV, giving up"));
    EXPECT_EQ(rig.cec->tv().m_eCecVersion, -1);
    rig.mark();
    rig.io->tv().powerStatus = 0; // the next poll, 10 s later, finds it on
    rig.advance(10000);
    EXPECT_TRUE(rig.logged("DEBUG TV power status change, re-queueing <Get Cec Version>"));
    // The poll itself also sends frames, so the version request is searched for and not expected
    // at a fixed place.
    const auto sent = rig.sentSinceMark();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "40:9f"), sent.end());
}

// The routing messages, each from a known active source.
TEST(HdmiCecRxTest, routingChangesTheActiveSource)
{
    struct Case {
        const char* name;
        uint16_t active; // 0xffff: none known
        std::vector<uint8_t> frame;
        uint16_t after;
    };
    const std::vector<Case> cases = {
        {"change below the old", 0x1100, {0x5f, 0x80, 0x11, 0x00, 0x12, 0x00}, 0x1200},
        {"change elsewhere", 0x2000, {0x5f, 0x80, 0x11, 0x00, 0x12, 0x00}, 0x2000},
        {"change elsewhere by the TV", 0x2000, {0x0f, 0x80, 0x11, 0x00, 0x12, 0x00}, 0x1200},
        {"change from the root", 0x3000, {0x5f, 0x80, 0x00, 0x00, 0x12, 0x00}, 0x1200},
        {"change short", 0x1100, {0x5f, 0x80, 0x11, 0x00, 0x12}, 0x1100},
        {"info below", 0x1200, {0x5f, 0x81, 0x12, 0x10}, 0x1210},
        {"info elsewhere", 0x1200, {0x5f, 0x81, 0x13, 0x00}, 0x1200},
        {"info unknown source", 0xffff, {0x5f, 0x81, 0x12, 0x10}, 0xffff},
        {"active source", 0xffff, {0x5f, 0x82, 0x21, 0x00}, 0x2100},
        {"set stream path", 0x2100, {0x0f, 0x86, 0x30, 0x00}, 0x3000},
        {"directed routing change", 0x1100, {0x54, 0x80, 0x11, 0x00, 0x12, 0x00}, 0x1100},
    };
    for (const Case& c : cases) {
        // A rig per row, because the active source outlives the message that set it.
        CecRig rig;
        rig.begin();
        if (c.active != 0xffff) {
            // The starting source is set through the normal path, as an <Active Source> from
            // address 5 with the high byte first.
            rig.cec->processRxMsg(
                HdmiCecLinuxMedia::decode(frame({0x5f, 0x82, uint8_t(c.active >> 8), uint8_t(c.active)})));
        }
        // Handed straight to the message handler, so neither the adapter nor the loop takes part.
        rig.cec->processRxMsg(HdmiCecLinuxMedia::decode(frame(c.frame)));
        EXPECT_EQ(rig.cec->activeSource().m_uAddr, c.after) << c.name;
    }
}

TEST(HdmiCecRxTest, answersAsAPlaybackDevice)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        std::vector<std::string> answer;
    };
    // An answer swaps the two header nibbles: 54:9f from device 5 gets 45:9e:05. The name request
    // (46) is not supported and is refused with 00:46:00, the opcode and reason 0, but only for a
    // sender that has an address; 15 cannot be answered directly. The empty rows are frames that
    // are broadcast though they should be directed, or the reverse, too short, or that ask for no
    // reply.
    const std::vector<Case> cases = {
        {"give osd name", {0x04, 0x46}, {"40:00:46:00"}},
        {"give osd name unregistered", {0xf4, 0x46}, {}},
        {"give device power status", {0x04, 0x8f}, {"40:90:00"}},
        {"get cec version", {0x54, 0x9f}, {"45:9e:05"}},
        {"give physical address", {0x04, 0x83}, {"4f:84:10:00:04"}},
        {"standby from the tv", {0x04, 0x36}, {}},
        {"broadcast get cec version", {0x0f, 0x9f}, {}},
        {"set stream path to us", {0x0f, 0x86, 0x10, 0x00}, {"4f:82:10:00"}},
        {"request active source, not us", {0x5f, 0x85}, {}},
        {"directed active source", {0x54, 0x82, 0x10, 0x00}, {}},
        {"short report power status", {0x04, 0x90}, {}},
    };
    for (const Case& c : cases) {
        CecRig rig;
        rig.begin();
        // Set after begin so that the frames of the start-up do not count as an answer.
        rig.mark();
        rig.io->receive(c.frame);
        rig.settle();
        EXPECT_EQ(rig.sentSinceMark(), c.answer) << c.name;
    }
    // The log lines and the active source are checked on one further rig, outside the table.
    CecRig rig;
    rig.begin();
    rig.io->receive({0x04, 0x90});
    rig.settle();
    EXPECT_TRUE(rig.logged("WARN ignoring short <Report Power Status> (#params 0)"));
    rig.io->receive({0xf4, 0x46});
    rig.settle();
    EXPECT_TRUE(rig.logged("DEBUG ignoring RX Unknown from unregistered device"));
    // Our own stream path: announced, and the acknowledged announcement makes us the source.
    rig.io->receive({0x0f, 0x86, 0x10, 0x00});
    rig.settle();
    EXPECT_EQ(rig.cec->activeSource().m_uAddr, 0x1000);
    EXPECT_NE(rig.file().find("\"is_active_source\": true"), std::string::npos) << rig.file();
}

TEST(HdmiCecRxTest, aMessageFromAnAbsentTVProbesItAgain)
{
    CecRig rig;
    rig.io->tv().present = false;
    rig.begin();
    // The probe below would prove nothing if the TV had been found at the start.
    ASSERT_EQ(rig.cec->tv().m_eState, HdmiCec::DeviceStatus::Absent);
    rig.io->tv().present = true;
    rig.mark();
    // Any content would do as long as the sender is 0; this one is an <Active Source> for the root
    // address.
    rig.io->receive({0x0f, 0x82, 0x00, 0x00});
    rig.settle();
    ASSERT_FALSE(rig.sentSinceMark().empty());
    // The poll must come first: the TV's other details are asked for only once it has answered.
    EXPECT_EQ(rig.sentSinceMark().front(), "40");
    EXPECT_EQ(rig.cec->tv().m_eState, HdmiCec::DeviceStatus::Present);
}

TEST(HdmiCecLinuxTest, twelveReceiveErrorsLogElevenLinesAndTheSuppression)
{
    CecRig rig;
    rig.begin();
    // Two kinds of error feed one counter: six reads that fail and six frames that arrive with a
    // bad status. The first eleven are logged, six and five, and the twelfth gives the suppression
    // line in place of its own.
    for (int i = 0; i < 6; ++i)
        rig.io->failReceive(EIO);
    for (int i = 0; i < 6; ++i)
        rig.io->receive({0x04, 0x8f}, CEC_RX_STATUS_TIMEOUT);
    // More passes than the twelve queued errors, so that the queue is drained.
    for (int i = 0; i < 20; ++i)
        rig.cec->runPass();
    EXPECT_EQ(rig.count("ERROR failed to retrieve received messages: Input/output error"), 6u);
    EXPECT_EQ(rig.count("ERROR dropping message received with errors"), 5u);
    EXPECT_EQ(rig.count("ERROR too many receive errors, suppressing log"), 1u);
    const auto lines = rig.capture.lines();
    const auto supp = std::find(lines.begin(), lines.end(), "ERROR too many receive errors, suppressing log");
    // Counts from the suppression line onwards, which checks the order as well as the number.
    EXPECT_EQ(std::count(supp, lines.end(), "ERROR dropping message received with errors"), 0)
        << "nothing after the suppression line";
    rig.mark();
    // One good frame ends the suppression, and it is still handled: the power status query gets
    // its answer.
    rig.io->receive({0x04, 0x8f});
    rig.settle();
    EXPECT_TRUE(rig.logged("INFO messages received without errors, disabling log suppression"));
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"40:90:00"});
}

TEST(HdmiCecLinuxTest, adapterMatchesAnOutputByName)
{
    struct Case {
        const char* output;
        const char* adapter;
        bool used;
    };
    // An output matches when it equals the adapter's name or has just "card", a number and a dash
    // before it. "xcard0-" shows that a matching end alone is not enough, and "card12-" that the
    // number may have two digits.
    for (const Case& c : std::vector<Case>{{"card0-HDMI-A-1", "HDMI-A-1", true},
                                           {"HDMI-A-1", "HDMI-A-1", true},
                                           {"xcard0-HDMI-A-1", "HDMI-A-1", false},
                                           {"card12-DP-1", "DP-1", true},
                                           {"card0-HDMI-A-2", "HDMI-A-1", false}}) {
        sim::FakeCecIo::Adapter a;
        a.name = c.adapter;
        CecRig rig({{c.output}}, a);
        rig.begin();
        EXPECT_EQ(rig.cec->adapterOutput(), c.used ? 0 : -1) << c.output;
        // The adapter that fits no output must not stay open.
        EXPECT_EQ(rig.io->openCount(), c.used ? 1 : 0) << c.output;
        if (!c.used) {
            EXPECT_TRUE(rig.logged(std::string("INFO CEC device (driver 'fake', name '") + c.adapter +
                                   "') does not match any output, ignoring"));
        }
    }
}

TEST(HdmiCecLinuxTest, capabilitiesAreChecked)
{
    struct Case {
        uint32_t caps;
        bool failQuery;
        const char* line;
    };
    // These three bits together are the 0xe seen in the second message.
    const uint32_t good = CEC_CAP_LOG_ADDRS | CEC_CAP_TRANSMIT | CEC_CAP_PASSTHROUGH;
    // The first line prints the unwanted bit, 0x1: such an adapter expects software to set its
    // physical address. The second prints the whole required mask, although only the passthrough
    // bit is absent.
    for (const Case& c : std::vector<Case>{
             {good | CEC_CAP_PHYS_ADDR, false, "ERROR CEC device has incompatible capabilities 0x1"},
             {CEC_CAP_LOG_ADDRS | CEC_CAP_TRANSMIT, false, "ERROR CEC device lacks some of the required capabilities 0xe"},
             {good, true, "ERROR failed to query CEC capabilities: Input/output error"}}) {
        sim::FakeCecIo::Adapter a;
        a.capabilities = c.caps;
        a.failCaps = c.failQuery;
        CecRig rig({{"card0-HDMI-A-1"}}, a);
        rig.begin();
        EXPECT_TRUE(rig.logged(c.line)) << c.line;
        // A refused adapter is closed again and counts as not found.
        EXPECT_EQ(rig.io->openCount(), 0);
        EXPECT_TRUE(rig.logged("INFO no CEC adapter found"));
    }
}

TEST(HdmiCecLinuxTest, stateChanges)
{
    CecRig rig;
    rig.begin();
    // Two wanted addresses: the lowest is taken, the rest warned about.
    rig.io->stateChange(0x1000, 0x0110);
    rig.settle();
    EXPECT_EQ(rig.cec->logicalAddress(), HdmiCec::PlaybackDevice1);
    EXPECT_TRUE(rig.logged("WARN got extra unrequested logical addresses (mask 0x110)"));
    // Bit 0 is the TV's address, which a player must not take, so it is passed over and bit 8,
    // Playback Device 2, is used.
    rig.io->stateChange(0x1000, 0x0001 | 0x0100);
    rig.settle();
    EXPECT_TRUE(rig.logged("WARN got undesired logical addresses (mask 0x101)"));
    EXPECT_EQ(rig.cec->logicalAddress(), HdmiCec::PlaybackDevice2);
    // The physical address is still valid here, so this is a failed claim and not a disconnection.
    rig.io->stateChange(0x1000, 0);
    rig.settle();
    EXPECT_TRUE(rig.logged("ERROR did not get any of the requested logical addresses"));
    // The address goes: unavailable once, and nothing can be sent.
    rig.io->stateChange(0xffff, 0);
    rig.settle();
    EXPECT_FALSE(rig.cec->activatedState());
    // The count guards against the notice being repeated on later passes.
    EXPECT_EQ(rig.count("DEBUG HDMI-CEC no longer available"), 1u);
    // sendMessage is called directly, past the queue, so the refusal comes back as its result.
    EXPECT_EQ(rig.cec->sendMessage(rig.cec->Standby(HdmiCec::TV)), Msg::Error);
    EXPECT_TRUE(rig.logged("ERROR attempted to send message but not activated"));
    // Lost messages and unknown events are only logged.
    cec_event lost{};
    lost.event = CEC_EVENT_LOST_MSGS;
    lost.lost_msgs.lost_msgs = 3;
    rig.io->event(lost);
    cec_event odd{};
    odd.event = 77;
    rig.io->event(odd);
    rig.settle();
    EXPECT_TRUE(rig.logged("ERROR 3 CEC messages were lost"));
    EXPECT_TRUE(rig.logged("WARN dequed unknown event 77"));
}

TEST(HdmiCecLinuxTest, transmitErrors)
{
    CecRig rig;
    rig.begin();
    // Interrupted: the head message stays and goes again.
    rig.mark();
    // Fails one transmit. The message stays at the head of the queue and goes out on the next try,
    // so the TV sees it once.
    rig.io->failTransmit(EINTR);
    rig.cec->setDisplayPowerState(false);
    rig.settle();
    EXPECT_EQ(rig.sentSinceMark(), std::vector<std::string>{"40:36"});
    EXPECT_TRUE(rig.logged("TRACE TX msg interrupted, will retry later"));
    // Not configured any more: unavailable.
    rig.io->failTransmit(ENONET);
    rig.cec->queueTxMsg(rig.cec->ImageViewOn(HdmiCec::TV));
    rig.settle();
    EXPECT_FALSE(rig.cec->activatedState());
}

TEST(HdmiCecLinuxTest, hotPlugOfAdapters)
{
    // The last argument leaves the rig without an adapter, so begin finds none.
    CecRig rig({{"card0-HDMI-A-1"}}, {}, false);
    rig.begin();
    EXPECT_TRUE(rig.logged("INFO no CEC adapter found"));
    sim::FakeCecIo::Adapter a;
    // The node has to exist before its event is posted, because handling the event opens it.
    rig.io->addNode("/dev/cec1", a);
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec1", "/dev/cec1", "/devices/cec/cec1", "add", a.rdev});
    rig.settle();
    EXPECT_TRUE(rig.logged("INFO found new CEC adapter /devices/cec/cec1"));
    EXPECT_EQ(rig.cec->adapterOutput(), 0);
    EXPECT_TRUE(rig.cec->isRegistered());
    // Four events about a second device while the first is in use: an extra adapter, the removal
    // of one that was not in use, an action without a meaning here, and an event without a device
    // path. Each is logged and leaves the current adapter alone.
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec2", "/dev/cec2", "/devices/cec/cec2", "add", 0x5200});
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec2", "/dev/cec2", "/devices/cec/cec2", "remove", 0x5200});
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec2", "/dev/cec2", "/devices/cec/cec2", "change", 0x5200});
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec2", "/dev/cec2", "", "add", 0x5200});
    rig.settle();
    EXPECT_TRUE(rig.logged("INFO ignoring new extra CEC adapter /devices/cec/cec2"));
    EXPECT_TRUE(rig.logged("INFO ignoring removal of unhandled CEC adapter /devices/cec/cec2"));
    EXPECT_TRUE(rig.logged("DEBUG ignoring CEC adapter monitor action 'change'"));
    EXPECT_TRUE(rig.logged("ERROR CEC adapter monitor received event for device without devpath"));
    EXPECT_EQ(rig.cec->adapterOutput(), 0);
    // The same path and device number as the adapter in use, so this removal closes it and clears
    // the output.
    rig.udev->post(internal::UdevDevice{"/sys/devices/cec1", "/dev/cec1", "/devices/cec/cec1", "remove", a.rdev});
    rig.settle();
    EXPECT_TRUE(rig.logged("INFO CEC adapter /devices/cec/cec1 removed"));
    EXPECT_EQ(rig.cec->adapterOutput(), -1);
    EXPECT_EQ(rig.io->openCount(), 0);
}

TEST(HdmiCecLoopTest, actionsQueueAndDPM)
{
    CecRig rig({{"card0-HDMI-A-1"}, {"card0-DP-1", true, false}});
    rig.begin();
    std::vector<std::string> results;
    // Makes a callback that notes its tag and result code. In this test 2 stands for a message
    // that was not acknowledged and 1 for a wait that ran out.
    auto record = [&](const char* tag) {
        return [&results, tag](HdmiCec::MsgAction::Result r) {
            results.push_back(std::string(tag) + ":" + std::to_string(r.code));
        };
    };
    // Not acknowledged: the callback at once, never in the list.
    rig.io->tv().present = false;
    // Nobody acknowledges, so there is no answer to wait for and the action must end without
    // entering the list.
    rig.cec->queueTxMsg(rig.cec->UserControlReleased(HdmiCec::TV),
                        HdmiCec::MsgAction(record("nack"), HdmiCec::TV, HdmiCec::OpReportPowerStatus,
                                           HdmiCec::PollingOpcode, 0));
    rig.settle();
    EXPECT_EQ(results, std::vector<std::string>{"nack:2"});
    EXPECT_EQ(rig.cec->pendingActions(), 0u);
    // Acknowledged: waits 1500 ms (0 given) for its answer.
    rig.io->tv().present = true;
    rig.settle();
    rig.advance(2000); // the TV is found again and asked for its version
    results.clear();
    // Other work may have actions waiting, so the count is compared with this one and not with
    // zero.
    const size_t before = rig.cec->pendingActions();
    // The answer is expected from the audio system, which does not speak here, so this action can
    // only end by running out of time.
    rig.cec->queueTxMsg(rig.cec->UserControlReleased(HdmiCec::TV),
                        HdmiCec::MsgAction(record("ack"), HdmiCec::AudioSystem, HdmiCec::OpReportPowerStatus,
                                           HdmiCec::PollingOpcode, 0));
    rig.settle();
    EXPECT_EQ(rig.cec->pendingActions(), before + 1);
    EXPECT_EQ(rig.cec->m_lstActions.back().m_oTimer.deadline(), rig.now + 1500);
    // Two delays side by side both end in the same pass; no message ends a delay.
    rig.cec->addMsgAction(HdmiCec::MsgAction(record("d1"), 200));
    rig.cec->addMsgAction(HdmiCec::MsgAction(record("d2"), 200));
    // A <Feature Abort> from the TV. A delay waits for no message, so this frame must end neither
    // d1 nor d2.
    rig.io->receive({0x04, 0x00, 0xff, 0x00});
    // 190 and 20 ms lie either side of the 200 ms delays.
    rig.advance(190);
    EXPECT_TRUE(results.empty());
    rig.advance(20);
    EXPECT_EQ(results, (std::vector<std::string>{"d1:1", "d2:1"}));
    // Passes the 1500 ms deadline of the action that is still waiting.
    rig.advance(1500);
    EXPECT_EQ(results.back(), "ack:1");
    // A duplicate of the head entry is dropped.
    const Msg rel = rig.cec->UserControlReleased(HdmiCec::TV);
    rig.cec->queueTxMsg(rel);
    // The same message is already at the head and not yet sent, so this second one is not added.
    rig.cec->queueTxMsgNoDup(rel, HdmiCec::MsgAction());
    EXPECT_EQ(rig.cec->txQueue().size(), 1u);
    rig.settle();
    // The request flag: cleared the first time only.
    rig.cec->setDisplayPowerState(true);
    rig.settle();
    EXPECT_TRUE(rig.cec->activeSourceSent());
    rig.cec->setDisplayPowerState(true);
    EXPECT_TRUE(rig.cec->activeSourceSent());
    // DPM: the two outputs are switched, the device is told once.
    rig.cec->setDisplayPowerState(false);
    rig.settle();
    EXPECT_EQ(rig.count("INFO setting card0-HDMI-A-1 DPM to off power state"), 1u);
    EXPECT_EQ(rig.count("INFO setting card0-DP-1 DPM to off power state"), 1u);
    const std::vector<bool> dpm = rig.device.dpm();
    // back() needs a value; true means that the device was told to switch its outputs off.
    ASSERT_FALSE(dpm.empty());
    EXPECT_EQ(dpm.back(), true);
    EXPECT_EQ(std::count(dpm.begin(), dpm.end(), true), 1);
    EXPECT_NE(rig.file().find("\"power_state\": 0"), std::string::npos);
    EXPECT_NE(rig.file().find("\"link_type\": \"non-HDMI\""), std::string::npos);
}

// A request that arrives while a query or power operation runs waits for it; the loop must
// not treat it as due work, or it would never wait.
TEST(HdmiCecLoopTest, aRequestDuringAnOperationDoesNotSpinTheLoop)
{
    CecRig rig;
    rig.begin();
    rig.cec->setDisplayPowerState(true);
    rig.settle(); // Image View On sent, its answer awaited
    // The case needs an operation that is really under way.
    ASSERT_FALSE(rig.cec->tv().idle());
    rig.cec->setDisplayPowerState(false);
    // Switching the outputs is due work of its own, so it has to be done before the loop is asked
    // whether anything is left.
    rig.cec->runPass(); // the outputs' DPM follows at once
    EXPECT_FALSE(rig.cec->hasDueWork()) << "an operation is under way";
    // Once both operations are over, a new request is due at once.
    rig.advance(12000);
    ASSERT_TRUE(rig.cec->tv().idle());
    // Nothing is due before the request and something is after it, so the change comes from the
    // request alone.
    EXPECT_FALSE(rig.cec->hasDueWork());
    rig.cec->setDisplayPowerState(true);
    EXPECT_TRUE(rig.cec->hasDueWork());
}

TEST(HdmiCecLoopTest, nothingConnectedNoAdapter)
{
    // The output is not connected and there is no adapter, so a power request has nothing to act
    // on.
    CecRig rig({{"card0-HDMI-A-1", false, false}}, {}, false);
    rig.begin();
    rig.cec->setDisplayPowerState(false);
    rig.advance(100);
    EXPECT_TRUE(rig.io->sent().empty());
    EXPECT_TRUE(rig.device.dpm().empty());
    // The request must not stay due, or the loop would keep running for it.
    EXPECT_FALSE(rig.cec->hasDueWork());
    // No "cec" object is written without an adapter, and power_state stays 1 although off was
    // asked for.
    const std::string want =
        R"([{"cec_capable":0,"link_type":"HDMI","mode":{"height":1080,"width":1920},"mon_pm_supported":0,)"
        R"("mon_power_save":0,"mon_present":0,"name":"card0-HDMI-A-1","power_state":1}])";
    EXPECT_EQ(jqSorted(rig.dir, rig.file()), jqSorted(rig.dir, want));
}

} // namespace
