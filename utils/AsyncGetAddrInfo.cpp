/*
 * Turns a host name into a chain of APR socket addresses without blocking the caller. start
 * converts literals at once; otherwise it puts a Lookup on the heap and gives it to glibc's
 * getaddrinfo_a or to a detached thread. complete then polls the status, copies the answer into
 * the object's pool and frees the request. A lookup dropped while a resolver may still write into
 * it moves to a process-wide reaper, which frees it in a later sweep. m_pRequest and m_pLookup are
 * set and cleared together, and null means that no lookup is outstanding.
 */
#include "utils/AsyncGetAddrInfo.h"

#include "utils/QOVError.h"

#include <apr_network_io.h>
#include <apr_pools.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// One request with the name it points to: the resolver may write into it until error() no
// longer says EAI_INPROGRESS, so both outlive the object when it is abandoned.
struct AsyncGetAddrInfo::Lookup {
    gaicb request{};
    std::string name;
    // Run on a thread of ours (ms_pfnResolve): that thread writes request.ar_result, then
    // publishes its status here and touches the lookup no more.
    bool threaded = false;
    // Starts as in progress, so a poll made before the thread has stored anything reports a
    // running lookup.
    std::atomic<int> status{EAI_INPROGRESS};

    // The acquire load pairs with the release store in start's thread: whoever sees a final status
    // also sees ar_result.
    int error() { return threaded ? status.load(std::memory_order_acquire) : gai_error(&request); }
    // EAI_CANCELED, EAI_NOTCANCELED or EAI_ALLDONE, as gai_cancel; a thread of ours is never
    // interrupted.
    int cancel()
    {
        if (!threaded)
            return gai_cancel(&request);
        return error() == EAI_INPROGRESS ? EAI_NOTCANCELED : EAI_ALLDONE;
    }
};

#if defined(__SANITIZE_THREAD__)
namespace {
int blockingGetAddrInfo(const char* name, addrinfo** result)
{
    return getaddrinfo(name, nullptr, nullptr, result);
}
} // namespace
int (*AsyncGetAddrInfo::ms_pfnResolve)(const char*, addrinfo**) = &blockingGetAddrInfo;
#else
int (*AsyncGetAddrInfo::ms_pfnResolve)(const char*, addrinfo**) = nullptr;
#endif

namespace {

// Abandoned lookups the resolver has not finished yet. Swept on every start and abandon, so the
// list holds only lookups still waiting on a server; never waited for.
class Reaper {
public:
    // Takes ownership of the lookup. Lookup is a private nested type, so the list stores it as
    // void, while the deleter and the error closure remember L.
    template <typename L> void adopt(L* lookup)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sweepLocked();
        m_vPending.push_back({std::shared_ptr<void>(lookup, [](void* p) { delete static_cast<L*>(p); }),
                              &lookup->request, [lookup] { return lookup->error(); }});
    }
    void sweep()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sweepLocked();
    }
    size_t pending()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sweepLocked();
        return m_vPending.size();
    }

private:
    struct Pending {
        std::shared_ptr<void> lookup; // owns the request
        gaicb* request;
        std::function<int()> error; // the lookup's status, as gai_error
    };

    void sweepLocked()
    {
        // The index moves only past running entries, because an erase shifts the next entry into
        // the same slot. For running, done, running it goes 0, 1, 1 and two entries remain.
        for (size_t i = 0; i < m_vPending.size();) {
            Pending& p = m_vPending[i];
            if (p.error() == EAI_INPROGRESS) {
                ++i;
                continue;
            }
            // Deleting the Lookup does not free the resolver's list, and the erase destroys the
            // only pointer to it, so the list goes first.
            if (p.request->ar_result != nullptr)
                freeaddrinfo(p.request->ar_result);
            m_vPending.erase(m_vPending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    std::mutex m_lock; // guards m_vPending
    std::vector<Pending> m_vPending;
};

// Never destroyed: a resolver thread may still write into a pending lookup at process exit.
Reaper& reaper()
{
    static Reaper* s_reaper = new Reaper;
    return *s_reaper;
}

} // namespace

size_t AsyncGetAddrInfo::pendingAbandoned()
{
    return reaper().pending();
}

AsyncGetAddrInfo::AsyncGetAddrInfo(apr_pool_t* parent) : m_oPool(parent, "AsyncGetAddrInfo") {}

AsyncGetAddrInfo::~AsyncGetAddrInfo()
{
    abandon();
}

// The memory is zeroed, so next is null and append's walk ends here. It returns to the system only
// through the pool: addresses of earlier lookups stay allocated as long as the object lives.
apr_sockaddr_t* AsyncGetAddrInfo::newAddress(int family)
{
    auto* a = static_cast<apr_sockaddr_t*>(apr_pcalloc(m_oPool.pool(), sizeof(apr_sockaddr_t)));
    a->pool = m_oPool.pool();
    a->port = static_cast<apr_port_t>(m_iPort);
    a->family = family;
    if (family == AF_INET) {
        a->salen = sizeof(sockaddr_in);
        a->ipaddr_len = sizeof(in_addr);
        a->addr_str_len = 16;
        // Points into this same structure, so a plain copy of the address would still refer to the
        // original.
        a->ipaddr_ptr = &a->sa.sin.sin_addr;
    } else {
        a->salen = sizeof(sockaddr_in6);
        a->ipaddr_len = sizeof(in6_addr);
        a->addr_str_len = 46;
        a->ipaddr_ptr = &a->sa.sin6.sin6_addr;
    }
    return a;
}

void AsyncGetAddrInfo::append(apr_sockaddr_t* address)
{
    // Walks the links rather than the nodes, so an empty chain needs no special case and the
    // resolver's order is kept.
    apr_sockaddr_t** tail = &m_pAddresses;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = address;
}

bool AsyncGetAddrInfo::setIPv4(const std::string& host)
{
    const in_addr_t addr = inet_addr(host.c_str());
    if (addr == INADDR_NONE)
        return false;
    apr_sockaddr_t* a = newAddress(AF_INET);
    a->sa.sin.sin_family = AF_INET;
    a->sa.sin.sin_port = htons(static_cast<uint16_t>(m_iPort));
    a->sa.sin.sin_addr.s_addr = addr;
    append(a);
    return true;
}

bool AsyncGetAddrInfo::setIPv6(const std::string& host)
{
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) != 1)
        return false;
    apr_sockaddr_t* a = newAddress(AF_INET6);
    a->sa.sin6.sin6_family = AF_INET6;
    a->sa.sin6.sin6_port = htons(static_cast<uint16_t>(m_iPort));
    a->sa.sin6.sin6_addr = addr;
    a->sa.sin6.sin6_flowinfo = 0;
    a->sa.sin6.sin6_scope_id = 1;
    append(a);
    return true;
}

// Copies what it needs, so the list stays the caller's to free. Entries without an address, of
// another family or shorter than their socket structure are skipped.
void AsyncGetAddrInfo::setAddrInfo(addrinfo* list)
{
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addr == nullptr)
            continue;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            apr_sockaddr_t* a = newAddress(AF_INET);
            memcpy(&a->sa.sin, ai->ai_addr, sizeof(sockaddr_in));
            a->sa.sin.sin_port = htons(static_cast<uint16_t>(m_iPort));
            append(a);
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            apr_sockaddr_t* a = newAddress(AF_INET6);
            memcpy(&a->sa.sin6, ai->ai_addr, sizeof(sockaddr_in6));
            a->sa.sin6.sin6_port = htons(static_cast<uint16_t>(m_iPort));
            append(a);
        }
    }
}

// Needs an outstanding request that the resolver has finished with. The request lives inside the
// Lookup, so its result is freed before the delete.
void AsyncGetAddrInfo::discardRequest()
{
    if (m_pRequest->ar_result != nullptr)
        freeaddrinfo(m_pRequest->ar_result);
    delete m_pLookup;
    m_pLookup = nullptr;
    m_pRequest = nullptr;
}

void AsyncGetAddrInfo::abandon()
{
    if (m_pRequest == nullptr)
        return;
    // The status is read again because the lookup may finish just after the cancel was refused; it
    // is then complete and can be freed here at once.
    if (m_pLookup->cancel() == EAI_NOTCANCELED && m_pLookup->error() == EAI_INPROGRESS) {
        // A resolver thread is working on it: the reaper keeps the block until its last write.
        reaper().adopt(m_pLookup);
        m_pLookup = nullptr;
        m_pRequest = nullptr;
        return;
    }
    discardRequest();
}

void AsyncGetAddrInfo::close()
{
    abandon();
    // Only the chain is dropped; the addresses themselves remain in the pool.
    m_pAddresses = nullptr;
}

void AsyncGetAddrInfo::cancel()
{
    abandon();
}

bool AsyncGetAddrInfo::start(const std::string& host, int port, bool)
{
    close();
    m_strHost = host;
    // The port must be set before the literal conversions, which write it into the address they
    // make.
    m_iPort = port;
    if (setIPv4(m_strHost) || setIPv6(m_strHost))
        return false;
    reaper().sweep();
    m_pLookup = new Lookup;
    m_pLookup->name = m_strHost;
    m_pRequest = &m_pLookup->request;
    // Points at the Lookup's own copy, not at m_strHost, which a later start overwrites while an
    // abandoned lookup may still read its name.
    m_pRequest->ar_name = m_pLookup->name.c_str();
    int rc = 0;
    if (ms_pfnResolve != nullptr) {
        m_pLookup->threaded = true;
        try {
            // The thread captures the Lookup and not this object, which may be destroyed while the
            // name is still being resolved.
            std::thread([lookup = m_pLookup, resolve = ms_pfnResolve] {
                addrinfo* result = nullptr;
                const int status = resolve(lookup->name.c_str(), &result);
                lookup->request.ar_result = result;
                // Must be the last access: once the status is final, the owner or the reaper may
                // delete the lookup.
                lookup->status.store(status, std::memory_order_release);
            }).detach();
        } catch (const std::system_error&) {
            // A thread that cannot be made is reported as a resolver code, so both branches share
            // the error path below.
            rc = EAI_AGAIN;
        }
    } else {
        gaicb* list[1] = {m_pRequest};
        rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    }
    if (rc != 0) {
        delete m_pLookup;
        m_pLookup = nullptr;
        m_pRequest = nullptr;
        throw QOVError(QOVError::NET_HOST_LOOKUP, gai_strerror(rc));
    }
    return !complete();
}

bool AsyncGetAddrInfo::complete()
{
    if (m_pRequest == nullptr)
        return true;
    const int rc = m_pLookup->error();
    if (rc == EAI_INPROGRESS)
        return false;
    if (rc == 0 && m_pRequest->ar_result != nullptr) {
        setAddrInfo(m_pRequest->ar_result);
        discardRequest();
        return true;
    }
    // Status 0 without a result list counts as a failure too. The request is discarded before the
    // throw, which leaves the object ready for another start.
    const std::string detail = rc == 0 ? std::string("no address found") : std::string(gai_strerror(rc));
    discardRequest();
    throw QOVError(QOVError::NET_HOST_LOOKUP, detail);
}
