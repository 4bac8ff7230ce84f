// A parsed document that names a medium over HTTP has its factory make the network ready before
// its clock starts: libcurl's module mapped and the cookie jar's database made, neither left to
// the first request in a frame. One that names none leaves both alone. Each row runs in a fresh
// copy of this test program, so that nothing another test loaded is mapped.
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "utils/QOVModule.h"
#include "utils/URI.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

struct Row {
    const char* name;
    const char* body; // the document's content, inside its root
    bool network;     // the network is made ready at parse
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class ContainerNetworkTest : public ::testing::TestWithParam<Row> {};

TEST_P(ContainerNetworkTest, aDocumentNamingANetworkMediumHasTheNetworkReadyOnceParsed)
{
    const Row row = GetParam();
    qovtest::inFreshProcess([row] {
        std::string failures;
        char pattern[] = "/tmp/qov-container-network-XXXXXX";
        if (!mkdtemp(pattern))
            return std::string("no scratch folder");
        const std::string dir = pattern;
        {
            std::ofstream(dir + "/doc.svg")
                << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                   "version='1.2' baseProfile='tiny' width='100' height='100'>"
                << row.body << "</svg>";
            ResourceFactoryConfig cfg;
            cfg.enable = false;
            cfg.tempDir = dir + "/tmp/";
            cfg.cookieDir = dir + "/cookies/";
            ResourceFactory factory(&cfg, "");
            svg::testing::DocumentFrameDriver d(100, 100);
            auto doc = factory.newResAc(URI::fromFileName(dir + "/doc.svg"), URI::Empty, -1, ResourceOptions());
            doc->get(ResAc::GET_DEFAULT);
            if (!d.open(doc))
                failures += "the document did not open; ";
            const bool jar = std::filesystem::exists(dir + "/cookies/cookie.db");
            const bool curl = QOVModule::isLoaded("net-curl");
            if (jar != row.network)
                failures += row.network ? "no cookie jar made; " : "a cookie jar made; ";
            if (curl != row.network)
                failures += row.network ? "libcurl's module not mapped; " : "libcurl's module mapped; ";
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return failures;
    });
}

const Row kRows[] = {
    {"httpPicture", "<image xlink:href='http://127.0.0.1:1/pic.png' width='10' height='10'/>", true},
    {"httpsClipInAGroup", "<g><g><video xlink:href='HTTPS://127.0.0.1:1/a.mp4' width='10' height='10'/></g></g>",
     true},
    {"svgHrefOfTwoDotZero", "<image href='http://127.0.0.1:1/pic.png' width='10' height='10'/>", true},
    {"localPictureOnly", "<image xlink:href='pic.png' width='10' height='10'/>", false},
    {"addressInTextOnly", "<text>http://127.0.0.1:1/pic.png</text><rect id='http:' width='1' height='1'/>", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ContainerNetworkTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
