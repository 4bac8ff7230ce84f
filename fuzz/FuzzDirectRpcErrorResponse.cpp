// The direct RPC error answer over any request body: no crash; an answer, when there is one, is a
// JSON object whose "id" is the request's string id.
#include "cloudtether/src/IoTManager.h"
#include "modeset/JsonObjectInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string answer = IoTManager::direct_rpc_call_error_response(data, static_cast<int64_t>(size),
                                                                          "POST x -> 4 ", "ConnectionFailed");
    if (answer.empty())
        return 0;
    JsonObjectInput request(reinterpret_cast<const char*>(data), static_cast<long>(size));
    std::string want;
    if (!request.readMember("id", &want, true))
        abort();
    JsonObjectInput in(answer.data(), static_cast<long>(answer.size()));
    std::string id, error, exception;
    if (!in.readMember("id", &id, true) || !in.readMember("error", &error, true) ||
        !in.readMember("transportException", &exception, true) || id != want || exception != "ConnectionFailed")
        abort();
    return 0;
}
