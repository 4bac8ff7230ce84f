// resac::curl: the libcurl calls of resource access, each forwarded to the module "net-curl"
// (CurlModule.h), which is opened on the first call. Without the module, the calls that make a
// handle give null (requests then fail as the network being unavailable) and the others an
// error code. Folder-private; any thread, as libcurl allows.
#pragma once

#include "device/resac/http/internal/CurlModule.h"

#include <type_traits>

namespace resac::curl {

// The module's table, or null when it is missing or unusable (logged once by the loader).
const CurlModule* module();

// Without the module the caller sees CURLE_FAILED_INIT, a code it must handle anyway because
// libcurl's own start can fail.
inline CURLcode global_init(long flags)
{
    const CurlModule* m = module();
    return m ? m->globalInit(flags) : CURLE_FAILED_INIT;
}

inline void global_cleanup()
{
    if (const CurlModule* m = module())
        m->globalCleanup();
}

inline CURL* easy_init()
{
    const CurlModule* m = module();
    return m ? m->easyInit() : nullptr;
}

// A null handle is ignored, so an owner may call this even if easy_init gave null.
inline void easy_cleanup(CURL* handle)
{
    if (const CurlModule* m = module(); m && handle)
        m->easyCleanup(handle);
}

// libcurl puts the options back to their defaults but keeps the handle's live connections, so set
// all needed options again before the next transfer.
inline void easy_reset(CURL* handle)
{
    if (const CurlModule* m = module(); m && handle)
        m->easyReset(handle);
}

// Blocks until the transfer ends; the callbacks set on the handle run inside this call, on the
// same thread.
inline CURLcode easy_perform(CURL* handle)
{
    const CurlModule* m = module();
    return m ? m->easyPerform(handle) : CURLE_FAILED_INIT;
}

// Whole numbers go to libcurl as long (curl_off_t is a long here), pointers as pointers.
template <class T> CURLcode easy_setopt(CURL* handle, CURLoption option, T value)
{
    const CurlModule* m = module();
    if (!m)
        return CURLE_FAILED_INIT;
    // libcurl reads its option from a variable argument list, where an int in place of a long is
    // undefined. Widening here lets callers pass bool, int or enum values: 30 goes on as 30L and
    // true as 1L.
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        // The table has no entry for a wider curl_off_t; where the sizes differ, large values
        // would be cut, so the build stops instead.
        static_assert(sizeof(curl_off_t) == sizeof(long), "curl_off_t options pass as long");
        return m->easySetoptLong(handle, option, static_cast<long>(value));
    } else if constexpr (std::is_null_pointer_v<T>) {
        // std::nullptr_t is not a pointer type to is_pointer_v, so without its own branch a plain
        // nullptr would fail the assertion below.
        return m->easySetoptPointer(handle, option, nullptr);
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
        // A function pointer cannot be static_cast to void*, hence the separate cast. A lambda
        // passed directly is deduced as its closure type and fails the assertion below; convert it
        // to a function pointer first.
        return m->easySetoptPointer(handle, option, reinterpret_cast<void*>(value));
    } else {
        static_assert(std::is_pointer_v<T>, "libcurl options take a long or a pointer");
        return m->easySetoptPointer(handle, option, const_cast<void*>(static_cast<const void*>(value)));
    }
}

// The type of out is not checked against info: CURLINFO_RESPONSE_CODE writes a long, so an int
// there would be overrun. Without the module *out keeps its old value; read it only after
// CURLE_OK.
template <class T> CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* out)
{
    const CurlModule* m = module();
    return m ? m->easyGetinfo(handle, info, static_cast<void*>(out)) : CURLE_FAILED_INIT;
}

// Null means failure and leaves the old list as it was, still the caller's to free; keep the old
// pointer until the result is checked.
inline curl_slist* slist_append(curl_slist* list, const char* text)
{
    const CurlModule* m = module();
    return m ? m->slistAppend(list, text) : nullptr;
}

inline void slist_free_all(curl_slist* list)
{
    if (const CurlModule* m = module(); m && list)
        m->slistFreeAll(list);
}

inline CURLM* multi_init()
{
    const CurlModule* m = module();
    return m ? m->multiInit() : nullptr;
}

// Remove the easy handles from multi first; this call does not free them.
inline CURLMcode multi_cleanup(CURLM* multi)
{
    const CurlModule* m = module();
    return m ? m->multiCleanup(multi) : CURLM_BAD_HANDLE;
}

inline CURLMcode multi_add_handle(CURLM* multi, CURL* handle)
{
    const CurlModule* m = module();
    return m ? m->multiAddHandle(multi, handle) : CURLM_BAD_HANDLE;
}

inline CURLMcode multi_remove_handle(CURLM* multi, CURL* handle)
{
    const CurlModule* m = module();
    return m ? m->multiRemoveHandle(multi, handle) : CURLM_BAD_HANDLE;
}

// Without the module *running is not written, so check the returned code before using it to end a
// loop.
inline CURLMcode multi_perform(CURLM* multi, int* running)
{
    const CurlModule* m = module();
    return m ? m->multiPerform(multi, running) : CURLM_BAD_HANDLE;
}

inline CURLMcode multi_wait(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready)
{
    const CurlModule* m = module();
    return m ? m->multiWait(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

// The message belongs to libcurl and dies when its easy handle is removed or cleaned up; copy the
// result out before that.
inline CURLMsg* multi_info_read(CURLM* multi, int* left)
{
    const CurlModule* m = module();
    return m ? m->multiInfoRead(multi, left) : nullptr;
}

// Takes a long only, so options that need a callback or a data pointer cannot be set through this
// function.
inline CURLMcode multi_setopt(CURLM* multi, CURLMoption option, long value)
{
    const CurlModule* m = module();
    return m ? m->multiSetoptLong(multi, option, value) : CURLM_BAD_HANDLE;
}

inline CURLSH* share_init()
{
    const CurlModule* m = module();
    return m ? m->shareInit() : nullptr;
}

// libcurl refuses with CURLSHE_IN_USE while an easy handle still uses the share, so clean up those
// handles first.
inline CURLSHcode share_cleanup(CURLSH* share)
{
    const CurlModule* m = module();
    return m ? m->shareCleanup(share) : CURLSHE_INVALID;
}

template <class T> CURLSHcode share_setopt(CURLSH* share, CURLSHoption option, T value)
{
    const CurlModule* m = module();
    if (!m)
        return CURLSHE_INVALID;
    // Numbers narrow to int here, unlike in easy_setopt, because libcurl reads the share options
    // as int. A plain nullptr needs no branch of its own: it takes the last one and arrives as a
    // null pointer.
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return m->shareSetoptInt(share, option, static_cast<int>(value));
    else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        return m->shareSetoptPointer(share, option, reinterpret_cast<void*>(value));
    else
        return m->shareSetoptPointer(share, option, const_cast<void*>(static_cast<const void*>(value)));
}

} // namespace resac::curl
