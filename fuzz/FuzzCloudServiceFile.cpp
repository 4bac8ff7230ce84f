// Connector service and branding files from arbitrary bytes: parsed as text and loaded as a file
// through the owner check; no crash, bounded arrays, no exception escapes.
#include "cloudtether/src/BrandingInfo.h"
#include "cloudtether/src/ServiceConfig.h"
#include "fuzz/FuzzScratch.h"
#include "modeset/JsonObjectInput.h"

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
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        JsonObjectInput in(text.data(), static_cast<long>(text.size()));
        ServiceConfig service;
        in >> service;
    }
    {
        JsonObjectInput in(text.data(), static_cast<long>(text.size()));
        BrandingInfo branding;
        in >> branding;
        RPCPollAction action;
        in >> action;
    }
    static const std::string path = fuzz::scratchFolder() + "/qov-fuzz-service-" + std::to_string(getpid()) + ".json";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        ServiceConfig loaded;
        ServiceConfig again;
        if (loaded.load(path) && again.load(path) && !(loaded == again))
            __builtin_trap(); // one file reads the same twice
        BrandingInfo branding;
        (void)branding.load(path);
        unlink(path.c_str());
    }
    return 0;
}
