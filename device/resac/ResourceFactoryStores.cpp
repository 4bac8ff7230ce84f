#include "device/resac/ResourceFactory.h"

#include "device/resac/ResourceManager.h"
#include "device/resac/filestore/FileDAVManager.h"
#include "device/resac/ftp/FTPManager.h"
#include "device/resac/s3/S3BucketManager.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

std::shared_ptr<ResourceManager> ResourceFactory::makeResourceManager(const URI& real, const URI& given,
                                                                      const URI& initiatorURI, int32_t line)
{
    const std::string& scheme = real.getScheme();
    if (scheme == "http" || scheme == "https")
        return std::make_shared<WebDAVManager>(this, real, given, initiatorURI, line);
    if (scheme.empty() || scheme == "file")
        return std::make_shared<FileDAVManager>(this, real, given, initiatorURI, line);
    if (scheme == "ftp" || scheme == "ftpes")
        return std::make_shared<FTPManager>(this, real, given, initiatorURI, line);
    if (scheme == "s3")
        return std::make_shared<S3BucketManager>(this, real, given, initiatorURI, line);
    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "Remote stores");
}

bool ResourceFactory::askProperty(const URI& folder, const std::string& name, bool contentType,
                                  const URI& initiatorURI, int32_t line, std::string& value)
{
    std::shared_ptr<ResourceManager> store = newResourceManager(folder, initiatorURI, line);
    XMLName wanted(contentType ? ResourceManager::GetContentType : ResourceManager::ResourceType,
                   XMLNamespaces::WEBDAV);
    ResourceManager::MapNameProperty props;
    store->propFind(contentType ? URI::Path(name, false) : URI::Path(), {wanted}, props);
    auto it = props.find(wanted);
    if (it == props.end() || it->second.status < 200 || it->second.status > 299)
        return false;
    if (contentType) {
        value = it->second.value;
        return !value.empty();
    }
    return is_resource_type_collection(it->second.value);
}
