// The base's synchronous defaults: Not Supported, HEAD through a depth-0 listing, the download
// through a resource accessor with resume, and the checksum of a stored resource.
#include "device/resac/ResourceManager.h"

#include "device/resac/ChecksumWriter.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

#include <vector>

namespace {

[[noreturn]] void notSupported()
{
    throw QOVError(QOVError::SYS_NOT_SUPPORTED);
}

// Copy buffer of one download.
constexpr size_t kDownloadBuffer = 1048576;

} // namespace

void ResourceManager::doPutResource(const URI::Path&, ResAcPtr, int64_t, bool, bool, ProgressCallback*, double)
{
    notSupported();
}

void ResourceManager::doCopyResource(const URI::Path&, const URI::Path&, bool, Depth, ProgressCallback*, double)
{
    notSupported();
}

void ResourceManager::doMoveResource(const URI::Path&, const URI::Path&, bool)
{
    notSupported();
}

void ResourceManager::doDeleteResource(const URI::Path&, bool, ProgressCallback*, double)
{
    notSupported();
}

void ResourceManager::doMakeCollection(const URI::Path&, bool)
{
    notSupported();
}

void ResourceManager::doMakeCollectionRecursive(const URI::Path&)
{
    notSupported();
}

void ResourceManager::doPropFind(const URI::Path&, const LstXMLName&, MapSrcProperties&, Depth, ProgressCallback*,
                                 double)
{
    notSupported();
}

void ResourceManager::doHead(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress,
                             double weight)
{
    MapSrcProperties all;
    doPropFind(path, LstXMLName(), all, Depth0, progress, weight);
    if (!all.empty())
        result = std::move(all.begin()->second);
}

void ResourceManager::doPropPatch(const URI::Path&, const MapNameProperty&)
{
    notSupported();
}

void ResourceManager::doCheckForIncompleteUploads() {}

void ResourceManager::doAbortAllIncompleteUploads() {}

void ResourceManager::doAsyncFlush() {}

std::unique_ptr<ResourceManager::Writer> ResourceManager::doMakeWriter(const URI::Path&, const std::string&,
                                                                       const std::string&)
{
    return nullptr;
}

void ResourceManager::doGetResource(const URI::Path& path, Writer* writer, ProgressCallback*, double,
                                    const std::string& query)
{
    if (!factory)
        throw QOVError(QOVError::INPUT_BAD_STATE, "GET: no factory");
    URI uri = getFullURI(path);
    if (!query.empty())
        uri.setQuery(query);
    ResAcPtr acc = factory->newResAc(uri, initiatorURI, initiatorLine, ResourceOptions());

    int64_t offset = 0;
    bool resuming = writer->checkResume(offset) && offset > 0;
    if (resuming && acc->type() == ResAc::TYPE_NET && !writer->sourceTag.empty()) {
        ResAcNetPtr net = ResourceFactory::asNetResAc(acc);
        net->setETag(writer->sourceTag);
        ResAcNet::PartialGetResult answer = net->getPartial(false, offset, -1);
        if (answer == ResAcNet::PARTIAL_OK && net->eTag() == writer->sourceTag) {
            // resumes on this response
        } else if (answer == ResAcNet::PARTIAL_FULL) {
            resuming = false;
        } else {
            acc->close();
            acc->get(ResAc::GET_DEFAULT);
            resuming = false;
        }
    } else if (resuming) {
        acc->get(ResAc::GET_DEFAULT);
        try {
            acc->seek(offset, Resource::FROM_START);
        } catch (const std::exception&) {
            resuming = false;
        }
    } else {
        acc->get(ResAc::GET_DEFAULT);
    }

    int64_t length = acc->isLengthKnown() ? acc->length() : -1;
    if (resuming)
        writer->resume();
    else
        writer->start(length);
    int64_t count = resuming ? offset : 0;
    if (length < 0 || length > count) {
        std::vector<char> buffer(kDownloadBuffer);
        for (;;) {
            size_t n = acc->read(buffer.data(), buffer.size(), false);
            if (n == 0)
                break;
            writer->write(buffer.data(), n);
            count += static_cast<int64_t>(n);
        }
    }
    if (!resuming && length >= 0 && count != length)
        throw QOVError(QOVError::NET_TIMEOUT, "GET: Incomplete content");
    writer->complete();
}

void ResourceManager::checksumResource(const URI::Path& path, std::string& qovETag, std::string& amzETag,
                                       bool record, ProgressCallback* progress, double start, double end)
{
    qovETag.clear();
    amzETag.clear();
    ChecksumWriter writer(record ? this : nullptr, path);
    getResource(path, &writer, progress, start, end, std::string());
    qovETag = writer.digest.getQOVETag();
    amzETag = writer.digest.getAMZETag();
}
