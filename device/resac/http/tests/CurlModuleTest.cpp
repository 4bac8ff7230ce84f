// libcurl is reached through the module "net-curl": a factory does not map the module until its first
// request, and without the module a request fails as the network being unavailable. Each case
// runs in a fresh copy of this test program (the threadsafe death-test style re-executes it), so
// that nothing another test loaded is mapped.
#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qovtest::mapped;
using qovtest::inFreshProcess;

TEST(CurlModuleTest, aFactoryMapsLibcurlOnlyWithItsFirstRequest)
{
    inFreshProcess([] {
        std::string failures;
        ScratchDir dir;
        ResourceFactoryConfig cfg;
        cfg.enable = false;
        cfg.tempDir = dir.file("tmp");
        cfg.cookieDir = dir.file("cookies/");
        ResourceFactory factory(&cfg, "");
        if (mapped(QOVModule::fileName("net-curl")) || QOVModule::isLoaded("net-curl"))
            failures += "the libcurl module mapped by the factory alone; ";
        std::unique_ptr<HttpRequestSimple> r =
            factory.newHttpRequest(URI::fromString("http://127.0.0.1:1/"), URI(), -1);
        if (!mapped(QOVModule::fileName("net-curl")) || !QOVModule::isLoaded("net-curl"))
            failures += "the libcurl module not mapped for a request; ";
        if (!factory.curlShare())
            failures += "no share handle; ";
        return failures;
    });
}

TEST(CurlModuleTest, withoutTheModuleARequestFailsAsNoNetwork)
{
    inFreshProcess([] {
        std::string failures;
        ScratchDir dir;
        ScratchDir empty;
        QOVModule::setDirectory(empty.path());
        ResourceFactoryConfig cfg;
        cfg.enable = false;
        cfg.tempDir = dir.file("tmp");
        cfg.cookieDir = dir.file("cookies/");
        ResourceFactory factory(&cfg, "");
        try {
            factory.newHttpRequest(URI::fromString("http://127.0.0.1:1/"), URI(), -1);
            failures += "a request was made; ";
        } catch (const QOVError& e) {
            if (e.code() != QOVError::NET_NO_RESOURCE)
                failures += std::string("unexpected error ") + e.what() + "; ";
        }
        if (factory.curlShare())
            failures += "a share handle without libcurl; ";
        if (mapped(QOVModule::fileName("net-curl")))
            failures += "the libcurl module mapped; ";
        return failures;
    });
}

} // namespace
