// resac::CurlModule: libcurl's calls as the table of the module "net-curl"
// (modules/NetCurl.cpp), so that a run that fetches nothing over the network never maps libcurl
// and the TLS, Kerberos and LDAP libraries behind it. Folder-private; the calls go through
// http/internal/Curl.h.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace resac {

struct CurlModule {
    static constexpr uint32_t kVersion = 1;

    CURLcode (*globalInit)(long flags);
    void (*globalCleanup)();

    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* handle);
    void (*easyReset)(CURL* handle);
    CURLcode (*easyPerform)(CURL* handle);
    // curl_easy_setopt for the options that take a long (and curl_off_t, a long here) and for
    // those that take a pointer (data or function).
    CURLcode (*easySetoptLong)(CURL* handle, CURLoption option, long value);
    CURLcode (*easySetoptPointer)(CURL* handle, CURLoption option, void* value);
    // curl_easy_getinfo; `out` points at the value of the type the info names.
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, void* out);

    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);

    CURLM* (*multiInit)();
    CURLMcode (*multiCleanup)(CURLM* multi);
    CURLMcode (*multiAddHandle)(CURLM* multi, CURL* handle);
    CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* handle);
    CURLMcode (*multiPerform)(CURLM* multi, int* running);
    CURLMcode (*multiWait)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready);
    CURLMsg* (*multiInfoRead)(CURLM* multi, int* left);
    CURLMcode (*multiSetoptLong)(CURLM* multi, CURLMoption option, long value);

    CURLSH* (*shareInit)();
    CURLSHcode (*shareCleanup)(CURLSH* share);
    // CURLSHOPT_SHARE and CURLSHOPT_UNSHARE take an int, the callbacks and user data a pointer.
    CURLSHcode (*shareSetoptInt)(CURLSH* share, CURLSHoption option, int value);
    CURLSHcode (*shareSetoptPointer)(CURLSH* share, CURLSHoption option, void* value);
};

} // namespace resac
