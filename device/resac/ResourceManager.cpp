#include "device/resac/ResourceManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

const qovlog::LoggerPtr gs_pManagerLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_MANAGE));

Quark ResourceManager::CreationDate;
Quark ResourceManager::GetLastModified;
Quark ResourceManager::GetContentType;
Quark ResourceManager::GetETag;
Quark ResourceManager::ResourceType;
Quark ResourceManager::GetContentLength;
Quark ResourceManager::DisplayName;
Quark ResourceManager::DownloadSrc;
Quark ResourceManager::ETag;
Quark ResourceManager::AMZETag;
Quark ResourceManager::ETagRef;
Quark ResourceManager::SrcETag;
Quark ResourceManager::SrcNum;
Quark ResourceManager::SrcHRef;
Quark ResourceManager::Query;
Quark ResourceManager::PublishTarget;
Quark ResourceManager::CloudTarget;

void ResourceManager::init()
{
    CreationDate.init("creationdate");
    GetLastModified.init("getlastmodified");
    GetContentType.init("getcontenttype");
    GetETag.init("getetag");
    ResourceType.init("resourcetype");
    GetContentLength.init("getcontentlength");
    DisplayName.init("displayname");
    DownloadSrc.init("download-src");
    ETag.init("etag");
    AMZETag.init("amz-etag");
    ETagRef.init("etag-ref");
    SrcETag.init("src-etag");
    SrcNum.init("src-num");
    SrcHRef.init("src-href");
    Query.init("query");
    PublishTarget.init("publish-target");
    CloudTarget.init("cloud-target");
}

uint8_t ResourceManager::ServerCapabilities::toByte() const
{
    return static_cast<uint8_t>(read | write << 1 | copyMove << 2 | propFind << 3 | davClass1 << 4 | davClass2 << 5);
}

ResourceManager::ServerCapabilities ResourceManager::ServerCapabilities::fromByte(uint8_t bits)
{
    ServerCapabilities c;
    c.read = bits & 1;
    c.write = (bits >> 1) & 1;
    c.copyMove = (bits >> 2) & 1;
    c.propFind = (bits >> 3) & 1;
    c.davClass1 = (bits >> 4) & 1;
    c.davClass2 = (bits >> 5) & 1;
    return c;
}

ResourceManager::ResourceManager(Type type_, ResourceFactory* factory_, const URI& baseURI_, const URI& givenURI_,
                                 const URI& initiatorURI_, int32_t initiatorLine_)
    : type(type_),
      factory(factory_),
      baseURI(baseURI_),
      givenURI(givenURI_),
      workDir(URI::Path::Root),
      initiatorURI(initiatorURI_),
      initiatorLine(initiatorLine_)
{
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::logAsyncError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        QOVLOG_WARN(gs_pManagerLogger, "%s", e.what());
    } catch (...) {
    }
}

// --- Paths ---

URI ResourceManager::getURI(const URI::Path& path) const
{
    URI u = baseURI;
    u.setPath(baseURI.getPath().slash(path));
    return u;
}

URI::Path ResourceManager::getFullPath(const URI::Path& path) const
{
    URI::Path p = path;
    p.resolve(workDir, true);
    return baseURI.getPath().slash(p);
}

URI ResourceManager::getFullURI(const URI::Path& path) const
{
    URI u = baseURI;
    u.setPath(getFullPath(path));
    return u;
}

void ResourceManager::setWorkDir(const URI::Path& path)
{
    URI::Path p = path;
    p.resolve(workDir, true);
    p.setDirectory(true);
    workDir = std::move(p);
}

bool ResourceManager::checkServer(const URI& uri, URI::Path& path) const
{
    return uri.getPathUnder(givenURI, path) || uri.getPathUnder(baseURI, path);
}

// --- Settings ---

void ResourceManager::setCredentials(const Credentials::Ptr& c)
{
    credentials = c;
}

bool ResourceManager::selfSigned() const
{
    return false;
}

bool ResourceManager::ignoredCertificateValidation() const
{
    return false;
}

// --- Synchronous public operations ---

namespace {

// What every ranged synchronous operation does around the store's own: report the path and the
// range, log a failure once and rethrow it unchanged.
template <class F>
void runRanged(ProgressCallback* progress, const URI& reported, double start, double end, F&& operation)
{
    if (progress) {
        progress->updateURI(reported);
        progress->updateProgress(start);
    }
    try {
        operation(end - start);
    } catch (const std::exception& e) {
        QOVLOG_WARN(gs_pManagerLogger, "%s", e.what());
        throw;
    }
    if (progress)
        progress->updateProgress(end);
}

template <class F>
auto runLogged(F&& operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const std::exception& e) {
        QOVLOG_WARN(gs_pManagerLogger, "%s", e.what());
        throw;
    }
}

} // namespace

std::unique_ptr<ResourceManager::Writer> ResourceManager::makeWriter(const URI::Path& path, const std::string& tag,
                                                                     const std::string& sourceTag)
{
    return runLogged([&] { return doMakeWriter(path, tag, sourceTag); });
}

void ResourceManager::getResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double start,
                                  double end, const std::string& query)
{
    runRanged(progress, URI(path), start, end,
              [&](double weight) { doGetResource(path, writer, progress, weight, query); });
}

ResAcPtr ResourceManager::openUploadSource(const URI& source, int64_t& size, std::string* sourceETag)
{
    if (!factory)
        throw QOVError(QOVError::INPUT_BAD_STATE, "PUT: no factory");
    ResAcPtr acc;
    try {
        acc = factory->newResAc(source, initiatorURI, initiatorLine, ResourceOptions());
        acc->doNotCheckCase();
        acc->get(ResAc::GET_DEFAULT);
        size = acc->isLengthKnown() ? acc->length() : -1;
        if (sourceETag)
            *sourceETag = acc->eTag();
    } catch (...) {
        if (acc)
            acc->close();
        throw;
    }
    return acc;
}

void ResourceManager::putResource(const URI::Path& path, const URI& source, bool overwrite, bool checksum,
                                  ProgressCallback* progress, double start, double end, std::string* sourceETag)
{
    runRanged(progress, source, start, end, [&](double weight) {
        int64_t size = -1;
        ResAcPtr acc = openUploadSource(source, size, sourceETag);
        try {
            doPutResource(path, acc, size, overwrite, checksum, progress, weight);
        } catch (...) {
            acc->close();
            throw;
        }
        acc->close();
    });
}

void ResourceManager::copyResource(const URI::Path& destination, const URI::Path& source, bool overwrite,
                                   Depth depth, ProgressCallback* progress, double start, double end)
{
    runRanged(progress, URI(destination), start, end, [&](double weight) {
        doCopyResource(destination, source, overwrite, depth, progress, weight);
    });
}

void ResourceManager::moveResource(const URI::Path& destination, const URI::Path& source, bool overwrite)
{
    runLogged([&] { doMoveResource(destination, source, overwrite); });
}

void ResourceManager::deleteResource(const URI::Path& path, bool flag, ProgressCallback* progress, double start,
                                     double end)
{
    runRanged(progress, URI(path), start, end,
              [&](double weight) { doDeleteResource(path, flag, progress, weight); });
}

void ResourceManager::makeCollection(const URI::Path& path, bool flag)
{
    runLogged([&] { doMakeCollection(path, flag); });
}

void ResourceManager::makeCollectionRecursive(const URI::Path& path)
{
    runLogged([&] { doMakeCollectionRecursive(path); });
}

void ResourceManager::propFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result,
                               Depth depth, ProgressCallback* progress, double start, double end)
{
    result.clear();
    runRanged(progress, URI(path), start, end, [&](double weight) {
        if (depth == DepthInfinity && type != TypeS3)
            propFindInfinity(path, names, result, progress, weight);
        else
            doPropFind(path, names, result, depth, progress, weight);
        if (result.empty())
            throw QOVError(QOVError::SYS_NOT_SUPPORTED, "No properties retuned");
    });
}

void ResourceManager::propFind(const URI::Path& path, const LstXMLName& names, MapNameProperty& result)
{
    MapSrcProperties all;
    propFind(path, names, all, Depth0, nullptr, 0.0, 1.0);
    result.clear();
    result = std::move(all.begin()->second);
}

void ResourceManager::head(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress,
                           double start, double end)
{
    result.clear();
    runRanged(progress, URI(path), start, end, [&](double weight) { doHead(path, result, progress, weight); });
}

void ResourceManager::propPatch(const URI::Path& path, const MapNameProperty& properties)
{
    runLogged([&] { doPropPatch(path, properties); });
}

ResourceManager::ServerCapabilities ResourceManager::getServerCapabilities()
{
    return runLogged([&] { return doGetServerCapabilities(); });
}

void ResourceManager::checkForIncompleteUploads()
{
    runLogged([&] { doCheckForIncompleteUploads(); });
}

void ResourceManager::abortAllIncompleteUploads()
{
    runLogged([&] { doAbortAllIncompleteUploads(); });
}

void ResourceManager::asyncFlush()
{
    runLogged([&] { doAsyncFlush(); });
}
