#include "device/resac/ftp/FTPManager.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <curl/curl.h>

namespace {

CURL* curlOf(void* h)
{
    return static_cast<CURL*>(h);
}

std::string withoutLineEnd(const char* data, size_t n)
{
    while (n > 0 && (data[n - 1] == '\r' || data[n - 1] == '\n'))
        --n;
    return std::string(data, n);
}

} // namespace

FTPManager::FTPManager(ResourceFactory* f, const URI& base, const URI& given, const URI& initiator, int32_t line)
    : ResourceManager(TypeFTP, f, base, given, initiator, line), explicitTLS(base.getScheme() == "ftpes")
{
    CURL* h = curl_easy_init();
    if (!h)
        throw QOVError(QOVError::SYS_NO_MEMORY);
    handle = h;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FTPManager::write_function);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &FTPManager::read_function);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &FTPManager::header_function);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FTPManager::progress_function);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (httpfactory::distrustDefaultCAs(factory)) {
        curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The same answer as the HTTP layer: certificates are checked unless the factory says not.
    bool verify = httpfactory::verifyCertificates(factory);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    certificateValidationIgnored = !verify;
    if (explicitTLS) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
    } else {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    if (factory) {
        ResourceManager::setCredentials(factory->getCredentials(Credentials::HTTP, baseURI));
        setCredentials(credentials);
        URI::Origin origin = baseURI.getOrigin();
        origin.setScheme("ftp");
        URI::Origin proxy;
        std::string local, user, password;
        if (factory->getProxyForURI(origin, proxy, local, &user, &password) && !proxy.getScheme().empty() &&
            !proxy.getHostName().empty()) {
            std::string text = proxy.getScheme() + "://" + proxy.escapedHost();
            curl_easy_setopt(h, CURLOPT_PROXY, text.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy.getPort()));
            Credentials::Ptr pc;
            if (!user.empty() || !password.empty())
                pc = std::make_shared<UserCredentials>(Credentials::HTTP, user, password);
            else
                pc = factory->getCredentials(Credentials::HTTP, URI(proxy));
            Credentials::Type t{};
            std::string pu, pp;
            if (pc && pc->getUsernamePassword(t, pu, pp)) {
                curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, pu.c_str());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, pp.c_str());
            }
            if (!local.empty())
                curl_easy_setopt(h, CURLOPT_INTERFACE, ("host!" + local).c_str());
        }
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
}

FTPManager::~FTPManager()
{
    if (handle)
        curl_easy_cleanup(curlOf(handle));
    if (quote)
        curl_slist_free_all(quote);
}

void FTPManager::setCredentials(const Credentials::Ptr& c)
{
    ResourceManager::setCredentials(c);
    if (!handle)
        return;
    Credentials::Type t{};
    std::string user, password;
    // The handle only ever talks to the store's own host, so the login goes nowhere else.
    if (credentials && Credentials::matches(Credentials::HTTP, credentials->type()) &&
        credentials->getUsernamePassword(t, user, password)) {
        curl_easy_setopt(curlOf(handle), CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curlOf(handle), CURLOPT_PASSWORD, password.c_str());
    } else {
        curl_easy_setopt(curlOf(handle), CURLOPT_USERNAME, static_cast<const char*>(nullptr));
        curl_easy_setopt(curlOf(handle), CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
    }
}

bool FTPManager::ignoredCertificateValidation() const
{
    return certificateValidationIgnored;
}

ResourceManager::ServerCapabilities FTPManager::doGetServerCapabilities()
{
    return ServerCapabilities::fromByte(15);
}

void FTPManager::checkCommandName(const std::string& name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            throw QOVError(QOVError::INPUT_NOT_VALID, "Control character in an FTP name");
}

URI FTPManager::baseFTP() const
{
    URI u = baseURI;
    u.setScheme("ftp");
    return u;
}

URI FTPManager::start(const URI::Path& path)
{
    URI target = getFullURI(path);
    // Names travel raw inside commands: a line break would end one command and start another.
    for (const std::string& segment : target.getPath().getSegments())
        checkCommandName(segment);
    responseLine.clear();
    errorText[0] = '\0';
    if (utf8Pending) {
        utf8Pending = false;
        quote = curl_slist_append(quote, "*OPTS UTF8 ON");
        curl_easy_setopt(curlOf(handle), CURLOPT_QUOTE, quote);
    }
    target.setScheme("ftp");
    return target;
}

void FTPManager::stop(int flag)
{
    if (flag)
        utf8Pending = true;
    curl_easy_setopt(curlOf(handle), CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
    if (quote) {
        curl_slist_free_all(quote);
        quote = nullptr;
    }
}

void FTPManager::finish(int result)
{
    stop(result != CURLE_OK);
    if (pendingError) {
        std::exception_ptr e = pendingError;
        pendingError = nullptr;
        std::rethrow_exception(e);
    }
}

long FTPManager::replyCode() const
{
    long code = 0;
    curl_easy_getinfo(curlOf(handle), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool FTPManager::progress(double fraction)
{
    if (!listener)
        return true;
    if (!listener->addProgress((fraction - lastFraction) * weight))
        return false;
    lastFraction = fraction;
    return true;
}

void FTPManager::doGetResource(const URI::Path& path, Writer* w, ProgressCallback* p, double wgt, const std::string&)
{
    if (path.isDirectory())
        throw QOVError(QOVError::INPUT_NOT_VALID, "cannot retrieve an FTP folder");
    URI target = start(path);
    w->start(-1);
    pendingError = nullptr;
    writer = w;
    listener = p;
    weight = wgt;
    lastFraction = 0;
    std::string url = target.toString();
    curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = curl_easy_perform(curlOf(handle));
    writer = nullptr;
    listener = nullptr;
    curl_easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    try {
        finish(r);
    } catch (...) {
        w->cancel();
        throw;
    }
    if (r != CURLE_OK) {
        w->cancel();
        QOVError::throwFTPError(r, "RETR", getFullURI(path), errorText);
    }
    w->complete();
}

void FTPManager::doPutResource(const URI::Path& path, ResAcPtr src, int64_t size, bool overwrite, bool checksum,
                               ProgressCallback* p, double wgt)
{
    if (path.isDirectory())
        throw QOVError(QOVError::INPUT_NOT_VALID, "cannot store an FTP folder");
    if (checksum)
        throw QOVError(QOVError::INPUT_NOT_VALID, "cannot set etag on FTP");
    src->get(ResAc::GET_DEFAULT);
    URI target = start(path);
    if (!overwrite) {
        // STOR replaces what is there; without overwrite, an existing file must stop it first.
        URI folder = target.resourceDir();
        std::string name = target.resourceName();
        curl_slist* cmds = curl_slist_append(nullptr, "TYPE I");
        cmds = curl_slist_append(cmds, ("SIZE " + name).c_str());
        curl_easy_setopt(curlOf(handle), CURLOPT_PREQUOTE, cmds);
        curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 1L);
        std::string url = folder.toString();
        curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
        CURLcode r = curl_easy_perform(curlOf(handle));
        curl_slist_free_all(cmds);
        curl_easy_setopt(curlOf(handle), CURLOPT_PREQUOTE, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 0L);
        long code = replyCode();
        if (r == CURLE_OK) {
            stop(0);
            src->close();
            throw QOVError(QOVError::FILE_EXISTS, strfmt("FTP STOR %s -> exists", getFullURI(path).toUserString(false).c_str()));
        }
        if (!(r == CURLE_QUOTE_ERROR && code == 550)) {
            finish(r);
            src->close();
            QOVError::throwFTPError(r, "SIZE", getFullURI(path), errorText);
        }
        // The check used the UTF-8 option already on this connection.
        stop(0);
        errorText[0] = '\0';
    }
    curl_easy_setopt(curlOf(handle), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curlOf(handle), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? -1 : size));
    pendingError = nullptr;
    source = src;
    listener = p;
    weight = wgt;
    lastFraction = 0;
    std::string url = target.toString();
    curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = curl_easy_perform(curlOf(handle));
    source = nullptr;
    listener = nullptr;
    curl_easy_setopt(curlOf(handle), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(curlOf(handle), CURLOPT_UPLOAD, 0L);
    try {
        finish(r);
    } catch (...) {
        src->close();
        throw;
    }
    src->close();
    if (r != CURLE_OK)
        QOVError::throwFTPError(r, "STOR", getFullURI(path), errorText);
}

void FTPManager::doMoveResource(const URI::Path& destination, const URI::Path& sourcePath, bool)
{
    URI to = start(destination);
    URI from = start(sourcePath);
    URI base = baseFTP();
    if (to.compare(base) == 0 || from.compare(base) == 0) {
        stop(1);
        throw QOVError(QOVError::SYS_NOT_SUPPORTED, "FTP cannot rename the store itself");
    }
    if (from.resourceDir().compare(to.resourceDir()) != 0) {
        stop(1);
        throw QOVError(QOVError::SYS_NOT_SUPPORTED, "FTP renames only within one folder");
    }
    curl_slist* cmds = curl_slist_append(nullptr, ("RNFR " + from.resourceName()).c_str());
    cmds = curl_slist_append(cmds, ("RNTO " + to.resourceName()).c_str());
    // The rename list takes the place of the prepared one, so the option goes with a later command.
    utf8Pending = utf8Pending || quote != nullptr;
    curl_easy_setopt(curlOf(handle), CURLOPT_QUOTE, cmds);
    curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 1L);
    std::string url = from.resourceDir().toString();
    curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = curl_easy_perform(curlOf(handle));
    curl_slist_free_all(cmds);
    curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curlOf(handle), CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
    finish(r);
    if (r != CURLE_OK)
        QOVError::throwFTPError(r, "RENAME", getFullURI(sourcePath), errorText);
}

int FTPManager::command(const URI& folder, const std::string& line, bool asPreQuote)
{
    curl_slist* cmds = curl_slist_append(nullptr, line.c_str());
    curl_easy_setopt(curlOf(handle), asPreQuote ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, cmds);
    curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 1L);
    std::string url = folder.toString();
    curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = curl_easy_perform(curlOf(handle));
    curl_slist_free_all(cmds);
    curl_easy_setopt(curlOf(handle), CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curlOf(handle), asPreQuote ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
    return r;
}

void FTPManager::doDeleteResource(const URI::Path& path, bool missingOk, ProgressCallback* p, double wgt)
{
    URI target = start(path);
    URI::Path tp = target.getPath();
    bool folder = tp.isDirectory();
    tp.setDirectory(false);
    target.setPath(tp);
    const char* name = folder ? "RMD" : "DELE";
    int r = command(target.resourceDir(), std::string(name) + " " + target.resourceName(), true);
    long code = replyCode();
    finish(r);
    bool ok = r == CURLE_OK || (missingOk && ((r == CURLE_QUOTE_ERROR && code == 550) || r == CURLE_REMOTE_ACCESS_DENIED));
    if (!ok)
        QOVError::throwFTPError(r, name, getFullURI(path), errorText);
    if (p && !p->addProgress(wgt))
        throw QOVError(QOVError::CANCELED, "Canceled by user");
}

void FTPManager::doMakeCollection(const URI::Path& path, bool existingOk)
{
    URI target = start(path);
    URI::Path tp = target.getPath();
    tp.setDirectory(false);
    target.setPath(tp);
    int r = command(target.resourceDir(), "MKD " + target.resourceName(), true);
    long code = replyCode();
    finish(r);
    if (r != CURLE_OK && !(existingOk && r == CURLE_QUOTE_ERROR && code == 550))
        QOVError::throwFTPError(r, "MKD", getFullURI(path), errorText);
}

void FTPManager::getFeatures(Features& out)
{
    errorText[0] = '\0';
    int r;
    features = &out;
    try {
        r = command(baseFTP(), "FEAT", false);
    } catch (...) {
        features = nullptr;
        throw;
    }
    features = nullptr;
    if (r != CURLE_OK)
        QOVError::throwFTPError(r, "FEAT", baseURI, errorText);
}

void FTPManager::doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                            ProgressCallback* p, double wgt)
{
    if (depth != Depth1)
        throw QOVError(QOVError::SYS_NOT_SUPPORTED, "FTP lists folders at depth 1 only");
    URI target = start(path);
    URI::Path tp = target.getPath();
    tp.setDirectory(true);
    target.setPath(tp);
    std::string url = target.toString();
    curl_easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, "MLSD");
    pendingError = nullptr;
    std::string text;
    listing = &text;
    listener = p;
    weight = wgt;
    lastFraction = 0;
    CURLcode r = curl_easy_perform(curlOf(handle));
    listing = nullptr;
    listener = nullptr;
    curl_easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    finish(r);
    if (r != CURLE_OK)
        QOVError::throwFTPError(r, "MLSD", getFullURI(path), errorText);
    URI::Path listed;
    if (!target.getPathUnder(baseFTP(), listed))
        throw QOVError(QOVError::SYS_UNKNOWN, "FTP folder outside the store");
    listed.setDirectory(true);
    listed.setAbsolute(false);
    parseMLSD(text, listed, names, result);
}

size_t FTPManager::write_function(char* data, size_t size, size_t count, void* self)
{
    auto* m = static_cast<FTPManager*>(self);
    size_t n = size * count;
    if (n == 0)
        return 0;
    try {
        if (m->listing)
            m->listing->append(data, n);
        else if (m->writer)
            m->writer->write(data, n);
    } catch (...) {
        m->pendingError = std::current_exception();
        return 0;
    }
    return n;
}

size_t FTPManager::read_function(char* data, size_t size, size_t count, void* self)
{
    auto* m = static_cast<FTPManager*>(self);
    size_t n = size * count;
    if (n == 0 || !m->source)
        return 0;
    try {
        return m->source->read(data, n, true);
    } catch (...) {
        m->pendingError = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

size_t FTPManager::header_function(char* data, size_t size, size_t count, void* self)
{
    auto* m = static_cast<FTPManager*>(self);
    size_t n = size * count;
    m->responseLine = withoutLineEnd(data, n);
    if (m->features)
        parseFeatureLine(m->responseLine, *m->features);
    return n;
}

int FTPManager::progress_function(void* self, int64_t dlTotal, int64_t dlNow, int64_t ulTotal, int64_t ulNow)
{
    auto* m = static_cast<FTPManager*>(self);
    double total = static_cast<double>(dlTotal) + static_cast<double>(ulTotal);
    double fraction = total > 0 ? (static_cast<double>(dlNow) + static_cast<double>(ulNow)) / total : 0.0;
    return m->progress(fraction) ? 0 : 1;
}
