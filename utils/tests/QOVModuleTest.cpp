#include "utils/QOVModule.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The table of the test modules (tests/modules/EchoModule.cpp).
struct EchoModule {
    static constexpr uint32_t kVersion = 3;
    const char* (*name)();
    int (*twice)(int);
};

struct OtherLayout {
    static constexpr uint32_t kVersion = 4;
};

// The same table read as one of function addresses only: opened with lazy binding.
struct EchoAddresses : EchoModule {
    static constexpr bool kOnlyAddresses = true;
};

// A module folder of the test's own, holding copies of the built test modules; the loader is
// pointed at it for the test and back at the build tree's folder afterwards.
class QOVModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qovmodule-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_previous = QOVModule::directory();
        qovlog::load(); // the captured lines need the logging module, from the build tree's folder
        QOVModule::setDirectory(m_dir);
    }
    void TearDown() override
    {
        QOVModule::setDirectory(m_previous);
        fs::remove_all(m_dir);
    }
    std::string install(const std::string& name)
    {
        std::string to = m_dir + "/" + QOVModule::fileName(name.c_str());
        fs::copy_file(std::string(QOV_TEST_MODULE_DIR) + QOVModule::fileName(name.c_str()), to);
        return to;
    }
    std::string m_dir;
    std::string m_previous;
};

TEST_F(QOVModuleTest, aModuleIsOpenedOnFirstUseAndItsTableAnswers)
{
    install("test-echo");
    EXPECT_FALSE(QOVModule::isLoaded("test-echo"));
    const EchoModule* m = QOVModule::get<EchoModule>("test-echo");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name(), "test-echo");
    EXPECT_EQ(m->twice(21), 42);
    EXPECT_TRUE(QOVModule::isLoaded("test-echo"));
    EXPECT_EQ(QOVModule::get<EchoModule>("test-echo"), m);
}

TEST_F(QOVModuleTest, theFolderIsBesideTheExecutableUnlessAProgramSetsOne)
{
    EXPECT_EQ(QOVModule::directory(), m_dir + "/");
    QOVModule::setDirectory("");
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string exe(buf, static_cast<size_t>(n));
    EXPECT_EQ(QOVModule::directory(), exe.substr(0, exe.rfind('/') + 1) + "../lib/telvora/");
    EXPECT_EQ(QOVModule::fileName("image-webp"), "libqov-image-webp.so");
}

// Every way a module can be unusable gives null, is logged once and is not tried again.
struct Refusal {
    const char* label;
    const char* name;
    const char* expectedInLog;
};

class QOVModuleRefusalTest : public QOVModuleTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(QOVModuleRefusalTest, givesNullAndLogsTheReasonOnce)
{
    const Refusal& c = GetParam();
    const std::string label = c.label;
    if (label == "garbage") {
        std::ofstream(m_dir + "/" + QOVModule::fileName(c.name)) << std::string(4096, 'x');
    } else if (label == "world-writable") {
        std::string f = install("test-echo");
        ASSERT_EQ(chmod(f.c_str(), 0666), 0);
    } else if (label == "folder-writable") {
        install("test-echo");
        ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    } else if (label != "missing") {
        install(c.name);
    }
    LogCapture log("qov.utils");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QOVModule::get<EchoModule>(c.name), nullptr);
    EXPECT_FALSE(QOVModule::isLoaded(c.name));
    int lines = 0;
    for (const std::string& l : log.lines())
        if (l.find(std::string("Module '") + c.name + "' is not available") != std::string::npos) {
            ++lines;
            EXPECT_NE(l.find(c.expectedInLog), std::string::npos) << l;
        }
    EXPECT_EQ(lines, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, QOVModuleRefusalTest,
                         ::testing::Values(Refusal{"missing", "test-echo", "No such file"},
                                           Refusal{"garbage", "test-echo", "invalid ELF header"},
                                           Refusal{"misnamed", "test-misnamed", "not a module of this program"},
                                           Refusal{"unresolved", "test-unresolved", "qov_test_symbol_nobody_defines"},
                                           Refusal{"world-writable", "test-echo", "changed by another user"},
                                           Refusal{"folder-writable", "test-echo", "changed by another user"}),
                         [](const ::testing::TestParamInfo<Refusal>& i) {
                             std::string n = i.param.label;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

TEST_F(QOVModuleTest, aTableOfAddressesOpenedLazilyAnswers)
{
    install("test-echo");
    const EchoAddresses* m = QOVModule::get<EchoAddresses>("test-echo");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name(), "test-echo");
    EXPECT_EQ(m->twice(21), 42);
}

TEST_F(QOVModuleTest, aTableOfAddressesWithAMissingFunctionIsRefusedAtItsOpening)
{
    install("test-unresolved-address");
    LogCapture log("qov.utils");
    EXPECT_EQ(QOVModule::get<EchoAddresses>("test-unresolved-address"), nullptr);
    EXPECT_FALSE(QOVModule::isLoaded("test-unresolved-address"));
    bool named = false;
    for (const std::string& l : log.lines())
        named = named || l.find("qov_test_symbol_nobody_defines") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(QOVModuleTest, aTableOfAnotherVersionIsRefused)
{
    install("test-echo");
    LogCapture log("qov.utils");
    EXPECT_EQ(QOVModule::get<OtherLayout>("test-echo"), nullptr);
    bool named = false;
    for (const std::string& l : log.lines())
        named = named || l.find("table version 3, expected 4") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(QOVModuleTest, namesThatCouldLeaveTheFolderAreRefused)
{
    install("test-echo");
    EXPECT_EQ(QOVModule::table("../tests/test-echo", EchoModule::kVersion), nullptr);
    EXPECT_EQ(QOVModule::table("", EchoModule::kVersion), nullptr);
    EXPECT_EQ(QOVModule::table(nullptr, EchoModule::kVersion), nullptr);
}

} // namespace
