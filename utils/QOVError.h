// QOVError: the player's one exception type (code, scope, message) and its two subclasses,
// with the helpers that map libcurl, HTTP, APR and errno results onto codes.
// Thrown and caught by value; the code table is read-only, so any thread may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class URI;

class QOVError : public std::runtime_error {
public:
    enum Errors {
        NET_ERROR = 0,
        NET_UNKNOWN = 1,
        NET_HOST_LOOKUP = 2,
        NET_AUTH = 3,
        NET_SRP_AUTH = 4,
        NET_PSK_AUTH = 5,
        NET_PROXY_AUTH = 6,
        NET_CONNECT = 7,
        NET_TIMEOUT = 8,
        NET_PRECONDITION = 9,
        NET_RETRY = 10,
        NET_REDIRECT = 11,
        NET_CONNECTION_LOST = 12,
        NET_NO_RESOURCE = 13,
        NET_SSL_UPGRADE = 14,
        NET_TOO_MANY_REDIRECTS = 15,
        SYS_ERROR = 16,
        SYS_UNKNOWN = 17,
        SYS_TCP_SOCKET = 18,
        SYS_NO_MEMORY = 19,
        SYS_NULL_POINTER = 20,
        SYS_DIRECTX = 21,
        SYS_OPENGL = 22,
        SYS_WINDOWS = 23,
        SYS_CAIRO = 24,
        SYS_TIMEOUT = 25,
        SYS_NOT_SUPPORTED = 26,
        FILE_ERROR = 27,
        FILE_UNKNOWN = 28,
        FILE_HTTP_ERROR = 29,
        FILE_NOT_FOUND = 30,
        FILE_ACCESS = 31,
        FILE_READ_ONLY = 32,
        FILE_EXISTS = 33,
        FILE_BAD_CONTENT = 34,
        FILE_BAD_PATH = 35,
        FILE_READ = 36,
        FILE_WRITE = 37,
        FILE_RETRY = 38,
        FILE_NOT_SUPPORTED = 39,
        FILE_AUTH = 40,
        FILE_METHOD_NOT_ALLOWED = 41,
        FILE_BAD_REQUEST = 42,
        FILE_NO_STORAGE = 43,
        FILE_SERVER_ERROR = 44,
        INPUT_ERROR = 45,
        INPUT_UNKNOWN = 46,
        INPUT_EMPTY = 47,
        INPUT_TOO_LONG = 48,
        INPUT_NOT_VALID = 49,
        INPUT_BAD_STATE = 50,
        CANCELED = 51,
        UNKNOWN_ERROR = 52
    };

    enum Scope {
        SCOPE_NETWORK = 0,
        SCOPE_SYSTEM = 1,
        SCOPE_FILE = 2,  // file and HTTP
        SCOPE_INPUT = 3,
        SCOPE_USER = 5,
        SCOPE_OTHER = 6
    };

    // Lookup table indexed by code; codes outside 0..54 read entry 0.
    class QOVErrorDesc {
    public:
        struct Description {
            int32_t code;
            int32_t scope;
            const char* desc;  // null ends the table
        };
        struct DescriptionStr {
            int scope = 0;
            std::string desc;
        };
        explicit QOVErrorDesc(const Description* first);
        const std::string& desc(int code) const;
        int scope(int code) const;

    private:
        std::vector<DescriptionStr> m_vDesc;
    };

    explicit QOVError(Errors code);
    QOVError(Errors code, const std::string& detail);

    Errors code() const noexcept { return m_eCode; }

    static std::string toString(Errors code);
    static std::string toString(Errors code, const std::string& detail);
    static Scope toScope(Errors code);

    // Shortens a name to `limit` code points: first half, "...", last half.
    static std::string truncateName(const std::string& name, int limit);
    static std::string truncateName(std::string&& name, int limit);

    [[noreturn]] static void throwFTPError(int curlCode, const char* command, const URI& uri, const char* text);
    [[noreturn]] static void throwCurlError(int curlCode, const char* method, const URI& uri, const char* text);
    [[noreturn]] static void throwHTTPError(int status, const char* method, const URI& uri, const std::string& realm,
                                            const std::string& reason);
    static QOVError convertAPRError(int aprStatus, const char* detail);
    static QOVError convertPosixError(Errors code, int errnoValue, const char* detail);

    static const QOVErrorDesc::Description ms_aErrors[];
    static const QOVErrorDesc ms_oErrors;

private:
    Errors m_eCode;
};

// Server or proxy refused the credentials; uri() and realm() say which ones.
class QOVAuthError : public QOVError {
public:
    QOVAuthError(Errors code, const URI& uri, const std::string& detail, const std::string& realm);
    const URI& uri() const { return *m_pURI; }
    const std::string& realm() const { return m_strRealm; }

private:
    std::shared_ptr<const URI> m_pURI;  // immutable, so copies of the error stay independent
    std::string m_strRealm;
};

// A redirect the HTTP client did not follow itself (code NET_REDIRECT).
class QOVRedirectError : public QOVError {
public:
    QOVRedirectError(Errors code, const URI& source, const URI& target, bool permanent, const std::string& detail);
    const URI& source() const { return *m_pSource; }
    const URI& target() const { return *m_pTarget; }
    bool isPermanent() const { return m_bPermanent; }

private:
    std::shared_ptr<const URI> m_pSource;
    std::shared_ptr<const URI> m_pTarget;
    bool m_bPermanent;
};
