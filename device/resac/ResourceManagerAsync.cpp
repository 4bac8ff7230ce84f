// The asynchronous public operations of ResourceManager and the base's asynchronous defaults.
#include "device/resac/ResourceManager.h"

#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"

namespace {

// The caller's handler behind one that logs a failure first; an empty handler is allowed.
ResourceManager::CompletionCallback logged(ResourceManager::CompletionCallback handler)
{
    return [handler = std::move(handler)](std::exception_ptr error) {
        if (error)
            ResourceManager::logAsyncError(error);
        if (handler)
            handler(error);
    };
}

template <class Data>
std::function<void(Data&&, std::exception_ptr)> loggedData(std::function<void(Data&&, std::exception_ptr)> handler)
{
    return [handler = std::move(handler)](Data&& data, std::exception_ptr error) {
        if (error)
            ResourceManager::logAsyncError(error);
        if (handler)
            handler(std::move(data), error);
    };
}

void report(ProgressCallback* progress, const URI& uri)
{
    if (progress)
        progress->updateURI(uri);
}

// Runs a synchronous operation and hands its outcome to the handler before returning.
template <class F>
void runNow(const ResourceManager::CompletionCallback& handler, F&& operation)
{
    std::exception_ptr error;
    try {
        operation();
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    handler(error);
}

} // namespace

void ResourceManager::getResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                                       ProgressCallback* progress, double weight, const std::string& query)
{
    report(progress, URI(path));
    doGetResourceAsync(logged(std::move(handler)), path, writer, progress, weight, query);
}

void ResourceManager::putResourceAsync(CompletionCallback handler, const URI::Path& path, const URI& source,
                                       bool overwrite, bool checksum, ProgressCallback* progress, double weight,
                                       std::string* sourceETag)
{
    report(progress, source);
    int64_t size = -1;
    ResAcPtr acc;
    try {
        acc = openUploadSource(source, size, sourceETag);
    } catch (const std::exception& e) {
        QOVLOG_WARN(gs_pManagerLogger, "%s", e.what());
        throw;
    }
    CompletionCallback done = logged(std::move(handler));
    doPutResourceAsync(
        [acc, done](std::exception_ptr error) {
            acc->close();
            done(error);
        },
        path, acc, size, overwrite, checksum, progress, weight);
}

void ResourceManager::copyResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                        const URI::Path& source, bool overwrite, Depth depth,
                                        ProgressCallback* progress, double weight)
{
    report(progress, URI(destination));
    doCopyResourceAsync(logged(std::move(handler)), destination, source, overwrite, depth, progress, weight);
}

void ResourceManager::moveResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                        const URI::Path& source, bool overwrite)
{
    doMoveResourceAsync(logged(std::move(handler)), destination, source, overwrite);
}

void ResourceManager::deleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool flag,
                                          ProgressCallback* progress, double weight)
{
    report(progress, URI(path));
    doDeleteResourceAsync(logged(std::move(handler)), path, flag, progress, weight);
}

void ResourceManager::makeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool flag)
{
    doMakeCollectionAsync(logged(std::move(handler)), path, flag);
}

void ResourceManager::propFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                                    Depth depth, ProgressCallback* progress, double weight)
{
    report(progress, URI(path));
    PropFindCallback done = loggedData<MapSrcProperties>(std::move(handler));
    if (depth == DepthInfinity && type != TypeS3)
        propFindInfinityAsync(std::move(done), path, names, progress, weight);
    else
        doPropFindAsync(std::move(done), path, names, depth, progress, weight);
}

void ResourceManager::propFindAsync(PropertiesCallback handler, const URI::Path& path, const LstXMLName& names)
{
    propFindAsync(
        [handler = std::move(handler)](MapSrcProperties&& all, std::exception_ptr error) {
            if (!handler)
                return;
            MapNameProperty first;
            if (!all.empty())
                first = std::move(all.begin()->second);
            handler(std::move(first), error);
        },
        path, names, Depth0, nullptr, 1.0);
}

void ResourceManager::headAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress,
                                double weight)
{
    report(progress, URI(path));
    doHeadAsync(loggedData<MapNameProperty>(std::move(handler)), path, progress, weight);
}

void ResourceManager::propPatchAsync(CompletionCallback handler, const URI::Path& path,
                                     const MapNameProperty& properties)
{
    doPropPatchAsync(logged(std::move(handler)), path, properties);
}

void ResourceManager::getServerCapabilitiesAsync(CapabilitiesCallback handler)
{
    doGetServerCapabilitiesAsync([handler = std::move(handler)](ServerCapabilities caps, std::exception_ptr error) {
        if (error)
            logAsyncError(error);
        if (handler)
            handler(caps, error);
    });
}

void ResourceManager::checkForIncompleteUploadsAsync(CompletionCallback handler)
{
    doCheckForIncompleteUploadsAsync(logged(std::move(handler)));
}

void ResourceManager::abortAllIncompleteUploadsAsync(CompletionCallback handler)
{
    doAbortAllIncompleteUploadsAsync(logged(std::move(handler)));
}

// --- Asynchronous defaults: the synchronous operation, completed before returning ---

void ResourceManager::doGetServerCapabilitiesAsync(CapabilitiesCallback handler)
{
    ServerCapabilities caps;
    std::exception_ptr error;
    try {
        caps = doGetServerCapabilities();
    } catch (const std::exception&) {
        error = std::current_exception();
        caps = ServerCapabilities();
    }
    handler(caps, error);
}

void ResourceManager::doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                                         ProgressCallback* progress, double weight, const std::string& query)
{
    runNow(handler, [&] { doGetResource(path, writer, progress, weight, query); });
}

void ResourceManager::doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source,
                                         int64_t size, bool overwrite, bool checksum, ProgressCallback* progress,
                                         double weight)
{
    runNow(handler, [&] { doPutResource(path, source, size, overwrite, checksum, progress, weight); });
}

void ResourceManager::doCopyResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                          const URI::Path& source, bool overwrite, Depth depth,
                                          ProgressCallback* progress, double weight)
{
    runNow(handler, [&] { doCopyResource(destination, source, overwrite, depth, progress, weight); });
}

void ResourceManager::doMoveResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                          const URI::Path& source, bool overwrite)
{
    runNow(handler, [&] { doMoveResource(destination, source, overwrite); });
}

void ResourceManager::doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool flag,
                                            ProgressCallback* progress, double weight)
{
    runNow(handler, [&] { doDeleteResource(path, flag, progress, weight); });
}

void ResourceManager::doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool flag)
{
    runNow(handler, [&] { doMakeCollection(path, flag); });
}

void ResourceManager::doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                                      Depth depth, ProgressCallback* progress, double weight)
{
    MapSrcProperties result;
    std::exception_ptr error;
    try {
        doPropFind(path, names, result, depth, progress, weight);
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    handler(std::move(result), error);
}

void ResourceManager::doHeadAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress,
                                  double weight)
{
    doPropFindAsync(
        [handler = std::move(handler)](MapSrcProperties&& all, std::exception_ptr error) {
            MapNameProperty first;
            if (!all.empty())
                first = std::move(all.begin()->second);
            handler(std::move(first), error);
        },
        path, LstXMLName(), Depth0, progress, weight);
}

void ResourceManager::doPropPatchAsync(CompletionCallback handler, const URI::Path& path,
                                       const MapNameProperty& properties)
{
    runNow(handler, [&] { doPropPatch(path, properties); });
}

void ResourceManager::doCheckForIncompleteUploadsAsync(CompletionCallback handler)
{
    runNow(handler, [&] { doCheckForIncompleteUploads(); });
}

void ResourceManager::doAbortAllIncompleteUploadsAsync(CompletionCallback handler)
{
    runNow(handler, [&] { doAbortAllIncompleteUploads(); });
}
