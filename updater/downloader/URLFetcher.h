// URLFetcher: GET requests to one origin (scheme, host, port) over its own neon session, with the
// device's identity headers, credentials from the credentials file, the proxy decision and bounded
// retries; or plain copying for file: URIs. Main thread only; init once before the first fetcher.
#pragma once

#include "updater/downloader/NetworkCredentials.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

typedef struct ne_session_s ne_session;
typedef struct ne_inet_addr_s ne_inet_addr;

namespace updater {

struct UpdaterConfig;

// The parts of a URI a fetcher and a downloader need; port 0 when the URI names none.
struct FetchURI {
    std::string scheme, host, path, query;
    unsigned port = 0;
    // False for text neon cannot parse.
    static bool parse(const std::string& text, FetchURI& out);
    // The text to give neon's parser, or false for text it must not see. Its parser reads past
    // the end of an authority whose "[" has no "]", and takes the port from the character after
    // an IP literal's "]" whatever it is: past the end for "http://[::1]", the path for
    // "http://[::1]/8080". An empty port (":") after such a literal means the same address and
    // keeps it on its own track.
    static bool forNeon(const char* text, std::string& out);
    unsigned effectivePort() const;
    std::string toString() const;
};

class URLFetcher {
public:
    class Notifier {
    public:
        virtual ~Notifier();
        // status and info are neon's ne_session_status and ne_session_status_info.
        virtual void notify(int status, const void* info);
    };

    // The proxy, user-agent and product settings; runs its body once per process.
    static void init(const UpdaterConfig& config);
    static bool initialized();
    // For tests: forget the class state so init runs again.
    static void resetForTests();
    // The sleep retry waits use; nanosleep unless a test replaces it.
    static int (*ms_pfnSleep)(const struct timespec* request, struct timespec* remaining);

    // repositoryOrigin: this fetcher serves the configured repository's own origin, the only one
    // the default device credentials may go to (and then only over HTTPS).
    explicit URLFetcher(const FetchURI& uri, bool repositoryOrigin = false);
    ~URLFetcher();
    URLFetcher(const URLFetcher&) = delete;
    URLFetcher& operator=(const URLFetcher&) = delete;

    bool valid() const { return m_bValid; }
    // True when the body of a 2xx response is in fd; fd is rewound and emptied otherwise.
    bool get(const std::string& path, int fd, bool noCache, const std::string& displayName);
    bool matches(const FetchURI& uri) const;
    void closeConnection();
    void setNotifier(Notifier* notifier);
    // The target of the last request when it was a redirect.
    bool redirectLocation(FetchURI& out) const;

    const std::string& scheme() const { return m_strScheme; }
    const std::string& host() const { return m_strHost; }
    unsigned port() const { return m_port; }
    int lastResult() const { return m_iLastResult; }
    int lastStatus() const { return m_iLastStatus; }
    const std::string& retryAfter() const { return m_strRetryAfter; }
    bool bypassesProxy() const { return !m_vLocalAddrs.empty(); }

    // Credential callbacks (neon's ne_auth_creds); public so the C callbacks can reach them.
    int nextCredential(NetworkCredentials& set, const char* kind, const char* realm, int attempt, char* user,
                       char* password);
    int serverAuth(const char* realm, int attempt, char* user, char* password, bool digest);
    int proxyAuth(int attempt, char* user, char* password);

private:
    int request(const std::string& path, int fd, bool noCache, int& status);
    bool checkLocalAddresses();
    void clearAddrList();
    bool waitBeforeRetry();
    std::string fetchErrorText(int result) const;

    bool m_bValid = false;
    bool m_bRepositoryOrigin;
    std::string m_strScheme, m_strHost;
    unsigned m_port = 0;
    ne_session* m_session = nullptr;
    std::vector<ne_inet_addr*> m_vLocalAddrs;
    NetworkCredentials m_credentials;
    const std::string* m_pCurrentPath = nullptr;
    bool m_bAuthFresh = false; // no credential handed out yet in this request
    bool m_bRefusedPlain = false;
    std::string m_strRetryAfter;
    int m_iLastResult = 0;
    int m_iLastStatus = 0;
    Notifier* m_pNotifier = nullptr;
};

// fill one credential into neon's buffers; 0 or -1.
int fillCredentials(const std::string& user, const std::string& password, const char* kind, char* userBuf,
                    char* passwordBuf);

} // namespace updater
