// ResourceFactory: the network side: HTTP request objects, network accessors, the content-type
// probe, and the credentials and proxy files of the configuration.
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"
#include "utils/QOVSerial.h"

std::unique_ptr<HttpRequestSimple> ResourceFactory::newHttpRequest(const URI& uri, const URI& initiatorURI,
                                                                   int32_t line)
{
    QOVLOG_TRACE(ms_pNetLogger, "New HTTP Request to %s", uri.toUserString().c_str());
    return std::make_unique<HttpRequestSimple>(uri, initiatorURI, line, this, static_cast<CURLSH*>(curlShare()));
}

std::unique_ptr<HttpRequestMultiplex> ResourceFactory::newHttpRequestMultiplex()
{
    return std::make_unique<HttpRequestMultiplex>(this, static_cast<CURLSH*>(curlShare()));
}

std::unique_ptr<HttpRequestPool> ResourceFactory::newHttpRequestPool(unsigned maxConcurrent)
{
    return std::make_unique<HttpRequestPool>(maxConcurrent, this, static_cast<CURLSH*>(curlShare()));
}

ResAcPtr ResourceFactory::newNetResAc(const URI& uri, const URI& initiatorURI, int32_t line, const ResAcConfig& config)
{
    return std::make_shared<ResAcNet>(this, uri, initiatorURI, line, config);
}

ResAcNetPtr ResourceFactory::asNetResAc(const ResAcPtr& ptr)
{
    return std::dynamic_pointer_cast<ResAcNet>(ptr);
}

ContentType ResourceFactory::headContentType(const URI& uri, const URI& initiatorURI, int32_t line)
{
    std::unique_ptr<HttpRequestSimple> request = newHttpRequest(uri, initiatorURI, line);
    request->setMethod("HEAD");
    request->perform();
    return request->contentType();
}

void ResourceFactory::applyNetConfig()
{
    // A relative credentials file lies beside the configuration document that named it.
    std::shared_ptr<const ResourceFactoryConfig> cfg = config();
    URI configDir;
    if (!cfg->configURI.isEmpty())
        configDir = cfg->configURI.resourceDir();
    m_oCredentials.setFile(cfg->credentialsFile, configDir);
    if (!QOVSerial::ms_strMainNetIface.empty())
        m_oProxy.setMainInterface(QOVSerial::ms_strMainNetIface);
    std::lock_guard<std::mutex> g(m_proxyFileLock);
    m_strPendingProxyFile = cfg->proxyFile;
    m_bProxyFilePending.store(!m_strPendingProxyFile.empty(), std::memory_order_release);
}

void ResourceFactory::readPendingProxyFile()
{
    if (!m_bProxyFilePending.load(std::memory_order_acquire))
        return;
    // Held while the file is read, so that a concurrent question waits for its settings.
    std::lock_guard<std::mutex> g(m_proxyFileLock);
    if (m_strPendingProxyFile.empty())
        return;
    std::string path;
    path.swap(m_strPendingProxyFile);
    m_bProxyFilePending.store(false, std::memory_order_release);
    loadProxyConfig(path);
}
