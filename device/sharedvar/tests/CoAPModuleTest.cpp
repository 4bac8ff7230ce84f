// libcoap is the module "sharedvar-coap": a service without a CoAP face or link never maps it, the
// first CoAP face maps it once from the module folder, and without it the CoAP faces do not start
// while the service and its TCP face do. Each case runs in a fresh copy of this program, where
// nothing has opened the module yet.
#include "device/sharedvar/internal/CoAPModule.h"
#include "device/sharedvar/tests/SharedVarTestSupport.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using qovtest::mapped;
using qovtest::inFreshProcess;

// Starts a server with the TCP face and, when coap is true, the plain CoAP faces on loopback ports
// chosen by the system; gives its ports and stops it.
SharedVar::Server::Ports run(bool coap)
{
    svtest::MapStore store;
    SharedVar::Server server;
    server.setStore(&store);
    SharedVar::Server::Config c;
    c.tcpEnabled = true;
    c.tcpPort = 0;
    c.coapUdpEnabled = c.coapTcpEnabled = coap;
    c.coapDtlsEnabled = c.coapTlsEnabled = false;
    c.coapPort = 0;
    c.remoteLinksEnabled = false;
    c.systemPorts = true;
    server.start(c);
    SharedVar::Server::Ports ports = server.boundPorts();
    server.stop();
    server.setStore(nullptr);
    return ports;
}

TEST(CoAPModuleTest, onlyACoAPFaceMapsTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName(SharedVar::kCoAPModuleName);
        SharedVar::Server::Ports tcpOnly = run(false);
        if (tcpOnly.tcp <= 0)
            failures += "no TCP face; ";
        if (mapped(file) || QOVModule::isLoaded(SharedVar::kCoAPModuleName))
            failures += "module mapped without a CoAP face; ";
        for (int i = 0; i < 2; ++i) {
            SharedVar::Server::Ports ports = run(true);
            if (ports.coapUdp <= 0 || ports.coapTcp <= 0)
                failures += "CoAP faces not bound; ";
        }
        if (!mapped(QOVModule::directory() + file))
            failures += "module not mapped from the module folder; ";
        return failures;
    });
}

TEST(CoAPModuleTest, withoutTheModuleTheCoAPFacesDoNotStartAndTheServiceDoes)
{
    inFreshProcess([] {
        std::string failures;
        char tmpl[] = "/tmp/coap-module-XXXXXX";
        if (!mkdtemp(tmpl))
            return std::string("no scratch folder");
        QOVModule::setDirectory(std::string(tmpl) + "/");
        for (int i = 0; i < 2; ++i) { // refused once, never retried, never a crash
            SharedVar::Server::Ports ports = run(true);
            if (ports.tcp <= 0)
                failures += "the TCP face did not start; ";
            if (ports.coapUdp > 0 || ports.coapTcp > 0)
                failures += "a CoAP face started; ";
        }
        if (SharedVar::libcoapModule())
            failures += "a module table; ";
        std::filesystem::remove_all(tmpl);
        return failures;
    });
}

} // namespace
