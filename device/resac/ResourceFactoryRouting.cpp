#include "device/resac/ResAcData.h"
#include "device/resac/ResAcFile.h"
#include "device/resac/ResAcRTStream.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/internal/SaidResources.h"
#include "utils/QOVError.h"

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace {

const int64_t kThreeDays = ResAc::kThreeDaysMicros;

bool isStreamScheme(const std::string& s)
{
    return s == "rtp" || s == "udp" || s == "rtsp" || s == "rtmp" || s == "rtmps" || s == "srt" || s == "videoin" ||
           s == "audioin";
}

// Each factory's memory of the lines it said: a hash of the text, the version it was said at.
std::mutex g_saidLock;
std::unordered_map<const ResourceFactory*, std::unordered_map<uint64_t, uint64_t>> g_said;

} // namespace

uint64_t resac::resourceVersion(const ResAc& res)
{
    if (const uint64_t v = cachedVersion(res))
        return v;
    if (res.type() != ResAc::TYPE_FILE)
        return 0;
    struct stat st {};
    const std::string path = res.effectiveURI().getFileName();
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return 0;
    return (uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec)) ^ (uint64_t(st.st_size) << 40);
}

bool resac::resourceNews(const ResourceFactory* factory, const std::string& text, uint64_t version)
{
    const uint64_t key = std::hash<std::string>{}(text);
    std::lock_guard<std::mutex> g(g_saidLock);
    auto& said = g_said[factory];
    auto it = said.find(key);
    if (it != said.end()) {
        if (version == 0 || it->second == version)
            return false;
        const bool news = it->second != 0;
        it->second = version;
        return news;
    }
    if (said.size() >= kSaidResourcesLimit)
        said.clear();
    said.emplace(key, version);
    return true;
}

void resac::forgetSaidResources(const ResourceFactory* factory)
{
    std::lock_guard<std::mutex> g(g_saidLock);
    g_said.erase(factory);
}

ResAcPtr ResourceFactory::newResAc(URI uri, const URI& initiatorURI, int32_t initiatorLine,
                                   const ResourceOptions& options)
{
    if (uri.isEmpty())
        throw QOVError(QOVError::INPUT_NOT_VALID);
    if (!options.baseURI.isEmpty())
        uri.resolve(options.baseURI);
    URI real;
    try {
        real = mapVirtualHost(uri);
    } catch (const QOVError& e) {
        QOVLOG_WARN(ms_pMediaLogger, "Cannot open '%s': %s", uri.toUserString(false).c_str(), e.what());
        throw;
    }

    ResAcConfig config = *this->config();
    if (options.freshness == ResourceOptions::FRESHNESS_FIXED) {
        if (options.freshnessTime == 0) {
            config.minDuration = kThreeDays;
            config.maxDuration = kThreeDays;
            config.maxDurationFile = kThreeDays;
        } else {
            config.maxDuration = options.freshnessTime / 1000;
            config.maxDurationFile = options.freshnessTime / 1000;
        }
    }

    try {
        ResAcPtr acc;
        const std::string& scheme = real.getScheme();
        if (scheme.empty()) {
            if (real.isEmpty())
                throw QOVError(QOVError::INPUT_NOT_VALID);
            acc = std::make_shared<ResAcFile>(this, real, initiatorURI, initiatorLine, config);
        } else if (scheme == "file") {
            acc = std::make_shared<ResAcFile>(this, real, initiatorURI, initiatorLine, config);
        } else if (scheme == "http" || scheme == "https") {
            if (config.streaming && options.stream)
                acc = std::make_shared<ResAcRTStream>(this, real, initiatorURI, initiatorLine);
            else
                acc = newNetResAc(real, initiatorURI, initiatorLine, config);
        } else if (scheme == "data") {
            acc = std::make_shared<ResAcData>(this, real, initiatorURI, initiatorLine);
        } else if (config.streaming && isStreamScheme(scheme)) {
            acc = std::make_shared<ResAcRTStream>(this, real, initiatorURI, initiatorLine);
        } else if (scheme == "qov" || scheme == "project") {
            throw QOVError(QOVError::INPUT_NOT_VALID,
                           strfmt("Virtual host not defined: %s", real.getOrigin().toString().c_str()));
        } else {
            throw QOVError(QOVError::INPUT_NOT_VALID,
                           strfmt("Unknown Scheme: %s (%s)", scheme.c_str(), real.toUserString(false).c_str()));
        }
        acc->setBaseURI(uri, true);
        return useResAc(std::move(acc), options);
    } catch (const std::exception& e) {
        QOVLOG_WARN(ms_pMediaLogger, "Cannot open '%s': %s", real.toUserString(false).c_str(), e.what());
        throw;
    }
}

ResAcPtr ResourceFactory::useResAc(ResAcPtr current, const ResourceOptions& options)
{
    if (!current)
        throw QOVError(QOVError::SYS_NULL_POINTER);
    current->setDocumentURI(options.documentURI);
    current->setLogErrors(options.logErrors);

    std::string flags = "    ";
    int64_t expiry = 0;
    ResAc::ResAcType t = current->type();
    std::shared_ptr<const ResourceFactoryConfig> cfg = this->config();
    if (cfg->enable && m_pCacheManager && options.freshness != ResourceOptions::FRESHNESS_NONE &&
        options.usage != ResourceOptions::USAGE_TRANSIENT && t != ResAc::TYPE_FILE && t != ResAc::TYPE_DATA &&
        t != ResAc::TYPE_RTSTREAM && current->baseURI().getScheme() != "project") {
        bool reuse = !(options.freshness == ResourceOptions::FRESHNESS_FIXED && options.freshnessTime == 0);
        ResAcPtr cached = wrapInCache(current, options, expiry, reuse);
        if (cached) {
            current = std::move(cached);
            flags[1] = 'C';
            QOVLOG_DEBUG(ms_pMediaLogger, "Using Cache for '%s'", current->getURIUserStr().c_str());
            current->setDocumentURI(options.documentURI);
            current->setLogErrors(options.logErrors);
        }
    }

    if (cfg->calendar && options.usage == ResourceOptions::USAGE_DOCUMENT &&
        current->getContentType().mimeType() == "text/calendar") {
        current = newCalendarResAc(current);
        flags[2] = 'I';
        QOVLOG_TRACE(ms_pMediaLogger, "Using iCal for '%s'", current->getURIUserStr().c_str());
        current->setDocumentURI(options.documentURI);
        current->setLogErrors(options.logErrors);
    }

    if (expiry > 0)
        flags[3] = 'C';
    else if (options.freshness == ResourceOptions::FRESHNESS_FIXED && options.freshnessTime == 0)
        flags[3] = '0';

    if (qovlog::isEnabled(ms_pMediaLogger, qovlog::Level::Info)) {
        std::string suffix;
        if (expiry > 0) {
            int64_t now = getTime().count();
            long caching = static_cast<long>(current->cachingTime() / 1000000);
            if (now > 0 && now < expiry)
                suffix = strfmt(" (%.4ld/%.4lds)", static_cast<long>((expiry - now) / 1000000000), caching);
            else
                suffix = strfmt(" (----/%.4lds)", caching);
        }
        std::string text = current->getURIUserStr();
        const URI& base = current->baseURI();
        bool whole =
            base.getPath().toString() == "/index.svg" && (base.getScheme() == "project" || base.getScheme() == "qov");
        // Said once per version of the resource; a read of the same version again (a poll) is a
        // debug line.
        const std::string line =
            text.size() > 100 && !whole
                ? strfmt("New Resource '%s[...]%s' [%s]%s", text.substr(0, 50).c_str(),
                         text.substr(text.size() - 50).c_str(), flags.c_str(), suffix.c_str())
                : strfmt("New Resource '%s' [%s]%s", text.c_str(), flags.c_str(), suffix.c_str());
        // The same resource read the same way (cached, as a calendar), whether it is fresh or not.
        if (resac::resourceNews(this, text + "\n" + flags.substr(0, 3), resac::resourceVersion(*current)))
            QOVLOG_INFO(ms_pMediaLogger, "%s", line.c_str());
        else
            QOVLOG_DEBUG(ms_pMediaLogger, "%s", line.c_str());
    }
    return current;
}

ResAcNetPtr ResourceFactory::newHTTPResAc(const URI& uri, const URI& baseURI, const URI& initiatorURI, int32_t line)
{
    ResourceOptions options;
    options.baseURI = baseURI;
    ResAcPtr acc = newResAc(uri, initiatorURI, line, options);
    ResAcNetPtr net = acc && acc->type() == ResAc::TYPE_NET ? asNetResAc(acc) : nullptr;
    if (!net) {
        QOVLOG_WARN(ms_pResourceLogger, "Expecting a network resource");
        throw QOVError(QOVError::INPUT_NOT_VALID);
    }
    return net;
}

std::shared_ptr<ResourceManager> ResourceFactory::newResourceManager(const URI& folder, const URI& initiatorURI,
                                                                     int32_t line)
{
    const std::string& scheme = folder.getScheme();
    std::string given = folder.toUserString(false);
    if (scheme == "urn" || scheme == "data" || folder.isEmpty())
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("URI empty or invalid (%s)", given.c_str()));
    if (!folder.getPath().isDirectory())
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("URI must be a folder (%s)", given.c_str()));
    URI real = mapVirtualHost(folder);
    URI::Path p = real.getPath();
    p.setDirectory(true);
    real.setPath(p);
    const std::string& rs = real.getScheme();
    if (rs == "http" || rs == "https") {
        if (real.getHostName().empty())
            throw QOVError(QOVError::FILE_BAD_PATH, "URI empty or invalid");
    } else if (!(rs.empty() || rs == "file" || rs == "ftp" || rs == "ftpes" || rs == "s3")) {
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("Unknown Scheme: %s (%s from %s)", rs.c_str(),
                                                       real.toUserString(false).c_str(), given.c_str()));
    }
    try {
        return makeResourceManager(real, folder, initiatorURI, line);
    } catch (const std::exception& e) {
        QOVLOG_WARN(ms_pResourceLogger, "%s", e.what());
        throw;
    }
}

ContentType ResourceFactory::getContentType(const URI& uri, const URI& initiatorURI, int32_t line, bool ask,
                                            std::string* error)
{
    ContentType type;
    if (uri.isEmpty())
        return type;
    const std::string& scheme = uri.getScheme();
    if (scheme == "data") {
        if (uri.getData())
            type.updateFromContentType(uri.getData()->getMediaType());
        return type;
    }
    if (scheme == "rtsp")
        return ContentType("application/x-rtsp");
    type.updateFromUri(uri, std::string());
    if (type.mimeType() == "application/x-httpd-php")
        type = ContentType();
    if (!type.empty() || !ask)
        return type;
    try {
        URI folder(uri.getOrigin(), uri.getPath().resourceDir());
        std::string value;
        if (askProperty(folder, uri.getPath().lastSegmentName(), true, initiatorURI, line, value))
            type.updateFromContentType(value);
    } catch (const QOVError& e) {
        if (error)
            *error = e.what();
        if (e.code() == QOVError::NET_CONNECT)
            return ContentType();
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    if (type.empty() && (scheme == "http" || scheme == "https")) {
        try {
            type = headContentType(uri, initiatorURI, line);
        } catch (const std::exception& e) {
            if (error)
                *error = e.what();
            type = ContentType();
        }
    }
    return type;
}

bool ResourceFactory::isCollection(const URI& uri, const URI& initiatorURI, int32_t line)
{
    if (uri.getPath().isDirectory())
        return true;
    try {
        URI folder = uri;
        URI::Path p = folder.getPath();
        p.setDirectory(true);
        folder.setPath(p);
        std::string value;
        return askProperty(folder, std::string(), false, initiatorURI, line, value);
    } catch (...) {
        return false;
    }
}
