#include "utils/QOVError.h"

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
