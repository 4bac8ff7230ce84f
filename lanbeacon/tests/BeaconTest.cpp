// lanbeacon for real in a namespace of the test's own: found over SSDP from a peer namespace,
// answering GetDeviceInfo over SOAP, withdrawing on SIGTERM.
#include "lanbeacon/Beacon.h"

#include "lanbeacon/tests/BeaconFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using qovtest::BeaconFixture;
using qovtest::readFile;

namespace {

// Adds nothing to the fixture but a suite name. GoogleTest builds a new fixture object per test,
// so each one gets its own namespaces and run folder.
class BeaconTest : public BeaconFixture {};

TEST_F(BeaconTest, isFoundOverSsdpAndAnswersWithTheLoggedDeviceInfo)
{
    // With `-d` the started process stays in the foreground and prints its debug lines, which
    // waitOut and loggedInfo depend on.
    start({"-d", "--devname", "Lobby"});
    ASSERT_TRUE(waitOut("adding new iface l0 / IP 10.233.0.1")) << out();
    EXPECT_NE(out().find("adding new iface l0 / IP 10.233.0.1 / Net 10.233.0.0/24"), std::string::npos) << out();
    std::string found = discoverUntilFound(kService);
    std::string base = location(found);
    ASSERT_FALSE(base.empty()) << found << "\n" << out();
    base = base.substr(0, base.find('/', 7) + 1);
    std::string info = loggedInfo();
    ASSERT_FALSE(info.empty()) << out();
    // The SOAP answer is unescaped before the comparison, so this also shows that the JSON quotes
    // survive the trip through XML.
    EXPECT_EQ(getDeviceInfo(base), info);
    char host[64] = {};
    // One byte is held back from the zeroed array, so the name stays terminated even when it is
    // cut.
    gethostname(host, sizeof host - 1);
    // The serial comes from the identifiers file, since the fixture's cpuinfo has no Serial line.
    // It equals the service serial, so no `service_sn` member is expected.
    EXPECT_EQ(info, "{\"mode\":\"normal\",\"serial\":\"SVC123\",\"model\":\"QOV player\",\"hostname\":\"" +
                        std::string(host) +
                        "\",\"name\":\"Lobby\",\"cport\":81,\"scport\":9802,\"srpv\":true,\"configured\":true,"
                        "\"firmware\":\"3.2.1\"}");
    std::string desc = descriptionFor(kHostIp);
    // The last twelve digits are the address SetUp gave l0, 02:16:3e:5a:6b:7c, without its colons.
    EXPECT_EQ(element(desc, "UDN"), "uuid:4bb177f2-2973-11e6-963f-02163e5a6b7c");
    EXPECT_EQ(element(desc, "presentationURL"), "http://10.233.0.1/");
    EXPECT_EQ(element(desc, "friendlyName"), "QOV player - Lobby");
    // The serial follows in brackets because the name differs from it; with `--devname SVC123` the
    // cases further down expect no such addition.
    EXPECT_EQ(element(desc, "modelDescription"), "QOV player - Lobby (#SVC123)");
    EXPECT_EQ(element(desc, "serialNumber"), "SVC123");
}

TEST_F(BeaconTest, sigtermSendsByebyeAndEndsWithZero)
{
    start({"-d"});
    ASSERT_TRUE(waitOut("adding new iface l0 / IP 10.233.0.1")) << out();
    ASSERT_FALSE(location(discoverUntilFound(kService)).empty()) << out();
    std::string listen = m_box->dir() + "/byebye";
    // Listens far longer than the test takes; it is killed at the end.
    pid_t listener = m_box->start(m_peer, {"gssdp-discover", "-i", "l1", "-n", std::to_string(4 * kPatience), "-t",
                                           kService, "-m", "all"},
                                  listen);
    // The listener must know the device before it can see it go.
    ASSERT_TRUE(waitUntil([&] { return readFile(listen).find("resource available") != std::string::npos; }))
        << readFile(listen);
    qovtest::signalOne(m_pid, SIGTERM);
    EXPECT_EQ(m_box->wait(m_pid, kPatience), 0) << out();
    EXPECT_NE(out().find("terminating on signal"), std::string::npos) << out();
    EXPECT_TRUE(waitUntil([&] { return readFile(listen).find("resource unavailable") != std::string::npos; }))
        << readFile(listen);
    // The listener would run for 240 seconds (4 * 60), so it is killed, then waited for so that no
    // zombie is left.
    qovtest::signalOne(listener, SIGKILL);
    m_box->wait(listener, kPatience);
}

TEST_F(BeaconTest, anExcludedNetworkIsNotAnnounced)
{
    start({"-d", "--no-interface", "10.233.0.0"});
    ASSERT_TRUE(waitOut("not adding excluded new iface l0 / IP 10.233.0.1 / Net 10.233.0.0")) << out();
    // One short discovery is enough for an expected absence; discoverUntilFound would use up its
    // full 60 seconds.
    EXPECT_EQ(location(discover(kService, 2)), "") << out();
    // Taking the address away shows that the exclusion is also honoured when the interface goes.
    ASSERT_TRUE(m_box->ip(m_ns, "addr del 10.233.0.1/24 dev l0"));
    EXPECT_TRUE(waitOut("skipping removal of excluded iface l0")) << out();
}

TEST_F(BeaconTest, disabledSendsNothingButKeepsItsPidFileUntilStopped)
{
    start({"-d", "--disabled"});
    ASSERT_TRUE(waitOut("disabled, will not advertise")) << out();
    // Asks for `ssdp:all` and not just the service, so an announcement of the root device alone
    // would show up too.
    EXPECT_EQ(location(discover("ssdp:all", 2)), "") << out();
    EXPECT_TRUE(std::filesystem::exists(m_run + "/lanbeacon.pid"));
    qovtest::signalOne(m_pid, SIGTERM);
    // The exit is awaited first, so the pid file can then be checked once without polling.
    EXPECT_EQ(m_box->wait(m_pid, kPatience), 0) << out();
    EXPECT_FALSE(std::filesystem::exists(m_run + "/lanbeacon.pid"));
}

struct DescCase {
    std::vector<std::string> args;
    const char* element;
    std::string want;
};

class BeaconDescriptionTest : public BeaconFixture, public ::testing::WithParamInterface<DescCase> {};

TEST_P(BeaconDescriptionTest, fillsTheSavedDescription)
{
    start(GetParam().args);
    std::string desc = descriptionFor(kHostIp);
    ASSERT_FALSE(desc.empty()) << out();
    EXPECT_EQ(element(desc, GetParam().element), GetParam().want) << desc;
}

// In the case with 80 letters the prefix `QOV player - ` takes 13 of the 63 bytes allowed, so 50
// letters remain. Without `--fqdn`, the https URL falls back to the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeaconDescriptionTest,
    ::testing::Values(DescCase{{"-d", "--url-scheme", "none"}, "presentationURL", "<none>"},
                      DescCase{{"-d", "--url-scheme", "https", "--fqdn", "player.example"},
                               "presentationURL",
                               "https://player.example/"},
                      DescCase{{"-d", "--url-scheme", "https"}, "presentationURL", "https://10.233.0.1/"},
                      DescCase{{"-d", "--devname", std::string(80, 'n')},
                               "friendlyName",
                               "QOV player - " + std::string(63 - 13, 'n')},
                      DescCase{{"-d", "--devname", "SVC123"}, "modelDescription", "QOV player - SVC123"},
                      DescCase{{"-d", "--devname", "A&B <x>"}, "friendlyName", "QOV player - A&amp;B &lt;x&gt;"},
                      DescCase{{"-d"}, "friendlyName", "QOV player - SVC123"}));

TEST_F(BeaconTest, anIpv6ContextShowsItsAddressInBrackets)
{
    // `nodad` skips duplicate address detection, so the address is usable at once and not
    // tentative when the daemon starts.
    ASSERT_TRUE(m_box->ip(m_ns, "addr add fd00:233::1/64 dev l0 nodad"));
    start({"-d"});
    std::string desc = descriptionFor("fd00:233::1");
    ASSERT_FALSE(desc.empty()) << out();
    EXPECT_EQ(element(desc, "presentationURL"), "http://[fd00:233::1]/");
}

TEST_F(BeaconTest, asADaemonItDropsRootAndLogsToSyslog)
{
    start({"--cport", "-1"});
    // Without `-d` the started process ends with 0 while the daemon runs on under another pid,
    // which is read from the pid file below.
    EXPECT_EQ(m_box->wait(m_pid, kPatience), 0) << out();
    ASSERT_GE(m_box->waitLog("lanbeacon version 1.1 started", kPatience), 0) << m_box->logText() << out();
    std::string pidText = readFile(m_run + "/lanbeacon.pid");
    ASSERT_FALSE(pidText.empty());
    pid_t daemon = std::stoi(pidText);
    std::string status = readFile("/proc/" + std::to_string(daemon) + "/status");
    // The four columns are the real, effective, saved and file system ids; a saved id of 0 would
    // let the process become root again.
    EXPECT_NE(status.find("Uid:\t4711\t4711\t4711\t4711"), std::string::npos) << status;
    EXPECT_NE(status.find("Gid:\t4711\t4711\t4711\t4711"), std::string::npos) << status;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_NE(status.find(std::string(set) + ":\t0000000000000000"), std::string::npos) << set << status;
    EXPECT_EQ(m_box->logText().find("device info"), std::string::npos) << "no debug lines without --debug";
    qovtest::signalOne(daemon, SIGTERM);
    // The daemon is not the process the test started, so its end is seen by the pid file going
    // away and not by a wait.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(m_run + "/lanbeacon.pid"); }));
    EXPECT_GE(m_box->waitLog("terminating on signal", kPatience), 0) << m_box->logText();
}

TEST_F(BeaconTest, aNonEthernetMainInterfaceEndsTheStart)
{
    // Must replace the fixture's identifiers before the start. `lo` exists in every network
    // namespace and is a loopback, not an Ethernet device.
    identifiers("QOV_MAIN_IFACE_NAME=lo\nQOV_SN=1\n");
    start({"-d"});
    EXPECT_EQ(m_box->wait(m_pid, kPatience), 1);
    EXPECT_NE(out().find("interface lo is not Ethernet"), std::string::npos) << out();
}

TEST(BeaconOptionsTest, anUnknownUrlSchemeIsRefused)
{
    // Both runs end while reading the command line, so no fixture is needed. The shell appends the
    // exit status to the captured text, where it can be searched.
    std::string o = qovtest::shOut(std::string(QOV_LANBEACON_BIN) + " --url-scheme ftp 2>&1; echo status=$?");
    EXPECT_NE(o.find("invalid URL scheme 'ftp'"), std::string::npos) << o;
    EXPECT_NE(o.find("status=1"), std::string::npos) << o;
    o = qovtest::shOut(std::string(QOV_LANBEACON_BIN) + " --help 2>&1; echo status=$?");
    EXPECT_NE(o.find("lanbeacon [OPTION?] QOV UPnP service daemon"), std::string::npos) << o;
    EXPECT_NE(o.find("--no-srpv"), std::string::npos) << o;
    EXPECT_NE(o.find("status=0"), std::string::npos) << o;
}

} // namespace
