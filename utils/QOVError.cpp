#include "utils/QOVError.h"

#include "utils/StringUtils.h"
#include "utils/URI.h"
#include "utils/Unicode.h"

#include <apr_errno.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The descriptions are the system's own texts, typos included: peers and logs match them.
const QOVError::QOVErrorDesc::Description QOVError::ms_aErrors[] = {
    {QOVError::NET_ERROR, 0, "Network Error"},
    {QOVError::NET_UNKNOWN, 0, "Unknown Network Error"},
    {QOVError::NET_HOST_LOOKUP, 0, "Server or proxy hostname lookup failed"},
    {QOVError::NET_AUTH, 0, "User authentication failed on server"},
    {QOVError::NET_SRP_AUTH, 0, "SRP User authentication failed on server"},
    {QOVError::NET_PSK_AUTH, 0, "PSK authentication failed on server"},
    {QOVError::NET_PROXY_AUTH, 0, "User authentication failed on proxy"},
    {QOVError::NET_CONNECT, 0, "Could not connect to server"},
    {QOVError::NET_TIMEOUT, 0, "Connection timed out"},
    {QOVError::NET_PRECONDITION, 0, "Precondition failed"},
    {QOVError::NET_RETRY, 0, "Must retry request"},
    {QOVError::NET_REDIRECT, 0, "Redirect"},
    {QOVError::NET_CONNECTION_LOST, 0, "Connection lost"},
    {QOVError::NET_NO_RESOURCE, 0, "No Network Resource available"},
    {QOVError::NET_SSL_UPGRADE, 0, "SSL upgrade failed"},
    {QOVError::NET_TOO_MANY_REDIRECTS, 0, "Too many redirects"},
    {QOVError::SYS_ERROR, 1, "System Error"},
    {QOVError::SYS_UNKNOWN, 1, "Unknown System Error"},
    {QOVError::SYS_TCP_SOCKET, 1, "Cannot open TCP Socket"},
    {QOVError::SYS_NO_MEMORY, 1, "No Memory"},
    {QOVError::SYS_NULL_POINTER, 1, "Null pointer unexpected"},
    {QOVError::SYS_DIRECTX, 1, "DirectX error"},
    {QOVError::SYS_OPENGL, 1, "OpenGL error"},
    {QOVError::SYS_WINDOWS, 1, "Windows specific error"},
    {QOVError::SYS_CAIRO, 1, "Cairo error"},
    {QOVError::SYS_TIMEOUT, 1, "Timed out"},
    {QOVError::SYS_NOT_SUPPORTED, 1, "Not Supported"},
    {QOVError::FILE_ERROR, 2, "File Error"},
    {QOVError::FILE_UNKNOWN, 2, "Unknown File Error"},
    {QOVError::FILE_HTTP_ERROR, 2, "HTTP Error"},
    {QOVError::FILE_NOT_FOUND, 2, "File not found"},
    {QOVError::FILE_ACCESS, 2, "File cannot be accessed"},
    {QOVError::FILE_READ_ONLY, 2, "File is read only"},
    {QOVError::FILE_EXISTS, 2, "File Exist"},
    {QOVError::FILE_BAD_CONTENT, 2, "File content is incorrect"},
    {QOVError::FILE_BAD_PATH, 2, "Filename or path is incorrect"},
    {QOVError::FILE_READ, 2, "File read error"},
    {QOVError::FILE_WRITE, 2, "File write error"},
    {QOVError::FILE_RETRY, 2, "Retry"},
    {QOVError::FILE_NOT_SUPPORTED, 2, "Not Supported"},
    {QOVError::FILE_AUTH, 2, "Authentication failed"},
    {QOVError::FILE_METHOD_NOT_ALLOWED, 2, "Method not allowed"},
    {QOVError::FILE_BAD_REQUEST, 2, "Bad request"},
    {QOVError::FILE_NO_STORAGE, 2, "Insufficient Storage"},
    {QOVError::FILE_SERVER_ERROR, 2, "Internal Server Error"},
    {QOVError::INPUT_ERROR, 3, "Input Error"},
    {QOVError::INPUT_UNKNOWN, 3, "Unknown Input Error"},
    {QOVError::INPUT_EMPTY, 3, "Empthy input string not allowed"},
    {QOVError::INPUT_TOO_LONG, 3, "String too long"},
    {QOVError::INPUT_NOT_VALID, 3, "String not valid"},
    {QOVError::INPUT_BAD_STATE, 3, "The operation cannot be executed in the current state"},
    {QOVError::CANCELED, 5, "Canceled by user"},
    {QOVError::UNKNOWN_ERROR, 6, "Unknown Network Error"},
    {QOVError::UNKNOWN_ERROR, 6, nullptr},
};

const QOVError::QOVErrorDesc QOVError::ms_oErrors(QOVError::ms_aErrors);

QOVError::QOVErrorDesc::QOVErrorDesc(const Description* first)
{
    size_t count = 0;
    while (first[count].desc != nullptr)
        ++count;
    m_vDesc.resize(count + 2);
    for (size_t i = 0; i < count; ++i) {
        DescriptionStr& e = m_vDesc[static_cast<size_t>(first[i].code)];
        e.scope = first[i].scope;
        e.desc = first[i].desc;
    }
}

const std::string& QOVError::QOVErrorDesc::desc(int code) const
{
    if (code < 0 || static_cast<size_t>(code) >= m_vDesc.size())
        code = 0;
    return m_vDesc[static_cast<size_t>(code)].desc;
}

int QOVError::QOVErrorDesc::scope(int code) const
{
    if (code < 0 || static_cast<size_t>(code) >= m_vDesc.size())
        code = 0;
    return m_vDesc[static_cast<size_t>(code)].scope;
}

std::string QOVError::toString(Errors code)
{
    return ms_oErrors.desc(code);
}

std::string QOVError::toString(Errors code, const std::string& detail)
{
    if (detail.empty())
        return ms_oErrors.desc(code);
    size_t end = detail.size();
    while (end > 0 && (detail[end - 1] == '\n' || detail[end - 1] == '\r'))
        --end;
    std::string msg = ms_oErrors.desc(code);
    msg += " : ";
    msg.append(detail, 0, end);
    return msg;
}

QOVError::Scope QOVError::toScope(Errors code)
{
    return static_cast<Scope>(ms_oErrors.scope(code));
}

QOVError::QOVError(Errors code) : std::runtime_error(toString(code)), m_eCode(code) {}

QOVError::QOVError(Errors code, const std::string& detail)
    : std::runtime_error(toString(code, detail)), m_eCode(code)
{
}

QOVAuthError::QOVAuthError(Errors code, const URI& uri, const std::string& detail, const std::string& realm)
    : QOVError(code, detail), m_pURI(std::make_shared<const URI>(uri)), m_strRealm(realm)
{
}

QOVRedirectError::QOVRedirectError(Errors code, const URI& source, const URI& target, bool permanent,
                                   const std::string& detail)
    : QOVError(code, detail),
      m_pSource(std::make_shared<const URI>(source)),
      m_pTarget(std::make_shared<const URI>(target)),
      m_bPermanent(permanent)
{
}

namespace {

constexpr int kNameLimit = 100;

// First and last limit / 2 code points around "..."; they pass through UCS-4, so the cut never
// splits a sequence (and an invalid sequence comes back as "?").
std::string cutName(const std::string& name, int limit)
{
    const size_t half = static_cast<size_t>(limit / 2);
    UCS4String cps;
    utf8ToUCS4Z(name.c_str(), cps);
    std::string head, tail;
    ucs4ToUTF8N(cps.data(), static_cast<int>(std::min(half, cps.size())), head);
    size_t tailLen = std::min(half, cps.size());
    ucs4ToUTF8N(cps.data() + (cps.size() - tailLen), static_cast<int>(tailLen), tail);
    head += "...";
    head += tail;
    return head;
}

// The libcurl helpers' detail: "<prefix><command> <uri> -> <curl text or failed>".
std::string curlDetail(const char* prefix, const char* command, const URI& uri, const char* text)
{
    std::string detail = prefix;
    detail += command;
    detail += ' ';
    detail += QOVError::truncateName(uri.toUserString(false), kNameLimit);
    detail += " -> ";
    if (text && *text) {
        size_t end = std::strlen(text);
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
            --end;
        detail.append(text, end);
    } else {
        detail += "failed";
    }
    return detail;
}

// Codes of libcurl's CURLcode used below (numbers, so that no curl header is needed here).
enum CurlCode {
    C_UNSUPPORTED_PROTOCOL = 1, C_FAILED_INIT = 2, C_URL_MALFORMAT = 3, C_NOT_BUILT_IN = 4,
    C_COULDNT_RESOLVE_PROXY = 5, C_COULDNT_RESOLVE_HOST = 6, C_COULDNT_CONNECT = 7, C_WEIRD_SERVER_REPLY = 8,
    C_REMOTE_ACCESS_DENIED = 9, C_FTP_ACCEPT_FAILED = 10, C_FTP_ACCEPT_TIMEOUT = 12, C_FTP_CANT_GET_HOST = 15,
    C_HTTP2 = 16, C_PARTIAL_FILE = 18, C_FTP_COULDNT_RETR_FILE = 19, C_WRITE_ERROR = 23, C_UPLOAD_FAILED = 25,
    C_READ_ERROR = 26, C_OUT_OF_MEMORY = 27, C_OPERATION_TIMEDOUT = 28, C_RANGE_ERROR = 33, C_HTTP_POST_ERROR = 34,
    C_SSL_CONNECT_ERROR = 35, C_BAD_DOWNLOAD_RESUME = 36, C_FUNCTION_NOT_FOUND = 41, C_ABORTED_BY_CALLBACK = 42,
    C_BAD_FUNCTION_ARGUMENT = 43, C_TOO_MANY_REDIRECTS = 47, C_UNKNOWN_OPTION = 48, C_GOT_NOTHING = 52,
    C_SSL_ENGINE_NOTFOUND = 53, C_SSL_ENGINE_SETFAILED = 54, C_SEND_ERROR = 55, C_RECV_ERROR = 56,
    C_SSL_CERTPROBLEM = 58, C_SSL_CIPHER = 59, C_PEER_FAILED_VERIFICATION = 60, C_BAD_CONTENT_ENCODING = 61,
    C_FILESIZE_EXCEEDED = 63, C_USE_SSL_FAILED = 64, C_SEND_FAIL_REWIND = 65, C_LOGIN_DENIED = 67,
    C_REMOTE_DISK_FULL = 70, C_REMOTE_FILE_EXISTS = 73, C_75 = 75, C_76 = 76, C_SSL_CACERT_BADFILE = 77,
    C_REMOTE_FILE_NOT_FOUND = 78, C_SSL_SHUTDOWN_FAILED = 80, C_AGAIN = 81, C_SSL_CRL_BADFILE = 82,
    C_SSL_ISSUER_ERROR = 83, C_CHUNK_FAILED = 88, C_SSL_PINNEDPUBKEYNOTMATCH = 90, C_SSL_INVALIDCERTSTATUS = 91,
    C_HTTP2_STREAM = 92, C_RECURSIVE_API_CALL = 93,
};

// -1 stands for "QOVAuthError with FILE_AUTH", -2 for "QOVAuthError with NET_AUTH".
constexpr int kAuthFile = -1, kAuthNet = -2;

int curlMapping(int code)
{
    switch (code) {
    case C_UNSUPPORTED_PROTOCOL: case C_URL_MALFORMAT: case C_BAD_FUNCTION_ARGUMENT: case C_UNKNOWN_OPTION:
    case C_SSL_ENGINE_SETFAILED:
        return QOVError::INPUT_NOT_VALID;
    case C_FAILED_INIT: case C_RECURSIVE_API_CALL:
        return QOVError::INPUT_BAD_STATE;
    case C_NOT_BUILT_IN: case C_FUNCTION_NOT_FOUND: case C_SSL_ENGINE_NOTFOUND: case C_FILESIZE_EXCEEDED:
        return QOVError::SYS_NOT_SUPPORTED;
    case C_COULDNT_RESOLVE_PROXY: case C_COULDNT_RESOLVE_HOST:
        return QOVError::NET_HOST_LOOKUP;
    case C_COULDNT_CONNECT: case C_SSL_CONNECT_ERROR:
        return QOVError::NET_CONNECT;
    case C_WEIRD_SERVER_REPLY: case C_HTTP2: case C_PARTIAL_FILE: case C_WRITE_ERROR: case C_READ_ERROR:
    case C_HTTP_POST_ERROR: case C_ABORTED_BY_CALLBACK: case C_GOT_NOTHING: case C_SEND_ERROR: case C_RECV_ERROR:
    case C_BAD_CONTENT_ENCODING: case C_75: case C_76: case C_CHUNK_FAILED: case C_HTTP2_STREAM:
        return QOVError::NET_PRECONDITION;
    case C_REMOTE_ACCESS_DENIED: case C_UPLOAD_FAILED:
        return kAuthFile;
    case C_OUT_OF_MEMORY:
        return QOVError::SYS_NO_MEMORY;
    case C_OPERATION_TIMEDOUT:
        return QOVError::NET_TIMEOUT;
    case C_RANGE_ERROR: case C_BAD_DOWNLOAD_RESUME:
        return QOVError::FILE_NOT_SUPPORTED;
    case C_TOO_MANY_REDIRECTS:
        return QOVError::NET_TOO_MANY_REDIRECTS;
    case C_SSL_CERTPROBLEM: case C_SSL_CIPHER: case C_PEER_FAILED_VERIFICATION: case C_USE_SSL_FAILED:
    case C_SSL_CACERT_BADFILE: case C_SSL_CRL_BADFILE: case C_SSL_ISSUER_ERROR: case C_SSL_PINNEDPUBKEYNOTMATCH:
    case C_SSL_INVALIDCERTSTATUS:
        return QOVError::NET_SSL_UPGRADE;
    case C_SEND_FAIL_REWIND: case C_AGAIN:
        return QOVError::NET_RETRY;
    case C_LOGIN_DENIED:
        return kAuthNet;
    case C_REMOTE_DISK_FULL:
        return QOVError::FILE_NO_STORAGE;
    case C_REMOTE_FILE_EXISTS:
        return QOVError::FILE_EXISTS;
    case C_REMOTE_FILE_NOT_FOUND:
        return QOVError::FILE_NOT_FOUND;
    case C_SSL_SHUTDOWN_FAILED:
        return QOVError::NET_CONNECTION_LOST;
    default:
        return QOVError::NET_UNKNOWN;
    }
}

int ftpMapping(int code)
{
    switch (code) {
    case C_COULDNT_RESOLVE_PROXY: case C_COULDNT_RESOLVE_HOST: case C_FTP_CANT_GET_HOST:
        return QOVError::NET_HOST_LOOKUP;
    case C_COULDNT_CONNECT: case C_FTP_ACCEPT_FAILED: case C_SSL_CONNECT_ERROR: case C_SSL_CIPHER:
        return QOVError::NET_CONNECT;
    case C_REMOTE_ACCESS_DENIED: case C_UPLOAD_FAILED:
        return kAuthFile;
    case C_FTP_ACCEPT_TIMEOUT: case C_OPERATION_TIMEDOUT:
        return QOVError::NET_TIMEOUT;
    case C_PARTIAL_FILE: case C_FTP_COULDNT_RETR_FILE: case C_WRITE_ERROR: case C_READ_ERROR:
        return QOVError::NET_PRECONDITION;
    case C_USE_SSL_FAILED:
        return QOVError::NET_SSL_UPGRADE;
    case C_LOGIN_DENIED:
        return kAuthNet;
    case C_REMOTE_FILE_NOT_FOUND:
        return QOVError::FILE_NOT_FOUND;
    default:
        return QOVError::NET_UNKNOWN;
    }
}

[[noreturn]] void throwMapped(int mapped, const URI& uri, const std::string& detail)
{
    if (mapped == kAuthFile)
        throw QOVAuthError(QOVError::FILE_AUTH, uri, detail, std::string());
    if (mapped == kAuthNet)
        throw QOVAuthError(QOVError::NET_AUTH, uri, detail, std::string());
    throw QOVError(static_cast<QOVError::Errors>(mapped), detail);
}

}  // namespace

std::string QOVError::truncateName(const std::string& name, int limit)
{
    if (limit < 0)
        limit = 0;
    int count = utf8NumCodePoints(name.c_str());
    if (count <= limit)
        return name;
    return cutName(name, limit);
}

std::string QOVError::truncateName(std::string&& name, int limit)
{
    if (limit < 0)
        limit = 0;
    int count = utf8NumCodePoints(name.c_str());
    if (count <= limit)
        return std::move(name);
    return cutName(name, limit);
}

void QOVError::throwFTPError(int curlCode, const char* command, const URI& uri, const char* text)
{
    throwMapped(ftpMapping(curlCode), uri, curlDetail("FTP ", command ? command : "", uri, text));
}

void QOVError::throwCurlError(int curlCode, const char* method, const URI& uri, const char* text)
{
    throwMapped(curlMapping(curlCode), uri, curlDetail("HTTP ", method ? method : "GET", uri, text));
}

void QOVError::throwHTTPError(int status, const char* method, const URI& uri, const std::string& realm,
                              const std::string& reason)
{
    const std::string m = method ? method : "GET";
    std::string detail = "HTTP " + m + " " + truncateName(uri.toUserString(false), kNameLimit) + " -> " +
                         std::to_string(status);
    if (!reason.empty()) {
        detail += ' ';
        detail += reason;
    }
    Errors code;
    switch (status) {
    case 400: code = FILE_BAD_REQUEST; break;
    case 401: throw QOVAuthError(FILE_AUTH, uri, detail, realm);
    case 403: code = FILE_METHOD_NOT_ALLOWED; break;
    case 404: case 410: code = FILE_NOT_FOUND; break;
    case 405: code = m == "MKCOL" ? FILE_EXISTS : FILE_NOT_SUPPORTED; break;
    case 501: code = FILE_NOT_SUPPORTED; break;
    case 407: throw QOVAuthError(NET_PROXY_AUTH, uri, detail, realm);
    case 408: case 409: case 421: case 429: case 502: case 503: case 504: code = FILE_RETRY; break;
    case 412: code = (m == "COPY" || m == "MOVE" || m == "PUT") ? FILE_EXISTS : FILE_HTTP_ERROR; break;
    case 500: code = FILE_SERVER_ERROR; break;
    case 507: code = FILE_NO_STORAGE; break;
    default: code = FILE_HTTP_ERROR; break;
    }
    throw QOVError(code, detail);
}

QOVError QOVError::convertAPRError(int aprStatus, const char* detail)
{
    std::string shortened = detail ? truncateName(std::string(detail), kNameLimit) : std::string();
    switch (aprStatus) {
    case ENOENT: case ENOTDIR: return QOVError(FILE_NOT_FOUND, shortened);
    case ENOMEM: return QOVError(SYS_NO_MEMORY, shortened);
    case EACCES: return QOVError(FILE_ACCESS, shortened);
    case EEXIST: return QOVError(FILE_EXISTS, shortened);
    case ENAMETOOLONG: return QOVError(INPUT_TOO_LONG, shortened);
    case EPROTO: case ECONNABORTED: case ECONNRESET: return QOVError(NET_CONNECTION_LOST, shortened);
    case ENOTSOCK: return QOVError(SYS_TCP_SOCKET, shortened);
    case ECONNREFUSED: return QOVError(NET_CONNECT, shortened);
    case APR_TIMEUP: return QOVError(SYS_TIMEOUT, shortened);
    default: break;
    }
    char buf[64];
    std::string text = apr_strerror(aprStatus, buf, sizeof buf);
    if (detail) {
        text += ": ";
        text += shortened;
    }
    return QOVError(SYS_UNKNOWN, text);
}

QOVError QOVError::convertPosixError(Errors code, int errnoValue, const char* detail)
{
    std::string text;
    if (detail) {
        text = truncateName(std::string(detail), kNameLimit);
        text += ": ";
    }
    text += stringerror(errnoValue);
    return QOVError(code, text);
}
