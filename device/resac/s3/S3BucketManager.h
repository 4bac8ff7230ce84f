// S3BucketManager: the remote store of "s3" folders. An s3 URI names a bucket by its host and a
// folder by its path; every request goes to the bucket's virtual-hosted dual-stack https endpoint
// in the region of the credentials, and the HTTP layer signs each exchange with them. Folders are
// key prefixes ending in "/" with an empty marker object. One reused blocking request and a pool
// of up to 10 asynchronous ones, whose completions run inside the caller's pool calls. No lock:
// one thread uses a client at a time.
#pragma once

#include "device/resac/ResourceManager.h"

#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HttpRequest;
class HttpRequestAsync;
class HttpRequestPool;
class HttpRequestSimple;
class XMLReader;

class S3BucketManager : public ResourceManager {
public:
    // The DAV properties an S3 property query can produce.
    enum PropSet : uint32_t {
        PropResourceType = 1,
        PropLastModified = 2,
        PropETag = 4,
        PropContentType = 8,
        PropContentLength = 16,
        PropAll = 31
    };

    static constexpr int64_t kPartSize = 16777216;             // also the largest single PUT
    static constexpr int64_t kLargestUpload = 167772160000LL;  // 10,000 parts
    static constexpr int kPartRetries = 2;                      // extra attempts of one async part
    static constexpr int64_t kSourceReadChunk = 1048576;       // digest buffer while resuming
    static constexpr long kMinExpectLength = 16777217;          // bodies below wait for no 100

    // Bucket hosts are <bucket>.s3.dualstack.<region>.<domain>, the domain taken from the
    // factory's configuration (ResourceFactoryConfig::s3ServiceDomain).

    // One incomplete multipart upload of a key, as listed.
    struct IncompleteUpload {
        std::string uploadId;
        int64_t initiated = -1; // µs since the epoch; -1 when not listed or unreadable
    };
    using UploadsByPath = std::map<URI::Path, std::list<IncompleteUpload>>;

    // One stored part, as listed.
    struct PartInfo {
        uint32_t partNumber = 0;
        int64_t lastModified = -1; // µs since the epoch
        int64_t size = 0;
        std::string etag; // double quotes included
    };

    struct ListBucketState;
    struct IncompleteUploadsState;
    struct MultiPartState;

    // Takes "iam" credentials for "s3" from the factory when it has them.
    S3BucketManager(ResourceFactory* factory, const URI& baseURI, const URI& givenURI, const URI& initiatorURI,
                    int32_t initiatorLine);
    ~S3BucketManager() override;

    // Null, or "iam" credentials for the service "s3"; else QOVError 49 "Bucket needs IAM
    // credentials" and the held ones stay.
    void setCredentials(const Credentials::Ptr& credentials) override;

    // The request target of `path`: with credentials, https on the bucket's endpoint.
    URI getFullURI(const URI::Path& path) const;

    // QOVError 49 "Could not find IAM credentials for this bucket" without credentials.
    std::unique_ptr<HttpRequestSimple>& getRequest();
    std::unique_ptr<HttpRequestPool>& getPool();

    // --- S3 error documents ---

    // The reader stands on an Error element: throws the request's HTTP error with "S3 Error %s (%s)".
    [[noreturn]] static void parseError(HttpRequest* request, XMLReader& reader);
    // The HTTP error of the request, with the message of the body's Error document if it has one.
    [[noreturn]] static void parseError(HttpRequest* request, const std::string& body);
    static std::exception_ptr getParseError(HttpRequest* request, const std::string& body);

    // --- Listing and properties ---

    static PropSet getPropSet(const LstXMLName& names);
    static void setBucketProps(const LstXMLName& names, PropSet props, MapNameProperty& result);
    void setResourceProps(HttpRequest* request, const LstXMLName& names, PropSet props, MapNameProperty& result);
    // Adds one ListObjectsV2 page; `continuationToken` gets the next page's token ("" at the end).
    void parseListBucketResult(HttpRequest* request, const std::string& body, MapSrcProperties& result,
                               std::string& continuationToken, const LstXMLName& names, PropSet props);

    // --- Incomplete uploads ---

    // Adds one ListMultipartUploads page; both markers empty at the end.
    void parseListMultipartUploadsResult(HttpRequest* request, const std::string& body, UploadsByPath& uploads,
                                         std::string& nextKeyMarker, std::string& nextUploadIdMarker);
    // Upload ids that the next upload of each path resumes.
    const std::map<URI::Path, std::string>& resumableUploads() const { return m_mapResumableUploads; }

    // --- Uploads ---

    static std::string makeCompleteMultipartUploadRequest(const std::list<std::string>& etags);
    static void parseInitiateMultipartUploadResult(HttpRequest* request, const std::string& body,
                                                   std::string& uploadId);
    static void parseCompleteMultipartUploadResult(HttpRequest* request, const std::string& body,
                                                   std::string& etag);
    static void parseListPartsResult(HttpRequest* request, const std::string& body, std::list<PartInfo>& parts,
                                     std::string& nextMarker);

protected:
    ServerCapabilities doGetServerCapabilities() override;
    void doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                       const std::string& query) override;
    void doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                            ProgressCallback* progress, double weight, const std::string& query) override;
    void doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite, bool checksum,
                       ProgressCallback* progress, double weight) override;
    void doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source, int64_t size,
                            bool overwrite, bool checksum, ProgressCallback* progress, double weight) override;
    void doDeleteResource(const URI::Path& path, bool flag, ProgressCallback* progress, double weight) override;
    void doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool flag,
                               ProgressCallback* progress, double weight) override;
    void doMakeCollection(const URI::Path& path, bool flag) override;
    void doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool flag) override;
    void doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                    ProgressCallback* progress, double weight) override;
    void doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names, Depth depth,
                         ProgressCallback* progress, double weight) override;
    void doCheckForIncompleteUploads() override;
    void doCheckForIncompleteUploadsAsync(CompletionCallback handler) override;
    void doAbortAllIncompleteUploads() override;
    void doAbortAllIncompleteUploadsAsync(CompletionCallback handler) override;
    void doAsyncFlush() override;

private:
    // Listing.
    void listBucketComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                            std::exception_ptr error, const std::shared_ptr<ListBucketState>& state);
    // Incomplete uploads.
    void incompleteUploadsComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                                   std::exception_ptr error, const std::shared_ptr<IncompleteUploadsState>& state);
    // Aborts one multipart upload of the object at `uri` ("DELETE" with the query uploadId): blocking
    // (throws), or through the pool (`done` gets the outcome once; throws only before the push).
    void abortUpload(URI uri, const std::string& uploadId);
    void abortUploadAsync(URI uri, const std::string& uploadId, CompletionCallback done);
    // Uploads.
    URI preparePut(const URI::Path& path, const ResAcPtr& source, int64_t size, bool checksum,
                   std::string& contentType);
    void putSinglepart(const URI& uri, const ResAcPtr& source, int64_t size, const std::string& contentType,
                       ProgressCallback* progress, double weight);
    void putSinglepartAsync(CompletionCallback handler, const URI& uri, const ResAcPtr& source, int64_t size,
                            const std::string& contentType, ProgressCallback* progress, double weight);
    void putMultipart(URI uri, const ResAcPtr& source, int64_t size, const std::string& contentType,
                      ProgressCallback* progress, double weight);
    void putMultipartAsync(CompletionCallback handler, const URI& uri, const ResAcPtr& source, int64_t size,
                           const std::string& contentType, ProgressCallback* progress, double weight);
    void newMultipartAsync(const std::shared_ptr<MultiPartState>& state);
    void resumeMultipartAsync(const std::shared_ptr<MultiPartState>& state);
    void putPartsAsync(const std::shared_ptr<MultiPartState>& state);
    void completeMultipartAsync(const std::shared_ptr<MultiPartState>& state,
                                std::unique_ptr<HttpRequestAsync>&& request);
    void abortMultipartAsync(const std::shared_ptr<MultiPartState>& state, std::exception_ptr error);
    void listPartsComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                           std::exception_ptr error, const std::shared_ptr<MultiPartState>& state);
    void putPartComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                         std::exception_ptr error, const std::shared_ptr<MultiPartState>& state, unsigned index);

    std::unique_ptr<HttpRequestSimple> m_pRequest;
    std::unique_ptr<HttpRequestPool> m_pRequestPool;
    std::map<URI::Path, std::string> m_mapResumableUploads; // relative path -> upload id to resume
};
