// ResourceManager: the abstract client of a remote file store (WebDAV, S3, FTP, a local folder):
// listing, properties, transfers into writers, copies, moves, deletions and collections, each
// synchronous and asynchronous. Made only by ResourceFactory::newResourceManager. No lock: one
// thread uses a store at a time; setters go between operations.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/credentials/Credentials.h"
#include "utils/Quark.h"
#include "utils/URI.h"
#include "utils/XMLName.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

class ProgressCallback;
class ResourceFactory;

// The names a property listing asks for; empty asks for all.
using LstXMLName = std::list<XMLName>;

// The one logger of the remote stores ("<top>.resource.manage").
extern const qovlog::LoggerPtr gs_pManagerLogger;

class ResourceManager {
public:
    enum Type : int32_t { TypeFile = 0, TypeWebDAV = 1, TypeFTP = 2, TypeS3 = 3 };
    enum Depth : int32_t { Depth0 = 0, Depth1 = 1, DepthInfinity = 2 };

    struct ServerCapabilities {
        uint8_t read : 1 = 0;      // GET
        uint8_t write : 1 = 0;     // PUT, DELETE and MKCOL
        uint8_t copyMove : 1 = 0;  // COPY and MOVE
        uint8_t propFind : 1 = 0;  // PROPFIND
        uint8_t davClass1 : 1 = 0; // DAV compliance class 1
        uint8_t davClass2 : 1 = 0; // DAV compliance class 2

        // Bit 0 read ... bit 5 davClass2; only the low six bits are taken.
        uint8_t toByte() const;
        static ServerCapabilities fromByte(uint8_t bits);
    };

    struct DavProperties {
        std::string value; // text for text-valued properties, else raw inner XML
        int32_t status = 200; // 200-299: present
        bool remove = false;  // propPatch only: remove instead of set
    };
    using MapNameProperty = std::map<XMLName, DavProperties>;
    // Keyed by store path; a path with the directory flag is a collection.
    using MapSrcProperties = std::map<URI::Path, MapNameProperty>;

    using CompletionCallback = std::function<void(std::exception_ptr)>;
    using PropFindCallback = std::function<void(MapSrcProperties&&, std::exception_ptr)>;
    using PropertiesCallback = std::function<void(MapNameProperty&&, std::exception_ptr)>;
    using CapabilitiesCallback = std::function<void(ServerCapabilities, std::exception_ptr)>;

    class Writer;
    class DataURIWriter;

    // Property names; null quarks until init.
    static Quark CreationDate;
    static Quark GetLastModified;
    static Quark GetContentType;
    static Quark GetETag;
    static Quark ResourceType;
    static Quark GetContentLength;
    static Quark DisplayName;
    static Quark DownloadSrc;
    static Quark ETag;
    static Quark AMZETag;
    static Quark ETagRef;
    static Quark SrcETag;
    static Quark SrcNum;
    static Quark SrcHRef;
    static Quark Query;
    static Quark PublishTarget;
    static Quark CloudTarget;

    // Interns the property names; once at start-up, before any store is made.
    static void init();
    // Logs the error's text at WARN on the store logger.
    static void logAsyncError(std::exception_ptr error);

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;
    virtual ~ResourceManager();

    // --- Paths: relative paths are taken under the working directory ---

    // baseURI with `path` appended, ignoring the working directory.
    URI getURI(const URI::Path& path) const;
    // `path` resolved against workDir, under the path of baseURI.
    URI::Path getFullPath(const URI::Path& path) const;
    // The target of a request for `path`.
    URI getFullURI(const URI::Path& path) const;
    // Resolved like getFullURI; always a collection.
    void setWorkDir(const URI::Path& path);
    const URI::Path& getWorkDir() const { return workDir; }
    // Whether `uri` lies under givenURI or else under baseURI; `path` gets the rest below it.
    bool checkServer(const URI& uri, URI::Path& path) const;

    Type getType() const { return type; }
    ResourceFactory* getFactory() const { return factory; }
    const URI& getBaseURI() const { return baseURI; }
    const URI& getGivenURI() const { return givenURI; }
    const URI& getInitiatorURI() const { return initiatorURI; }
    int32_t getInitiatorLine() const { return initiatorLine; }
    uint32_t getMaxStreams() const { return maxStreams; }
    const Credentials::Ptr& getCredentials() const { return credentials; }

    void setMaxStreams(uint32_t streams) { maxStreams = streams; }

    // --- Public operations. Synchronous ones log a failure once at WARN and rethrow it;
    // asynchronous ones log it and hand it to the handler, which is called exactly once. ---

    std::unique_ptr<Writer> makeWriter(const URI::Path& path, const std::string& tag, const std::string& sourceTag);
    void getResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double start, double end,
                     const std::string& query = std::string());
    void getResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                          ProgressCallback* progress, double weight, const std::string& query = std::string());
    // `sourceETag`, when not null, receives the entity tag of the source.
    void putResource(const URI::Path& path, const URI& source, bool overwrite, bool checksum,
                     ProgressCallback* progress, double start, double end, std::string* sourceETag = nullptr);
    void putResourceAsync(CompletionCallback handler, const URI::Path& path, const URI& source, bool overwrite,
                          bool checksum, ProgressCallback* progress, double weight,
                          std::string* sourceETag = nullptr);
    void copyResource(const URI::Path& destination, const URI::Path& source, bool overwrite, Depth depth,
                      ProgressCallback* progress, double start, double end);
    void copyResourceAsync(CompletionCallback handler, const URI::Path& destination, const URI::Path& source,
                           bool overwrite, Depth depth, ProgressCallback* progress, double weight);
    void moveResource(const URI::Path& destination, const URI::Path& source, bool overwrite);
    void moveResourceAsync(CompletionCallback handler, const URI::Path& destination, const URI::Path& source,
                           bool overwrite);
    void deleteResource(const URI::Path& path, bool flag, ProgressCallback* progress, double start, double end);
    void deleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool flag,
                             ProgressCallback* progress, double weight);
    void makeCollection(const URI::Path& path, bool flag);
    void makeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool flag);
    void makeCollectionRecursive(const URI::Path& path);
    // Empties `result` first; an empty listing is QOVError 26 "No properties retuned".
    void propFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                  ProgressCallback* progress, double start, double end);
    void propFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names, Depth depth,
                       ProgressCallback* progress, double weight);
    // The properties of `path` alone (a depth-0 listing).
    void propFind(const URI::Path& path, const LstXMLName& names, MapNameProperty& result);
    void propFindAsync(PropertiesCallback handler, const URI::Path& path, const LstXMLName& names);
    void head(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress, double start, double end);
    void headAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress, double weight);
    void propPatch(const URI::Path& path, const MapNameProperty& properties);
    void propPatchAsync(CompletionCallback handler, const URI::Path& path, const MapNameProperty& properties);
    ServerCapabilities getServerCapabilities();
    void getServerCapabilitiesAsync(CapabilitiesCallback handler);
    void checkForIncompleteUploads();
    void checkForIncompleteUploadsAsync(CompletionCallback handler);
    void abortAllIncompleteUploads();
    void abortAllIncompleteUploadsAsync(CompletionCallback handler);
    // Waits until the store's asynchronous requests have all been delivered.
    void asyncFlush();

    // The depth-infinity listing built from depth-1 listings (every store but S3).
    void propFindInfinity(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result,
                          ProgressCallback* progress, double weight);
    void propFindInfinityAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                               ProgressCallback* progress, double weight);

    // --- Virtual operations, in slot order ---

    virtual void setCredentials(const Credentials::Ptr& credentials);
    virtual bool selfSigned() const;
    virtual bool ignoredCertificateValidation() const;
    // Downloads `path` through a checksum writer; `record` stores the ETags on the store.
    virtual void checksumResource(const URI::Path& path, std::string& qovETag, std::string& amzETag, bool record,
                                  ProgressCallback* progress, double start, double end);

protected:
    ResourceManager(Type type, ResourceFactory* factory, const URI& baseURI, const URI& givenURI,
                    const URI& initiatorURI, int32_t initiatorLine);

    virtual ServerCapabilities doGetServerCapabilities() = 0;
    virtual void doGetServerCapabilitiesAsync(CapabilitiesCallback handler);
    virtual void doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                               const std::string& query);
    virtual void doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                                    ProgressCallback* progress, double weight, const std::string& query);
    virtual void doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite, bool checksum,
                               ProgressCallback* progress, double weight);
    virtual void doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source, int64_t size,
                                    bool overwrite, bool checksum, ProgressCallback* progress, double weight);
    virtual void doCopyResource(const URI::Path& destination, const URI::Path& source, bool overwrite, Depth depth,
                                ProgressCallback* progress, double weight);
    virtual void doCopyResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                     const URI::Path& source, bool overwrite, Depth depth,
                                     ProgressCallback* progress, double weight);
    virtual void doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite);
    virtual void doMoveResourceAsync(CompletionCallback handler, const URI::Path& destination,
                                     const URI::Path& source, bool overwrite);
    virtual void doDeleteResource(const URI::Path& path, bool flag, ProgressCallback* progress, double weight);
    virtual void doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool flag,
                                       ProgressCallback* progress, double weight);
    virtual void doMakeCollection(const URI::Path& path, bool flag);
    virtual void doMakeCollectionRecursive(const URI::Path& path);
    virtual void doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool flag);
    // Adds what it finds to `result` without emptying it; at depth 1 the listed collection is the
    // smallest path of what it adds.
    virtual void doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                            ProgressCallback* progress, double weight);
    virtual void doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                                 Depth depth, ProgressCallback* progress, double weight);
    virtual void doHead(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress, double weight);
    virtual void doHeadAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress,
                             double weight);
    virtual void doPropPatch(const URI::Path& path, const MapNameProperty& properties);
    virtual void doPropPatchAsync(CompletionCallback handler, const URI::Path& path,
                                  const MapNameProperty& properties);
    virtual void doCheckForIncompleteUploads();
    virtual void doCheckForIncompleteUploadsAsync(CompletionCallback handler);
    virtual void doAbortAllIncompleteUploads();
    virtual void doAbortAllIncompleteUploadsAsync(CompletionCallback handler);
    virtual void doAsyncFlush();
    virtual std::unique_ptr<Writer> doMakeWriter(const URI::Path& path, const std::string& tag,
                                                 const std::string& sourceTag);

    // Opens `source` for an upload: size (-1 unknown) and entity tag (into *sourceETag when not null).
    ResAcPtr openUploadSource(const URI& source, int64_t& size, std::string* sourceETag);

    const Type type;
    ResourceFactory* const factory; // not owned
    URI baseURI;
    URI givenURI;
    URI::Path workDir; // always a collection
    URI initiatorURI;
    int32_t initiatorLine;
    uint32_t maxStreams = 1;
    Credentials::Ptr credentials;
};
