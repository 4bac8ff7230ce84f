// The module "net-curl": libcurl's calls for resource access (http/internal/CurlModule.h).
#include "device/resac/http/internal/CurlModule.h"
#include "utils/QOVModule.h"

namespace resac {

namespace {

// curl_easy_setopt is variadic and reads its value by the option's type. Numeric options must
// arrive as a long, which this fixed signature ensures even when the caller passes an int.
CURLcode easySetoptLong(CURL* handle, CURLoption option, long value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode easySetoptPointer(CURL* handle, CURLoption option, void* value)
{
    return curl_easy_setopt(handle, option, value);
}

// The type behind out must be the one that info yields, such as long for the response code;
// nothing here can check it.
CURLcode easyGetinfo(CURL* handle, CURLINFO info, void* out)
{
    return curl_easy_getinfo(handle, info, out);
}

CURLMcode multiSetoptLong(CURLM* multi, CURLMoption option, long value)
{
    return curl_multi_setopt(multi, option, value);
}

// Separate from the pointer form because the lock data kinds of a share are read as an int.
CURLSHcode shareSetoptInt(CURLSH* share, CURLSHoption option, int value)
{
    return curl_share_setopt(share, option, value);
}

CURLSHcode shareSetoptPointer(CURLSH* share, CURLSHoption option, void* value)
{
    return curl_share_setopt(share, option, value);
}

// The entries are positional and must follow the field order of CurlModule. Swapping two of the
// same signature, such as curl_easy_cleanup and curl_easy_reset, would still compile.
const CurlModule s_table{curl_global_init,   curl_global_cleanup,   curl_easy_init,           curl_easy_cleanup,
                         curl_easy_reset,    curl_easy_perform,     easySetoptLong,           easySetoptPointer,
                         easyGetinfo,        curl_slist_append,     curl_slist_free_all,      curl_multi_init,
                         curl_multi_cleanup, curl_multi_add_handle, curl_multi_remove_handle, curl_multi_perform,
                         curl_multi_wait,    curl_multi_info_read,  multiSetoptLong,          curl_share_init,
                         curl_share_cleanup, shareSetoptInt,        shareSetoptPointer};

} // namespace

} // namespace resac

QOV_MODULE_DEFINE("net-curl", resac::CurlModule, resac::s_table)
