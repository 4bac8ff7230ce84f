#include "device/resac/internal/AprInit.h"

#include <apr_general.h>

#include <mutex>

namespace resac {

void ensureAprInitialized()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { apr_initialize(); });
}

}  // namespace resac
