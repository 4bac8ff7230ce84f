/*
 * Checks the identity readers and the device-info writer on texts held in memory. The line-based
 * readers get their text as a stream from mem(), while the player name reader takes XML as a
 * string. For the writer, each case changes a fresh identity from base(), and the whole JSON text
 * is compared. The cases share no changing state, so they can run in any order.
 */
#include "lanbeacon/Identity.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lanbeacon;

namespace {

// The stream reads straight from the string's buffer, so the string must outlive it and stay
// unchanged until fclose. That is why it comes by reference; the caller closes the stream.
FILE* mem(std::string& text)
{
    text.push_back('\0');
    // The size passed is the length before the zero byte was added. For an empty text it is 1,
    // covering just that byte, so a size of zero is never asked for.
    return fmemopen(text.data(), text.size() - 1 ? text.size() - 1 : 1, "r");
}

struct IdCase {
    std::string file;
    const char* key;
    std::optional<std::string> want;
};

class ReadIdentifierTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(ReadIdentifierTest, takesTheFirstNonEmptyValue)
{
    // A copy, because mem() changes its argument and the test parameter is const.
    std::string t = GetParam().file;
    FILE* f = mem(t);
    EXPECT_EQ(read_identifier(f, GetParam().key), GetParam().want);
    fclose(f);
}

// `QOV_SNX` and `QOV_S` show that the key is compared whole. The value `'it'\''s'` is three joined
// pieces, a quoted `it`, an escaped quote and a quoted `s`, which unquote to `it's`. The unclosed
// quote in `"open` gives no value at all.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadIdentifierTest,
    ::testing::Values(IdCase{"QOV_SN=A1\n", "QOV_SN", "A1"}, IdCase{"QOV_SN=\"a b\"\n", "QOV_SN", "a b"},
                      IdCase{"QOV_SN=first\nQOV_SN=second\n", "QOV_SN", "first"},
                      IdCase{"QOV_SN=\nQOV_SN=''\nQOV_SN=late\n", "QOV_SN", "late"},
                      IdCase{"  QOV_SN=x  \t\n", "QOV_SN", "x"}, IdCase{"QOV_SN =x\n", "QOV_SN", std::nullopt},
                      IdCase{"QOV_SNX=x\nQOV_S=y\n", "QOV_SN", std::nullopt},
                      IdCase{"QOV_SN='it'\\''s'\n", "QOV_SN", "it's"},
                      IdCase{"QOV_SN=\"open\n", "QOV_SN", std::nullopt}, IdCase{"noequals\n", "QOV_SN", std::nullopt},
                      IdCase{"QOV_SN=a=b", "QOV_SN", "a=b"}, IdCase{"", "QOV_SN", std::nullopt}));

TEST(CpuinfoSerialTest, takesTheLastSerialLineTrimmed)
{
    // `00001111` is overwritten by the later match, and `SerialNo` in between must not count. The
    // tabs before the first colon show that blanks after the name are allowed.
    std::string t = "processor : 0\nSerial\t\t: 00001111\nSerialNo : x\nSerial : \t 2222 \n";
    FILE* f = mem(t);
    EXPECT_EQ(read_cpuinfo_serial(f), "2222");
    fclose(f);
    std::string none = "processor : 0\n";
    f = mem(none);
    EXPECT_EQ(read_cpuinfo_serial(f), "");
    fclose(f);
}

TEST(OsReleaseTest, givesTheBareVersion)
{
    // The pair is bound by value, so `text` is a string of its own that mem() may extend.
    // `VERSION=9` gives nothing because the name must be exactly `VERSION_ID`.
    for (auto [text, want] :
         std::vector<std::pair<std::string, std::string>>{{"NAME=x\nVERSION_ID=\"3.2.1\"\n", "3.2.1"},
                                                          {"  VERSION_ID='7'\n", "7"},
                                                          {"VERSION_ID=1 \"beta\"\n", "1  beta"},
                                                          {"VERSION=9\n", ""}}) {
        FILE* f = mem(text);
        EXPECT_EQ(read_os_release_version(f), want) << text;
        fclose(f);
    }
}

TEST(PlayerNameTest, theLastReportingElementCounts)
{
    std::string out;
    // Declares a default namespace, so the lookups below succeed only if elements are matched by
    // local name.
    const std::string ns = "<configFile xmlns=\"http://example.org/qov\"><player>";
    EXPECT_TRUE(read_player_device_name(ns + "<reporting deviceName=\" first \"/><reporting deviceName=\"second\"/>"
                                             "</player></configFile>",
                                        out));
    EXPECT_EQ(out, "second");
    // An element without the attribute is a success with an empty name; false is kept for a text
    // that cannot be used.
    EXPECT_TRUE(read_player_device_name(ns + "<reporting/></player></configFile>", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(read_player_device_name("<configFile><player>", out));
    // An external entity is never fetched or expanded: such a file is refused.
    EXPECT_FALSE(read_player_device_name("<!DOCTYPE c [<!ENTITY e SYSTEM \"/etc/hostname\">]><configFile><player>"
                                         "<reporting deviceName=\"&e;\"/></player></configFile>",
                                         out));
    // XML forbids a reference to an external entity inside an attribute value, so parsing fails,
    // and `out` stays empty because the reader clears it before it parses.
    EXPECT_EQ(out, "");
}

// `change` edits a fresh base() identity, and `what` is printed when the comparison fails.
struct InfoCase {
    const char* what;
    std::function<void(identity&)> change;
    std::string want;
};

class DeviceInfoTest : public ::testing::TestWithParam<InfoCase> {};

// With no user serial, all three hardware serials are written. The two equal serials keep
// `service_sn` out, and the unset device name makes `name` fall back to `S1`.
identity base()
{
    identity id;
    id.serial = id.service_sn = "S1";
    id.model = "M";
    id.hostname = "h";
    id.board_sn = "B";
    id.system_sn = "Y";
    id.chassis_sn = "C";
    id.firmware = "2.0";
    return id;
}

// Comparing the complete text also catches a member that is out of order or should not be there.
TEST_P(DeviceInfoTest, writesTheMembersInOrder)
{
    identity id = base();
    GetParam().change(id);
    EXPECT_EQ(build_device_info(id), GetParam().want) << GetParam().what;
}

// Both ports are left at 0 in base(), so the defaults 81 and 9802 appear here.
const std::string kTail = "\"cport\":81,\"scport\":9802,\"srpv\":true,\"configured\":true,\"firmware\":\"2.0\"}";

INSTANTIATE_TEST_SUITE_P(
    Members, DeviceInfoTest,
    ::testing::Values(
        InfoCase{"hardware serials without a user serial", [](identity&) {},
                 "{\"mode\":\"normal\",\"serial\":\"S1\",\"model\":\"M\",\"hostname\":\"h\",\"name\":\"S1\","
                 "\"system_sn\":\"Y\",\"board_sn\":\"B\",\"chassis_sn\":\"C\"," +
                     kTail},
        InfoCase{"a user serial hides the hardware serials",
                 [](identity& i) {
                     // Sets both, since the writer does not derive `serial` from `user_sn`. The
                     // service serial stays `S1`, now differs and is therefore written, while the
                     // hardware serials vanish.
                     i.user_sn = i.serial = "U9";
                     i.device_name = "Lobby";
                 },
                 "{\"mode\":\"normal\",\"serial\":\"U9\",\"model\":\"M\",\"hostname\":\"h\",\"name\":\"Lobby\","
                 "\"service_sn\":\"S1\"," +
                     kTail},
        InfoCase{"recovery ends after fqdn",
                 [](identity& i) {
                     // The firmware stays set to `2.0` and must still be missing from the result,
                     // as must the ports and flags.
                     i.mode = "recovery";
                     i.fqdn = "p.example";
                     i.board_sn = i.system_sn = i.chassis_sn = std::nullopt;
                 },
                 "{\"mode\":\"recovery\",\"serial\":\"S1\",\"model\":\"M\",\"hostname\":\"h\",\"name\":\"S1\","
                 "\"fqdn\":\"p.example\"}"},
        InfoCase{"negative and explicit ports",
                 [](identity& i) {
                     i.board_sn = i.system_sn = i.chassis_sn = i.firmware = std::nullopt;
                     // The two ports are judged separately: -1 drops `cport`, while 0 still yields
                     // 9802 for `scport`.
                     i.cport = -1;
                     i.scport = 0;
                     i.srpv = false;
                     i.configured = false;
                 },
                 "{\"mode\":\"normal\",\"serial\":\"S1\",\"model\":\"M\",\"hostname\":\"h\",\"name\":\"S1\","
                 "\"scport\":9802,\"srpv\":false,\"configured\":false}"},
        InfoCase{"a chosen port and quotes in texts",
                 [](identity& i) {
                     i.board_sn = i.system_sn = i.chassis_sn = i.firmware = std::nullopt;
                     i.cport = 8081;
                     i.scport = -5;
                     i.device_name = "say \"hi\"";
                 },
                 "{\"mode\":\"normal\",\"serial\":\"S1\",\"model\":\"M\",\"hostname\":\"h\",\"name\":\"say "
                 "\\\"hi\\\"\",\"cport\":8081,\"srpv\":true,\"configured\":true}"},
        InfoCase{"broken UTF-8 from a file becomes replacement characters",
                 [](identity& i) {
                     i.board_sn = i.system_sn = i.chassis_sn = i.firmware = std::nullopt;
                     // A lone `\xbd` is no valid UTF-8 and becomes the three bytes EF BF BD. The
                     // literal is split because the `b` after it would otherwise be read as
                     // another hex digit. Both serials change together, so `service_sn` stays out.
                     i.serial = i.service_sn = "a\xbd"
                                               "b";
                 },
                 "{\"mode\":\"normal\",\"serial\":\"a\xef\xbf\xbd"
                 "b\",\"model\":\"M\",\"hostname\":\"h\","
                 "\"name\":\"a\xef\xbf\xbd"
                 "b\",\"cport\":81,\"scport\":9802,\"srpv\":true,\"configured\":true}"}));

} // namespace
