// FileDAVManager: the remote store over a folder of the local file system (file URIs), with
// WebDAV semantics: put, copy, move, delete, collections, property find and patch with one SDBM
// property database per entry in ".QOVDAV" folders, resumable writers and checksums. Every local
// name comes from URI::getFileName of the full URI and must stay inside the base folder, links
// followed. No lock: one thread uses a store at a time.
#pragma once

#include "device/resac/ResourceManager.h"
#include "utils/APRPool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct apr_dbm_t;
struct apr_finfo_t;

class FileDAVManager : public ResourceManager {
public:
    FileDAVManager(ResourceFactory* factory, const URI& baseURI, const URI& givenURI, const URI& initiatorURI,
                   int32_t initiatorLine);
    ~FileDAVManager() override;

    // The helpers of the same names below must not hide the public operations.
    using ResourceManager::copyResource;
    using ResourceManager::deleteResource;

    // Reads the file and returns both ETags; with `record`, also stores them with the file's
    // identity reference.
    void checksumResource(const URI::Path& path, std::string& qovETag, std::string& amzETag, bool record,
                          ProgressCallback* progress, double start, double end) override;

    // The property database base path of a local name: "<dir>/.QOVDAV/.state_for_dir" for a
    // folder ("/" at the end), "<dir>/.QOVDAV/<name>" for an entry, "" without any "/".
    static std::string getDbPath(const std::string& localName);
    // MD5 of change time, modification time, size and inode (signed 64-bit little-endian each),
    // as 32 hexadecimal digits; "" when the digest fails.
    static std::string computeFileETag(const apr_finfo_t& info);
    // "<inode>@<mtime>": tells whether stored ETags still describe the file.
    static std::string fileReference(uint64_t inode, int64_t mtime);

    // Record readers of the property databases; they take bytes from disk as they come.
    // The namespace list of a "METADATA" value; false when shorter than its 4-byte head.
    static bool parseMetadata(const char* data, size_t length, std::vector<std::string>& namespaces);
    // A property key (its zero byte may be included): the namespace index (-1 for none or out of
    // range of `count`) and the local name.
    static void parseKey(const char* data, size_t length, size_t count, int& index, std::string& name);
    // The property text of a record value: its second zero-terminated field.
    static std::string parseValue(const char* data, size_t length);
    // A stored text read back as XML character data; false when it is not XML character data.
    static bool readBackText(const std::string& stored, std::string& text);

    // The local name of a store path; QOVError 35 when the path cannot name a file safely or
    // leaves the base folder. With `linkItself`, a final link is checked by where it lies, not
    // by where it leads.
    std::string localName(const URI::Path& path, bool linkItself = false);
    const std::string& baseFolder() const { return m_strBase; }

protected:
    ServerCapabilities doGetServerCapabilities() override;
    void doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite, bool checksum,
                       ProgressCallback* progress, double weight) override;
    void doCopyResource(const URI::Path& destination, const URI::Path& source, bool overwrite, Depth depth,
                        ProgressCallback* progress, double weight) override;
    void doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite) override;
    void doDeleteResource(const URI::Path& path, bool missingOk, ProgressCallback* progress, double weight) override;
    void doMakeCollection(const URI::Path& path, bool existingOk) override;
    void doMakeCollectionRecursive(const URI::Path& path) override;
    void doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                    ProgressCallback* progress, double weight) override;
    void doPropPatch(const URI::Path& path, const MapNameProperty& properties) override;
    void doAbortAllIncompleteUploads() override;
    std::unique_ptr<Writer> doMakeWriter(const URI::Path& path, const std::string& tag,
                                         const std::string& sourceTag) override;

private:
    friend class FileWriter;

    void copyResource(APRPool& pool, std::string destination, std::string source, bool overwrite, Depth depth,
                      ProgressCallback* progress, double weight);
    void deleteResource(APRPool& pool, std::string name, bool missingOk, ProgressCallback* progress, double weight);
    void removeTmpFiles(APRPool& pool, std::string folder);
    bool openDeadPropDatabase(APRPool& pool, const std::string& name, apr_dbm_t*& db,
                              std::vector<std::string>& namespaces, bool readOnly);
    static void livePropertiesName(MapNameProperty& props);
    void liveProperties(APRPool& pool, MapNameProperty& props, const std::string& name);
    void deadPropertiesName(APRPool& pool, MapNameProperty& props, const std::string& name);
    void deadProperties(APRPool& pool, MapNameProperty& props, const std::string& name);
    void propFindFile(APRPool& pool, const std::string& base, const LstXMLName& names, MapSrcProperties& result,
                      std::string name, double weight, Depth depth, ProgressCallback* progress);
    // QOVError 35 unless `name`, links followed, stays inside the base folder.
    void checkInside(const std::string& name, int hops = 0);
    // Whether an entry found while walking a folder may be entered or read (a link leading out
    // of the base folder may not).
    bool entryInside(const std::string& name);

    static std::string baseFolderOf(const URI& base);

    std::string m_strBase;     // local name of the base folder, "/" at the end
    std::string m_strBaseReal; // its real path once it exists
    APRPool pool;
};
