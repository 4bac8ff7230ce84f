// The connector's readers of other subsystems' files from arbitrary bytes: player name, direct RPC
// credentials, proxy file and boot id; no crash, no network, no entity loading.
#include "cloudtether/src/Info.h"
#include "cloudtether/src/ProxyConfig.h"
#include "fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::scratchFolder() + "/qov-fuzz-facts-" + std::to_string(getpid()) + ".xml";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    (void)read_player_name(path);
    cloudtether::Credentials cred;
    (void)get_direct_rpc_credentials(path.c_str(), cred);
    ProxyConfig proxy;
    if (proxy.load(path.c_str())) {
        std::string uri = proxy.uri();
        if (proxy.enabled && (proxy.port < 1 || proxy.port > 65534 || uri.rfind("http://", 0) != 0))
            __builtin_trap();
        if (GProxyResolver* r = proxy.glib_proxy_resolver())
            g_object_unref(r);
    }
    (void)read_bootid(path.c_str());
    unlink(path.c_str());
    return 0;
}
