// Credentials-file and proxy-file XML from arbitrary bytes: no crash, no network, no entity loading.
#include "device/resac/credentials/CredentialsStore.h"
#include "device/resac/credentials/ProxySettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    CredentialsStore store;
    (void)store.parseLocked(text, error);
    (void)store.getCredentialsLocked(Credentials::NONE, URI::fromString("http://127.0.0.1/a/b"));
    ProxySettings proxy;
    (void)proxy.applyXML(text, error);
    return 0;
}
