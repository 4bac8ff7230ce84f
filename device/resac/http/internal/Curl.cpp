#include "device/resac/http/internal/Curl.h"

#include "utils/QOVModule.h"

namespace resac::curl {

const CurlModule* module()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const CurlModule* const s_module = QOVModule::get<CurlModule>("net-curl");
    return s_module;
}

} // namespace resac::curl
