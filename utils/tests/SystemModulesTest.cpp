// libidn, libcap and libudev sit behind the modules "uri-idn", "user-cap" and "udev": each is
// opened once, by the first call that needs it and not before; without its module each resource
// fails as it does when the library refuses: a non-ASCII host name is refused, the user switch
// fails with its capability error, and no device is found.
#include "utils/QOVIPInfo.h"
#include "utils/QOVModule.h"
#include "utils/URI.h"
#include "utils/UserSwitch.h"
#include "utils/internal/CapModule.h"
#include "utils/internal/IdnModule.h"
#include "utils/internal/UdevModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

using qovtest::inFreshProcess;
using qovtest::mappedCount;

namespace {

// A module, what an unrelated run of its caller does (must not open it), what needs it, and
// what that gives without the module: each gives its failures, empty when right, and logs to
// `log` (made while the logging module is still found).
struct Case {
    // Handed to QOVModule::isLoaded and fileName, and also the source of the printed test name.
    // gtest refuses duplicate names in a suite, so two rows must still differ after caseName has
    // turned '-' into '_'.
    const char* module;
    std::function<std::string(LogCapture& log)> before;
    std::function<std::string(LogCapture& log)> use;
    std::function<std::string(LogCapture& log)> without;
};

std::string hostOf(const char* text)
{
    return URI::fromString(text).getHostName();
}

// Turns a check into text that can be joined with +: a check that holds adds nothing, one that
// fails adds its message and "; ". A joined result is empty only if each part held. The message is
// built by the caller even when ok is true, so it must not depend on the failure.
std::string expect(bool ok, const std::string& what)
{
    return ok ? std::string() : what + "; ";
}

const Case kCases[] = {
    {"uri-idn",
     [](LogCapture&) {
         // An ASCII host needs no more than lower-casing, so this run must leave libidn's module
         // closed.
         const std::string host = hostOf("http://Example.COM/");
         return expect(host == "example.com", "ASCII host " + host);
     },
     [](LogCapture&) {
         // %C3%BC is the UTF-8 form of u with umlaut. Only the decoded host is non-ASCII, so the
         // conversion to "xn--bcher-kva" has to come after unescaping.
         const std::string host = hostOf("http://b%C3%BCcher.example/");
         return expect(host == "xn--bcher-kva.example", "IDN host " + host);
     },
     [](LogCapture&) {
         // The literal is cut after \xbc because a hex escape takes in as many hex digits as
         // follow: the 'c' of "cher" would otherwise become part of the escape.
         std::string host = "b\xc3\xbc"
                            "cher.example";
         // The host is converted in place, so a refusal has to show in two ways: false is returned
         // and the string still holds its old bytes.
         const bool ok = URI::canonicalizeHostName(host, false);
         std::string out = expect(!ok && host == "b\xc3\xbc"
                                                 "cher.example",
                                  "host converted without libidn: " + host);
         // The missing module must cost non-ASCII names only; a plain name is still accepted and
         // lower-cased.
         std::string plain = "Plain.example";
         const bool plainOk = URI::canonicalizeHostName(plain, false);
         return out + expect(plainOk && plain == "plain.example", "ASCII host " + plain);
     }},
    {"user-cap",
     [](LogCapture& log) {
         // An unknown name has to fail at the user lookup, before any capability set is made, so
         // the module stays closed although the caller is the user switch.
         return expect(!qov::setUserIDs(log.logger(), "no-such-user-qov"), "unknown user switched to");
     },
     [](LogCapture& log) {
         // Root to root: the switch itself changes nothing, the capability set is cut to one.
         const bool ok = qov::switchUserKeepingBindService(log.logger(), "root");
         return expect(ok, "switch failed: " + log.text());
     },
     [](LogCapture& log) {
         // The same call as in `use`, so a different outcome can come only from the missing
         // module.
         const bool ok = qov::switchUserKeepingBindService(log.logger(), "root");
         // The text in parentheses is the system's message for ENODEV. Checking it, and not just
         // the false result, tells this failure from another one on the way to the switch.
         return expect(!ok, "switch succeeded") +
                expect(log.text().find("ERROR failed making capability set (No such device)") != std::string::npos,
                       "log: " + log.text());
     }},
    {"udev", [](LogCapture&) { return std::string(); },
     [](LogCapture&) {
         QOVIPInfo info;
         info.init();
         return expect(info.interfaces.count("lo") == 0, "loopback listed"); // no device facts: not listed
     },
     [](LogCapture&) {
         // The table of calls is there even without the library, so callers need no null check
         // before they use it; the failure shows in what the calls return.
         const qov::UdevModule& u = qov::udev();
         udev* context = u.udev_new();
         std::string out = expect(context == nullptr, "a udev context without libudev");
         QOVIPInfo info;
         info.init();
         out += expect(info.interfaces.empty(), "interfaces found without libudev");
         // A null context is what callers hold when udev_new failed, so the type query has to take
         // it and fall back to TYPE_OTHER.
         out += expect(QOVIPInfo::interfaceType(nullptr, "lo") == QOVIPInfo::TYPE_OTHER, "a type without libudev");
         // Called although the context is expected to be null: the release call has to bear that
         // too.
         u.udev_unref(context);
         return out;
     }},
};

class SystemModulesTest : public ::testing::TestWithParam<Case> {
protected:
    // Skipping in SetUp keeps the test body from running, so without root both tests of the
    // "user-cap" row are reported as skipped and not as failed.
    void SetUp() override
    {
        if (std::string(GetParam().module) == "user-cap" && geteuid() != 0)
            GTEST_SKIP() << "the capability set is made only for a switch, which needs root";
    }
};

// gtest allows only letters, digits and underscores in a parameter name, so "uri-idn" becomes
// "uri_idn".
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.module;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

} // namespace

TEST_P(SystemModulesTest, theFirstCallThatNeedsTheLibraryOpensItsModuleOnce)
{
    const Case& c = GetParam();
    // An opened module is state of the whole process. Without a process of its own, a row could
    // find its module already opened by an earlier test and the check before `use` would fail.
    inFreshProcess([&c] {
        LogCapture log;
        std::string failures = c.before(log);
        // Two views have to agree: what QOVModule records and what is mapped for the module's
        // file. The count is 0 here and exactly 1 after `use`, so a second copy would fail as
        // well.
        if (QOVModule::isLoaded(c.module) || mappedCount(QOVModule::fileName(c.module)) != 0)
            failures += "opened before a call that needs it; ";
        failures += c.use(log);
        if (!QOVModule::isLoaded(c.module) || mappedCount(QOVModule::fileName(c.module)) != 1)
            failures += "not opened once; ";
        return failures;
    });
}

TEST_P(SystemModulesTest, withoutTheModuleTheResourceFailsAsItsLibraryRefusing)
{
    const Case& c = GetParam();
    inFreshProcess([&c] {
        // mkdtemp writes the folder's name over the X characters, so this must be a writable
        // array, and `dir` points into it.
        char pattern[] = "/tmp/system-modules-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir)
            return std::string("no folder");
        LogCapture log;
        // The new folder is empty, so no module is found from here on. The log capture has to be
        // made before this line, since it needs the logging module.
        QOVModule::setDirectory(std::string(dir) + "/");
        std::string failures = c.without(log);
        // Shows that the failures above came from an absent module and not from a library that was
        // opened and then refused.
        if (mappedCount(QOVModule::fileName(c.module)) != 0)
            failures += "module mapped; ";
        std::filesystem::remove_all(dir);
        return failures;
    });
}

// Runs both parameterized tests for each of the three rows, six tests in all.
INSTANTIATE_TEST_SUITE_P(Modules, SystemModulesTest, ::testing::ValuesIn(kCases), caseName);

// Each stand-in's result as its caller tests it: IDNA_SUCCESS, 0 from cap_set_proc, libudev's
// negative errors, null for no object.
TEST(SystemModulesMissingTest, eachCallReadsAsFailureToItsCaller)
{
    // These tables are fetched directly and not through the lookup that tries the real module
    // first, so the checks hold whether or not the libraries are installed.
    const qov::IdnModule& idn = qov::missingIdnModule();
    const qov::CapModule& cap = qov::missingCapModule();
    const qov::UdevModule& u = qov::missingUdevModule();
    char* out = nullptr;
    // Each entry pairs a call's name with a test that is true when the result reads as failure.
    // The lambdas capture locals by reference, which is enough as they are used only during this
    // call.
    qovtest::expectEachReadsAsFailure({
        {"idna_to_ascii_8z", [&] { return idn.idna_to_ascii_8z("b\xc3\xbc.example", &out, 0) != IDNA_SUCCESS; }},
        {"cap_from_text", [&] { return cap.cap_from_text("cap_net_bind_service=ep") == nullptr; }},
        {"cap_set_proc", [&] { return cap.cap_set_proc(nullptr) != 0; }},
        {"udev_new", [&] { return u.udev_new() == nullptr; }},
        {"udev_enumerate_new", [&] { return u.udev_enumerate_new(nullptr) == nullptr; }},
        {"udev_enumerate_add_match_subsystem", [&] { return u.udev_enumerate_add_match_subsystem(nullptr, "cec") < 0; }},
        {"udev_enumerate_scan_devices", [&] { return u.udev_enumerate_scan_devices(nullptr) < 0; }},
        {"udev_enumerate_get_list_entry", [&] { return u.udev_enumerate_get_list_entry(nullptr) == nullptr; }},
        {"udev_list_entry_get_next", [&] { return u.udev_list_entry_get_next(nullptr) == nullptr; }},
        {"udev_list_entry_get_name", [&] { return u.udev_list_entry_get_name(nullptr) == nullptr; }},
        {"udev_device_new_from_syspath", [&] { return u.udev_device_new_from_syspath(nullptr, "/") == nullptr; }},
        {"udev_device_new_from_devnum", [&] { return u.udev_device_new_from_devnum(nullptr, 'c', 0) == nullptr; }},
        {"udev_device_get_devnode", [&] { return u.udev_device_get_devnode(nullptr) == nullptr; }},
        {"udev_device_get_property_value",
         [&] { return u.udev_device_get_property_value(nullptr, "ID_BUS") == nullptr; }},
        {"udev_device_get_sysattr_value", [&] { return u.udev_device_get_sysattr_value(nullptr, "name") == nullptr; }},
        {"udev_monitor_new_from_netlink", [&] { return u.udev_monitor_new_from_netlink(nullptr, "udev") == nullptr; }},
        {"udev_monitor_filter_add_match_subsystem_devtype",
         [&] { return u.udev_monitor_filter_add_match_subsystem_devtype(nullptr, "cec", nullptr) < 0; }},
        {"udev_monitor_enable_receiving", [&] { return u.udev_monitor_enable_receiving(nullptr) < 0; }},
        {"udev_monitor_get_fd", [&] { return u.udev_monitor_get_fd(nullptr) < 0; }},
        {"udev_monitor_receive_device", [&] { return u.udev_monitor_receive_device(nullptr) == nullptr; }},
    });
}
