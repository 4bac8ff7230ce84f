// FTPManager: the remote store for ftp and ftpes folders over one libcurl easy handle: RETR into
// writers, STOR from accessors, renames within a folder, DELE/RMD/MKD, MLSD listings turned into
// DAV properties, and FEAT. "ftpes" keeps explicit TLS on control and data connections, always
// verified as the HTTP layer does. Every operation blocks; one thread uses a store at a time.
#pragma once

#include "device/resac/ResourceManager.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>

struct curl_slist;

class FTPManager : public ResourceManager {
public:
    using Features = std::map<std::string, std::string>;

    // QOVError 19 when libcurl cannot make a handle.
    FTPManager(ResourceFactory* factory, const URI& baseURI, const URI& givenURI, const URI& initiatorURI,
               int32_t initiatorLine);
    ~FTPManager() override;

    void setCredentials(const Credentials::Ptr& credentials) override;
    bool ignoredCertificateValidation() const override;

    // FEAT: adds the server's features (upper-case name, then the rest of the line) to `features`.
    void getFeatures(Features& features);

    // Turns an MLSD listing of the folder `listingPath` into entries of `result`; lines that
    // cannot be read, and names that could climb out of the folder, give no entry.
    static void parseMLSD(const std::string& listing, const URI::Path& listingPath, const LstXMLName& names,
                          MapSrcProperties& result);
    // One FEAT reply line: a line starting with a space names a feature.
    static void parseFeatureLine(const std::string& line, Features& features);

protected:
    ServerCapabilities doGetServerCapabilities() override;
    void doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                       const std::string& query) override;
    void doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite, bool checksum,
                       ProgressCallback* progress, double weight) override;
    void doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite) override;
    void doDeleteResource(const URI::Path& path, bool missingOk, ProgressCallback* progress, double weight) override;
    void doMakeCollection(const URI::Path& path, bool existingOk) override;
    void doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                    ProgressCallback* progress, double weight) override;

private:
    URI start(const URI::Path& path);
    // After a transfer: the UTF-8 option again after a failure, the quote list dropped, then a
    // pending callback error thrown.
    void finish(int result);
    void stop(int flag);
    bool progress(double fraction);
    // A one-command transfer at `folder` (DELE, RMD, MKD, SIZE); returns libcurl's result.
    int command(const URI& folder, const std::string& line, bool asPreQuote);
    long replyCode() const;
    // QOVError 49 unless every byte of `name` may go into an FTP command.
    static void checkCommandName(const std::string& name);
    URI baseFTP() const;

    static size_t write_function(char* data, size_t size, size_t count, void* self);
    static size_t read_function(char* data, size_t size, size_t count, void* self);
    static size_t header_function(char* data, size_t size, size_t count, void* self);
    static int progress_function(void* self, int64_t dlTotal, int64_t dlNow, int64_t ulTotal, int64_t ulNow);

    bool explicitTLS = false;
    void* handle = nullptr; // CURL*
    ResAcPtr source;
    std::string* listing = nullptr;
    Writer* writer = nullptr;
    Features* features = nullptr;
    std::string responseLine;
    ProgressCallback* listener = nullptr;
    double weight = 1.0;
    double lastFraction = 0.0;
    bool utf8Pending = true;
    curl_slist* quote = nullptr;
    char errorText[256] = {};
    std::exception_ptr pendingError;
    bool certificateValidationIgnored = false;
};
