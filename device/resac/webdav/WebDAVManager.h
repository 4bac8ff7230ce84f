// WebDAVManager: the remote store of http and https folders, speaking WebDAV over the player's HTTP
// requests: one reused blocking request for synchronous operations and a request pool whose
// completions run on the thread that drives it. Also the WebDAV XML of the stores (PROPFIND and
// PROPPATCH bodies, multistatus reading and writing). No lock: one thread uses a client at a time.
#pragma once

#include "device/resac/ResourceManager.h"
#include "device/resac/http/HttpRequestHeaders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HttpRequest;
class HttpRequestAsync;
class HttpRequestPool;
class HttpRequestSimple;
class XMLReader;

// Whether a DAV: resourcetype value names a collection (a raw text test, no parsing).
bool is_resource_type_collection(const std::string& value);

class WebDAVManager : public ResourceManager {
public:
    using HeaderMap = std::map<ci_string, std::string>;

    WebDAVManager(ResourceFactory* factory, const URI& baseURI, const URI& givenURI, const URI& initiatorURI,
                  int32_t initiatorLine);
    // Lets the pool finish what is queued (errors ignored) before anything is destroyed.
    ~WebDAVManager() override;

    bool selfSigned() const override { return m_bSelfSigned; }
    bool ignoredCertificateValidation() const override { return m_bIgnoredCertificateValidation; }

    // A name equal to an existing one but for letter case replaces its value and keeps its spelling.
    void addCustomHeader(const ci_string& name, const std::string& value);
    void setCustomHeaders(const HeaderMap& headers);
    const HeaderMap& customHeaders() const { return m_mapCustomHeaders; }

    // The synchronous request, closed and given the credentials. Operations scope it first (which
    // closes it again, dropping headers) and then set the remembered authorization for the target.
    std::unique_ptr<HttpRequestSimple>& getRequest();
    // A prepared request of the pool for `method` on `target`.
    std::unique_ptr<HttpRequestAsync> newHttpRequest(const std::string& method, const URI& target);
    // Moves baseURI when `reached` differs from `requested` and ends with the operation's path.
    void checkRedirected(const URI& reached, const URI& requested, const URI::Path& path);
    static ServerCapabilities parseServerCapabilities(const std::string& dav, std::string allow);

    // --- WebDAV XML ---

    // QOVError 48 "Too many different namespaces" past 26 foreign namespaces; "" when the
    // writer cannot start.
    static std::string makePropFindRequest(const LstXMLName& names);
    static std::string makePropPatchRequest(const MapNameProperty& properties);
    // Adds the responses under `base` to `result`; false when the body is no DAV: multistatus
    // with a response. Hrefs outside `base`, or with unsafe segments, give no entry.
    static bool parseMultiStatus(XMLReader& reader, MapSrcProperties& result, const URI& base, const URI& requested,
                                 int startLevel, uint64_t sourceNumber, bool keepUnstatused);
    static bool parseMultiStatus(const std::string& body, MapSrcProperties& result, const URI& base,
                                 const URI& requested);
    // The first failing status of the body, else its first success, else 0.
    static int parseMultiStatus(XMLReader& reader);
    static int parseMultiStatus(const std::string& body);
    static bool writeMultistatus(const MapSrcProperties& properties, std::string& out);
    // Content length, last modification and ETag of a completed response, unless already held.
    static void setLiveProperties(const HttpRequest& request, MapNameProperty& properties);

    // Peer identity from the last PROPFIND of the base URI.
    const std::string& peerSerial() const { return m_strPeerSerial; }
    const std::string& peerHardware() const { return m_strPeerHardware; }
    const std::string& peerVersion() const { return m_strPeerVersion; }
    const std::string& peerFirmware() const { return m_strPeerFirmware; }
    // Whether a Basic authorization is remembered (the value itself is never handed out).
    bool hasRememberedAuthorization() const { return !m_strAuthorization.empty(); }

protected:
    ServerCapabilities doGetServerCapabilities() override;
    void doGetServerCapabilitiesAsync(CapabilitiesCallback handler) override;
    void doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                       const std::string& query) override;
    void doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                            ProgressCallback* progress, double weight, const std::string& query) override;
    void doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite, bool checksum,
                       ProgressCallback* progress, double weight) override;
    void doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source, int64_t size,
                            bool overwrite, bool checksum, ProgressCallback* progress, double weight) override;
    void doCopyResource(const URI::Path& destination, const URI::Path& source, bool overwrite, Depth depth,
                        ProgressCallback* progress, double weight) override;
    void doCopyResourceAsync(CompletionCallback handler, const URI::Path& destination, const URI::Path& source,
                             bool overwrite, Depth depth, ProgressCallback* progress, double weight) override;
    void doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite) override;
    void doMoveResourceAsync(CompletionCallback handler, const URI::Path& destination, const URI::Path& source,
                             bool overwrite) override;
    void doDeleteResource(const URI::Path& path, bool missingIsSuccess, ProgressCallback* progress,
                          double weight) override;
    void doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool missingIsSuccess,
                               ProgressCallback* progress, double weight) override;
    void doMakeCollection(const URI::Path& path, bool existingIsSuccess) override;
    void doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool existingIsSuccess) override;
    void doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                    ProgressCallback* progress, double weight) override;
    void doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names, Depth depth,
                         ProgressCallback* progress, double weight) override;
    void doHead(const URI::Path& path, MapNameProperty& result, ProgressCallback* progress, double weight) override;
    void doHeadAsync(PropertiesCallback handler, const URI::Path& path, ProgressCallback* progress,
                     double weight) override;
    void doPropPatch(const URI::Path& path, const MapNameProperty& properties) override;
    void doPropPatchAsync(CompletionCallback handler, const URI::Path& path,
                          const MapNameProperty& properties) override;
    void doAsyncFlush() override;
    std::unique_ptr<Writer> doMakeWriter(const URI::Path& path, const std::string& tag,
                                         const std::string& sourceTag) override;

private:
    friend class PutWriter;

    void applyCustomHeaders(HttpRequest& request) const;
    void applyAuthorization(HttpRequest& request, const URI& target) const;
    void mergeCertificateFlags(const HttpRequest& request);
    void storePeerIdentity(const HttpRequest& request);
    // After a successful PROPFIND of the base: remembers the Basic authorization or forgets it.
    void rememberAuthorization(HttpRequest& request);
    void forgetAuthorization();
    // The pool, made on first use.
    HttpRequestPool& pool();
    // A body-less COPY, MOVE, DELETE or MKCOL: success is 2xx or one of `accepted`, after a 207
    // is replaced by its summary. `overwrite` -1 sends no Overwrite header.
    void simpleOperation(const char* method, const URI& target, const URI* destination, int overwrite,
                         ProgressCallback* progress, double weight, std::vector<int> accepted);
    void simpleOperationAsync(CompletionCallback handler, const char* method, const URI& target,
                              const URI* destination, int overwrite, ProgressCallback* progress, double weight,
                              std::vector<int> accepted);

    HeaderMap m_mapCustomHeaders;
    std::unique_ptr<HttpRequestSimple> m_pRequest;
    std::unique_ptr<HttpRequestPool> m_pRequestPool;
    std::string m_strPeerSerial;
    std::string m_strPeerHardware;
    std::string m_strPeerVersion;
    std::string m_strPeerFirmware;
    std::string m_strAuthorization; // "Basic ..."; sent only to m_oAuthorizationOrigin
    URI::Origin m_oAuthorizationOrigin;
    bool m_bSelfSigned = false;
    bool m_bIgnoredCertificateValidation = false;
};
