#include "device/resac/ftp/FTPManager.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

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
    CURL* h = resac::curl::easy_init();
    if (!h)
        throw QOVError(QOVError::SYS_NO_MEMORY);
    handle = h;
    resac::curl::easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    resac::curl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    resac::curl::easy_setopt(h, CURLOPT_WRITEFUNCTION, &FTPManager::write_function);
    resac::curl::easy_setopt(h, CURLOPT_WRITEDATA, this);
    resac::curl::easy_setopt(h, CURLOPT_READFUNCTION, &FTPManager::read_function);
    resac::curl::easy_setopt(h, CURLOPT_READDATA, this);
    resac::curl::easy_setopt(h, CURLOPT_HEADERFUNCTION, &FTPManager::header_function);
    resac::curl::easy_setopt(h, CURLOPT_HEADERDATA, this);
    resac::curl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FTPManager::progress_function);
    resac::curl::easy_setopt(h, CURLOPT_XFERINFODATA, this);
    resac::curl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    resac::curl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    resac::curl::easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (httpfactory::distrustDefaultCAs(factory)) {
        resac::curl::easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        resac::curl::easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The same answer as the HTTP layer: certificates are checked unless the factory says not.
    bool verify = httpfactory::verifyCertificates(factory);
    resac::curl::easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    resac::curl::easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    certificateValidationIgnored = !verify;
    if (explicitTLS) {
        resac::curl::easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        resac::curl::easy_setopt(h, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
    } else {
        resac::curl::easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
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
            resac::curl::easy_setopt(h, CURLOPT_PROXY, text.c_str());
            resac::curl::easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy.getPort()));
            Credentials::Ptr pc;
            if (!user.empty() || !password.empty())
                pc = std::make_shared<UserCredentials>(Credentials::HTTP, user, password);
            else
                pc = factory->getCredentials(Credentials::HTTP, URI(proxy));
            Credentials::Type t{};
            std::string pu, pp;
            if (pc && pc->getUsernamePassword(t, pu, pp)) {
                resac::curl::easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
                resac::curl::easy_setopt(h, CURLOPT_PROXYUSERNAME, pu.c_str());
                resac::curl::easy_setopt(h, CURLOPT_PROXYPASSWORD, pp.c_str());
            }
            if (!local.empty())
                resac::curl::easy_setopt(h, CURLOPT_INTERFACE, ("host!" + local).c_str());
        }
    }
    // Larger receive blocks than the 16 KiB default: fewer callbacks on big files and listings.
    resac::curl::easy_setopt(h, CURLOPT_BUFFERSIZE, 262144L);
    resac::curl::easy_setopt(h, CURLOPT_TIMEOUT, 120L);
}

FTPManager::~FTPManager()
{
    if (handle)
        resac::curl::easy_cleanup(curlOf(handle));
    if (quote)
        resac::curl::slist_free_all(quote);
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
        resac::curl::easy_setopt(curlOf(handle), CURLOPT_USERNAME, user.c_str());
        resac::curl::easy_setopt(curlOf(handle), CURLOPT_PASSWORD, password.c_str());
    } else {
        resac::curl::easy_setopt(curlOf(handle), CURLOPT_USERNAME, static_cast<const char*>(nullptr));
        resac::curl::easy_setopt(curlOf(handle), CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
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
        quote = resac::curl::slist_append(quote, "*OPTS UTF8 ON");
        resac::curl::easy_setopt(curlOf(handle), CURLOPT_QUOTE, quote);
    }
    target.setScheme("ftp");
    return target;
}

void FTPManager::stop(int flag)
{
    if (flag)
        utf8Pending = true;
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
    if (quote) {
        resac::curl::slist_free_all(quote);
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
    resac::curl::easy_getinfo(curlOf(handle), CURLINFO_RESPONSE_CODE, &code);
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
    writer = w;
    int r = transfer(target, p, wgt);
    writer = nullptr;
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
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
        int r = command(target.resourceDir(), {"TYPE I", "SIZE " + target.resourceName()}, true);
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
        // A refused command may have cost the connection: the option goes again with STOR.
        stop(1);
        errorText[0] = '\0';
        target = start(path);
    }
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_UPLOAD, 1L);
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? -1 : size));
    source = src;
    int r = transfer(target, p, wgt);
    source = nullptr;
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_UPLOAD, 0L);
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
    // The rename list takes the place of the prepared one, so the option goes with a later command.
    utf8Pending = utf8Pending || quote != nullptr;
    int r = command(from.resourceDir(), {"RNFR " + from.resourceName(), "RNTO " + to.resourceName()}, false);
    finish(r);
    if (r != CURLE_OK)
        QOVError::throwFTPError(r, "RENAME", getFullURI(sourcePath), errorText);
}

int FTPManager::transfer(const URI& target, ProgressCallback* p, double wgt)
{
    pendingError = nullptr;
    listener = p;
    weight = wgt;
    lastFraction = 0;
    std::string url = target.toString();
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = resac::curl::easy_perform(curlOf(handle));
    listener = nullptr;
    return r;
}

int FTPManager::command(const URI& folder, const std::vector<std::string>& lines, bool asPreQuote)
{
    curl_slist* cmds = nullptr;
    for (const std::string& line : lines)
        cmds = resac::curl::slist_append(cmds, line.c_str());
    resac::curl::easy_setopt(curlOf(handle), asPreQuote ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, cmds);
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_NOBODY, 1L);
    std::string url = folder.toString();
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_URL, url.c_str());
    CURLcode r = resac::curl::easy_perform(curlOf(handle));
    resac::curl::slist_free_all(cmds);
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_NOBODY, 0L);
    resac::curl::easy_setopt(curlOf(handle), asPreQuote ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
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
    int r = command(target.resourceDir(), {std::string(name) + " " + target.resourceName()}, true);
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
    int r = command(target.resourceDir(), {"MKD " + target.resourceName()}, true);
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
        r = command(baseFTP(), {"FEAT"}, false);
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
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, "MLSD");
    std::string text;
    listing = &text;
    int r = transfer(target, p, wgt);
    listing = nullptr;
    resac::curl::easy_setopt(curlOf(handle), CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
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
