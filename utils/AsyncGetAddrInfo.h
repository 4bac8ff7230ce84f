// AsyncGetAddrInfo: host-name lookup that never blocks the asking thread: start, then poll
// complete from a periodic loop. Literal IPv4/IPv6 addresses are converted at once. Results are
// APR socket addresses kept in the object's own pool for its lifetime. One thread at a time.
#pragma once

#include "utils/APRPool.h"

#include <string>

struct apr_pool_t;
struct apr_sockaddr_t;
struct addrinfo;
struct gaicb;

class AsyncGetAddrInfo {
public:
    // The result pool "AsyncGetAddrInfo" is made under `parent` (top-level when null).
    explicit AsyncGetAddrInfo(apr_pool_t* parent);
    // Abandons a running lookup without waiting: one the resolver can no longer cancel is
    // handed to a reaper that frees it once the resolver is done with it.
    ~AsyncGetAddrInfo();

    AsyncGetAddrInfo(const AsyncGetAddrInfo&) = delete;
    AsyncGetAddrInfo& operator=(const AsyncGetAddrInfo&) = delete;

    // Abandons any previous lookup and begins one for host. Returns true while the lookup runs,
    // false when the addresses are there already (literals, or an immediate answer). Throws
    // QOVError NET_HOST_LOOKUP when the lookup cannot be started or has already failed.
    // The bool has no effect.
    bool start(const std::string& host, int port, bool = false);

    // True when no lookup is outstanding (the addresses are in addresses()), false while it
    // runs. Throws QOVError NET_HOST_LOOKUP with the resolver's text when it failed; the object
    // is then idle without addresses and may be started again.
    bool complete();

    // Abandons a running lookup and clears the address list.
    void close();
    // Abandons a running lookup; the address list stays as it is.
    void cancel();

    // Convert a literal into one result address; false when the text is not such a literal
    // (255.255.255.255 is left to the resolver).
    bool setIPv4(const std::string& host);
    bool setIPv6(const std::string& host);
    // Appends every IPv4 and IPv6 entry of the resolver's list, in order, with the port set.
    void setAddrInfo(addrinfo* list);

    // The result chain (linked through next), null until a lookup succeeded. Owned by the object.
    apr_sockaddr_t* addresses() const { return m_pAddresses; }
    const std::string& host() const { return m_strHost; }

    // Abandoned lookups of every object that the resolver has not finished yet (for tests and
    // diagnostics).
    static size_t pendingAbandoned();
    int port() const { return m_iPort; }

    // A blocking lookup (0 or an EAI_ code, the list in *result for freeaddrinfo) that start()
    // runs on a thread of this class's own instead of glibc's asynchronous resolver, whose
    // threads ThreadSanitizer cannot see (it crashes in them). Null: getaddrinfo_a. The thread
    // sanitizer build fills it with getaddrinfo. Set before the first start().
    static int (*ms_pfnResolve)(const char* name, addrinfo** result);

private:
    apr_sockaddr_t* newAddress(int family);
    void append(apr_sockaddr_t* address);
    void abandon();
    void discardRequest();

    struct Lookup;
    gaicb* m_pRequest = nullptr; // the outstanding lookup (inside m_pLookup); the resolver writes into it
    Lookup* m_pLookup = nullptr; // owns the request and the name it points to
    APRPool m_oPool;
    std::string m_strHost;
    int m_iPort = 0;
    apr_sockaddr_t* m_pAddresses = nullptr;
};
