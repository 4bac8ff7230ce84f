// The IoT manager's MQTT action dispatch over any action name and payload (name, a NUL byte, then
// the payload), against one service with admin access and one concentrator; no bus. No crash, and
// the waiting direct RPC calls stay bounded.
#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/tests/IoTManagerAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

IoTManager& manager()
{
    static DeviceInfo info;
    static IoTManager::Config config;
    static IoTManager* m = [] {
        config.allowed_users = {"root"};
        auto* made = new IoTManager(info, config);
        made->set_terminate_handler([] {});
        ServiceConfig service;
        service.rpcConcentrators["c1"].concentratorId = "c1";
        service.rpcConcentrators["c1"].concentratorUri = "https://rpc.example/c1";
        IoTManagerTestAccess::add_service(*made, "S", service);
        return made;
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = memchr(bytes, 0, size);
    const size_t nameLength = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
    const std::string action(bytes, nameLength);
    const char* payload = nul ? bytes + nameLength + 1 : nullptr;
    const size_t length = nul ? size - nameLength - 1 : 0;
    IoTManager& m = manager();
    m.on_mqtt_action("S", action, payload, length);
    m.on_mqtt_action("unknown", action, payload, length);
    if (IoTManagerTestAccess::pending_direct_rpc(m) > IoTManager::MAX_PENDING_DIRECT_RPC)
        abort();
    IoTManager::Service* s = IoTManagerTestAccess::service(m, "S");
    // Merged queue: at most restarted, info and one poll.
    if (!s || s->concentrators.at("c1").pending_actions.size() > 3)
        abort();
    return 0;
}
