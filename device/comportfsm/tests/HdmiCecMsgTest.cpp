// CEC messages: limits, texts, addresses, and every builder and operand parser byte for byte
// against the kernel's own message helpers.
#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/testing/RecordingHdmiCec.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <linux/cec-funcs.h>
#include <linux/cec.h>

using namespace comport;
using Msg = HdmiCec::CecMsg;

namespace {

// Gives the message builders a fixed sender and physical address without starting an adapter, by
// writing the inherited fields that they read.
class Builders : public sim::RecordingHdmiCec {
public:
    Builders(LogicalAddress own, uint16_t phys)
    {
        m_eLogicalAddress = own;
        m_oPhysicalAddress = PhysicalAddress{phys};
    }
};

// Only the first len bytes belong to the frame, so the rest of the array is left out of
// comparisons. len must not exceed the array's 16 bytes.
std::vector<uint8_t> bytes(const cec_msg& m)
{
    return std::vector<uint8_t>(m.msg, m.msg + m.len);
}

// Compares what would go on the wire: the message is encoded into a kernel frame first and then
// read like the expected one.
std::vector<uint8_t> bytes(const Msg& msg)
{
    cec_msg m{};
    HdmiCecLinuxMedia::encode(msg, m);
    return bytes(m);
}

// Builds the reference frame. cec_msg_init clears the struct and writes the header byte, sender in
// the high nibble, so (0, 4) gives 04 with length 1; build then appends the opcode and operands.
// An empty build leaves the one-byte poll.
cec_msg kernel(uint8_t from, uint8_t to, const std::function<void(cec_msg*)>& build)
{
    cec_msg m;
    cec_msg_init(&m, from, to);
    build(&m);
    return m;
}

TEST(HdmiCecMsgTest, operandLimitsRetransmitsAndEquality)
{
    Msg poll(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::PollingOpcode);
    // try and catch are used in place of EXPECT_THROW so that the text can be checked as well.
    // FAIL returns from the test if nothing is thrown.
    try {
        poll.pushParam(1);
        FAIL() << "a polling message took an operand";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "CEC polling msg cannot have parameters");
    }
    Msg m(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::OpImageViewOn);
    // A frame has 16 bytes; header and opcode take two, which leaves 14 operands, here 0 to 13.
    for (uint8_t i = 0; i < 14; ++i)
        m.pushParam(i);
    try {
        m.pushParam(99);
        FAIL() << "a fifteenth operand was taken";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "max CEC msg length exceeded");
    }
    // The refused operand must leave no trace: the count stays 14 and the last value is still 13,
    // not 99.
    EXPECT_EQ(m.m_uNumParams, 14u);
    EXPECT_EQ(m.m_aParams[13], 13);

    Msg a(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::OpStandby);
    a.setNrRetransmits(5);
    EXPECT_THROW(a.setNrRetransmits(6), std::out_of_range);
    // The refused count of 6 leaves the earlier 5 in place.
    EXPECT_EQ(a.m_uRetransmits, 5);
    Msg b(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::OpStandby);
    EXPECT_TRUE(a == b) << "the retransmit count is not compared";
    b.pushParam(0);
    // First the number of operands differs, then, with one operand each, the value: 0 against 1.
    EXPECT_FALSE(a == b);
    Msg c(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::OpStandby);
    c.pushParam(1);
    EXPECT_FALSE(b == c);
}

TEST(HdmiCecMsgTest, namesAndTexts)
{
    // The rows sit on the edges of each range: version codes 7 and 63 are both "compatible" and 64
    // is "reserved", and power status 7 is as unknown as 255. A physical address prints one hex
    // digit per nibble, so 0x12a3 becomes 1.2.a.3, and 0xffff is still printed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Msg::addressString(HdmiCec::TV), "TV"},
        {Msg::addressString(HdmiCec::PlaybackDevice1), "Playback Device 1"},
        {Msg::addressString(HdmiCec::Unregistered), "Unregistered"},
        {Msg::addressString(static_cast<HdmiCec::LogicalAddress>(16)), "Unknown"},
        {Msg::opCodeString(HdmiCec::PollingOpcode), "<Polling Message>"},
        {Msg::opCodeString(HdmiCec::OpGetCecVersion), "<Get Cec Version>"},
        {Msg::opCodeString(static_cast<HdmiCec::CecOpcode>(0x46)), "Unknown"},
        {HdmiCec::toString(-1), "unknown"},
        {HdmiCec::toString(2), "1.2a"},
        {HdmiCec::toString(6), "2.0"},
        {HdmiCec::toString(7), "compatible"},
        {HdmiCec::toString(63), "compatible"},
        {HdmiCec::toString(64), "reserved"},
        {HdmiCec::powerStatusString(0), "on"},
        {HdmiCec::powerStatusString(3), "in transition on to standby"},
        {HdmiCec::powerStatusString(255), "unknown"},
        {HdmiCec::powerStatusString(7), "unknown"},
        {HdmiCec::PhysicalAddress{0x1000}.toString(), "1.0.0.0"},
        {HdmiCec::PhysicalAddress{0xffff}.toString(), "f.f.f.f"},
        {HdmiCec::PhysicalAddress{0x12a3}.toString(), "1.2.a.3"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);

    Msg as(HdmiCec::PlaybackDevice1, HdmiCec::Broadcast, HdmiCec::OpActiveSource);
    as.pushParam(0x10).pushParam(0x00);
    EXPECT_EQ(as.toRXString(), "src 4 dst 15 <Active Source> (0x82) #params 2 (0x 10 00)");
    // The retransmit count shows only in the sent form; the received form has no such part.
    as.setNrRetransmits(3);
    EXPECT_EQ(as.toTXString(), "src 4 dst 15 <Active Source> (0x82) #params 2 (0x 10 00) retrans 3");
    // A poll has no opcode byte, so neither a code nor an operand count is printed, while an
    // operand-less <Standby> still says "#params 0".
    EXPECT_EQ(Msg(HdmiCec::PlaybackDevice1, HdmiCec::TV, HdmiCec::PollingOpcode).toRXString(),
              "src 4 dst 0 <Polling Message>");
    EXPECT_EQ(Msg(HdmiCec::TV, HdmiCec::PlaybackDevice1, HdmiCec::OpStandby).toRXString(),
              "src 0 dst 4 <Standby> (0x36) #params 0");
}

TEST(HdmiCecMsgTest, atOrBelowInTheHdmiTree)
{
    struct Case {
        uint16_t a, b;
        bool below;
    };
    // Each nibble is one level of the tree, and trailing zeros mark where a path ends. 0x1210 is
    // below 0x1200 because the digits 1 and 2 agree and the rest of the upper address is zero;
    // 0x1212 and 0x1211 are siblings. An address equals itself, 0x0000 is above every other valid
    // one in the table, and 0xffff is neither above nor below anything, not even the root.
    for (const Case& c : std::vector<Case>{{0x1200, 0x1000, true},
                                           {0x1200, 0x0000, true},
                                           {0x1000, 0x1200, false},
                                           {0x1000, 0x1000, true},
                                           {0x1210, 0x1200, true},
                                           {0x1211, 0x1210, true},
                                           {0x1211, 0x1211, true},
                                           {0x1212, 0x1211, false},
                                           {0x2000, 0x1000, false},
                                           {0x1000, 0xffff, false},
                                           {0xffff, 0x1000, false},
                                           {0xffff, 0x0000, false}})
        EXPECT_EQ(HdmiCec::PhysicalAddress{c.a}.isAtOrBelow(HdmiCec::PhysicalAddress{c.b}), c.below)
            << std::hex << c.a << " below " << c.b;
}

// Every message the player sends, as the kernel's helpers build it.
TEST(HdmiCecMsgTest, buildersMatchTheKernelHelpers)
{
    const Builders p(HdmiCec::PlaybackDevice2, 0x1200);
    const uint8_t me = CEC_LOG_ADDR_PLAYBACK_2, tv = CEC_LOG_ADDR_TV, all = CEC_LOG_ADDR_BROADCAST;
    struct Case {
        const char* name;
        Msg ours;
        cec_msg theirs;
    };
    // The kernel's user-control helper takes a pointer to a struct. The 0 says that there is no
    // optional argument, so one operand follows the opcode.
    const cec_op_ui_command on{CEC_OP_UI_CMD_POWER_ON_FUNCTION, 0, {}};
    const cec_op_ui_command off{CEC_OP_UI_CMD_POWER_OFF_FUNCTION, 0, {}};
    // Each row pairs our builder's message with the kernel's. The feature abort rows cover an
    // opcode that has no name here (0x46) and a named one, each with a different reason. A
    // trailing 0 passed to the kernel's request helpers only says that no reply is awaited; it
    // adds no byte to the frame.
    const std::vector<Case> cases = {
        {"polling", p.PollingMessage(HdmiCec::TV), kernel(me, tv, [](cec_msg*) {})},
        {"abort", p.Abort(HdmiCec::TV), kernel(me, tv, [](cec_msg* m) { cec_msg_abort(m); })},
        {"feature abort", p.FeatureAbort(HdmiCec::AudioSystem, static_cast<HdmiCec::CecOpcode>(0x46), 0),
         kernel(me, CEC_LOG_ADDR_AUDIOSYSTEM,
                [](cec_msg* m) { cec_msg_feature_abort(m, 0x46, CEC_OP_ABORT_UNRECOGNIZED_OP); })},
        {"feature abort refused", p.FeatureAbort(HdmiCec::TV, HdmiCec::OpStandby, 4),
         kernel(me, tv, [](cec_msg* m) { cec_msg_feature_abort(m, CEC_MSG_STANDBY, CEC_OP_ABORT_REFUSED); })},
        {"standby", p.Standby(HdmiCec::TV), kernel(me, tv, [](cec_msg* m) { cec_msg_standby(m); })},
        {"image view on", p.ImageViewOn(HdmiCec::TV), kernel(me, tv, [](cec_msg* m) { cec_msg_image_view_on(m); })},
        {"text view on", p.TextViewOn(HdmiCec::TV), kernel(me, tv, [](cec_msg* m) { cec_msg_text_view_on(m); })},
        {"active source", p.ActiveSource(), kernel(me, all, [](cec_msg* m) { cec_msg_active_source(m, 0x1200); })},
        {"request active source", p.RequestActiveSource(),
         kernel(me, all, [](cec_msg* m) { cec_msg_request_active_source(m, 0); })},
        {"report power status", p.ReportPowerStatus(HdmiCec::TV, 0),
         kernel(me, tv, [](cec_msg* m) { cec_msg_report_power_status(m, CEC_OP_POWER_STATUS_ON); })},
        {"report physical address", p.ReportPhysicalAddress(),
         kernel(me, all, [](cec_msg* m) { cec_msg_report_physical_addr(m, 0x1200, CEC_OP_PRIM_DEVTYPE_PLAYBACK); })},
        {"cec version", p.CecVersionMsg(HdmiCec::TV),
         kernel(me, tv, [](cec_msg* m) { cec_msg_cec_version(m, CEC_OP_CEC_VERSION_1_4); })},
        {"get cec version", p.GetCecVersion(HdmiCec::TV),
         kernel(me, tv, [](cec_msg* m) { cec_msg_get_cec_version(m, 0); })},
        {"user control pressed on", p.UserControlPressed(HdmiCec::TV, 0x6D),
         kernel(me, tv, [&](cec_msg* m) { cec_msg_user_control_pressed(m, &on); })},
        {"user control pressed off", p.UserControlPressed(HdmiCec::TV, 0x6C),
         kernel(me, tv, [&](cec_msg* m) { cec_msg_user_control_pressed(m, &off); })},
        {"user control released", p.UserControlReleased(HdmiCec::TV),
         kernel(me, tv, [](cec_msg* m) { cec_msg_user_control_released(m); })},
        {"give device power status", p.GiveDevicePowerStatus(HdmiCec::TV),
         kernel(me, tv, [](cec_msg* m) { cec_msg_give_device_power_status(m, 0); })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes(c.ours), bytes(c.theirs)) << c.name;
        // A builder leaves the count at 1. It needs its own check, because neither the bytes nor
        // the equality shows it.
        EXPECT_EQ(c.ours.m_uRetransmits, 1) << c.name;
        // And back: the received form of the kernel's frame is our message.
        EXPECT_TRUE(HdmiCecLinuxMedia::decode(c.theirs) == c.ours) << c.name;
    }
}

// What the player reads of received messages, against the kernel's operand readers.
TEST(HdmiCecMsgTest, operandParsersMatchTheKernelReaders)
{
    // Must be in place before the first message is parsed, as the warnings are counted below.
    LogCapture capture(HdmiCec::loggerName());
    // 0 to 3 are the defined statuses. 4, 7 and 255 are not, so these three each give 255 and one
    // warning.
    for (uint8_t status : {0, 1, 2, 3, 4, 7, 255}) {
        const cec_msg m = kernel(0, 4, [&](cec_msg* k) { cec_msg_report_power_status(k, status); });
        uint8_t theirs = 0;
        cec_ops_report_power_status(&m, &theirs);
        EXPECT_EQ(HdmiCec::powerStatus(HdmiCecLinuxMedia::decode(m)), theirs <= 3 ? theirs : 255u) << int(status);
    }
    EXPECT_EQ(capture.lines().size(), 3u) << "a warning per unknown status";
    EXPECT_EQ(capture.lines().front(), "WARN unknown power status received from TV (0): 4");

    // Unlike the power status, the version is handed on as received, even for codes without a
    // version text of their own.
    for (uint8_t v : {0, 5, 6, 9}) {
        const cec_msg m = kernel(0, 4, [&](cec_msg* k) { cec_msg_cec_version(k, v); });
        uint8_t theirs = 0;
        cec_ops_cec_version(&m, &theirs);
        EXPECT_EQ(HdmiCec::cecVersion(HdmiCecLinuxMedia::decode(m)), theirs);
    }
    // Pairs of the refused opcode and the reason, in the order in which they follow the <Feature
    // Abort> opcode.
    for (auto [op, reason] : {std::pair<uint8_t, uint8_t>{0x04, 0}, {0x9F, 4}, {0x8F, 3}}) {
        const cec_msg m = kernel(0, 4, [&](cec_msg* k) { cec_msg_feature_abort(k, op, reason); });
        uint8_t theirsOp = 0, theirsReason = 0;
        cec_ops_feature_abort(&m, &theirsOp, &theirsReason);
        const Msg ours = HdmiCecLinuxMedia::decode(m);
        EXPECT_EQ(HdmiCec::featureOpcode(ours), theirsOp);
        EXPECT_EQ(HdmiCec::abortReason(ours), theirsReason);
    }
    // The routing operands.
    {
        const cec_msg m = kernel(0, 15, [](cec_msg* k) { cec_msg_routing_change(k, 0, 0x1100, 0x1200); });
        uint16_t from = 0, to = 0;
        cec_ops_routing_change(&m, &from, &to);
        const Msg ours = HdmiCecLinuxMedia::decode(m);
        // addressAt takes an operand index, not the number of the address: the old address fills
        // operands 0 and 1, so the new one starts at 2.
        EXPECT_EQ(ours.addressAt(0).m_uAddr, from);
        EXPECT_EQ(ours.addressAt(2).m_uAddr, to);
    }
    // These four messages have the physical address as their first two operands, so index 0 reads
    // each of them.
    for (auto build : std::vector<std::function<void(cec_msg*)>>{
             [](cec_msg* k) { cec_msg_routing_information(k, 0x1210); },
             [](cec_msg* k) { cec_msg_active_source(k, 0x1210); },
             [](cec_msg* k) { cec_msg_set_stream_path(k, 0x1210); },
             [](cec_msg* k) { cec_msg_report_physical_addr(k, 0x1210, 4); }}) {
        const cec_msg m = kernel(0, 15, build);
        EXPECT_EQ(HdmiCecLinuxMedia::decode(m).addressAt(0).m_uAddr, 0x1210);
    }
    {
        const cec_msg m = kernel(0, 15, [](cec_msg* k) { cec_msg_report_physical_addr(k, 0x1210, 4); });
        uint16_t phys = 0;
        uint8_t type = 0;
        cec_ops_report_physical_addr(&m, &phys, &type);
        const Msg ours = HdmiCecLinuxMedia::decode(m);
        // The device type comes after the two address bytes.
        EXPECT_EQ(ours.m_aParams[2], type);
    }
}

TEST(HdmiCecMsgTest, parsersNeverReadPastTheOperandsReceived)
{
    Msg abort(HdmiCec::TV, HdmiCec::PlaybackDevice1, HdmiCec::OpFeatureAbort);
    // With no operands the refused opcode reads as <Abort> and the reason as 0, so a bare frame
    // still gives defined values.
    EXPECT_EQ(HdmiCec::featureOpcode(abort), HdmiCec::OpAbort);
    EXPECT_STREQ(Msg::opCodeString(HdmiCec::featureOpcode(abort)), "<Abort>");
    EXPECT_EQ(HdmiCec::abortReason(abort), 0u);
    abort.pushParam(0x04);
    // The operand 04 is now present and is the opcode of <Image View On>; the reason would be the
    // second operand.
    EXPECT_EQ(HdmiCec::featureOpcode(abort), HdmiCec::OpImageViewOn);
    EXPECT_EQ(HdmiCec::abortReason(abort), 0u) << "one operand: no reason";
    EXPECT_EQ(HdmiCec::powerStatus(Msg(HdmiCec::TV, HdmiCec::PlaybackDevice1, HdmiCec::OpReportPowerStatus)), 255u);
    // -1 is the value for an unknown version, which toString prints as "unknown".
    EXPECT_EQ(HdmiCec::cecVersion(Msg(HdmiCec::TV, HdmiCec::PlaybackDevice1, HdmiCec::OpCecVersion)), -1);
    Msg other(HdmiCec::TV, HdmiCec::PlaybackDevice1, HdmiCec::OpStandby);
    // Under <Report Power Status> this operand would mean standby, so the 255 shows that the
    // opcode is checked before the operand is read.
    other.pushParam(1);
    EXPECT_EQ(HdmiCec::powerStatus(other), 255u) << "only a <Report Power Status> has a power status";
    // One operand is only half of an address.
    EXPECT_FALSE(other.addressAt(0).valid());
    // A frame claiming more bytes than a frame holds is read to its 16 bytes only.
    cec_msg big{};
    big.len = 200;
    big.msg[0] = 0x04;
    big.msg[1] = 0x82;
    // 16 bytes less header and opcode leaves 14, whatever len says.
    EXPECT_EQ(HdmiCecLinuxMedia::decode(big).m_uNumParams, 14u);
}

} // namespace
