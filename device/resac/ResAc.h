// ResAc: the resource accessor base (a Resource with content type, freshness, validators and its
// place in a chain of wrapping accessors), ResAcPtr, and ResourceOptions, the options of one open.
// Accessors are made by the ResourceFactory only; one thread uses an accessor at a time, and they
// are shared between threads by reference count only (the base class has no lock).
#pragma once

#include "device/resac/ContentType.h"
#include "device/resac/http/HttpRequestHeaders.h"
#include "device/resac/logs/RenderLogEntry.h"
#include "device/resac/Resource.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class ResAc;
class ResAcNet;
class ResourceFactory;

using ResAcPtr = std::shared_ptr<ResAc>;
using ResAcNetPtr = std::shared_ptr<ResAcNet>;

// How the disk cache downloads a resource: 1 in parts (network accessors only), else whole.
using DownloadType = int32_t;

struct ResourceOptions {
    enum Freshness : int32_t {
        FRESHNESS_FIXED = 0, // fresh for freshnessTime (0: three days)
        FRESHNESS_HTTP = 1,  // freshness from the source and the configuration
        FRESHNESS_NONE = 2   // the disk cache is not used
    };
    enum Usage : int32_t {
        USAGE_DATA = 0,     // data read by the engine
        USAGE_DOCUMENT = 1, // a document to play; may become a calendar document
        USAGE_TRANSIENT = 2 // the disk cache is not used
    };

    URI baseURI; // relative URIs resolve against it; empty: as given
    Freshness freshness = FRESHNESS_NONE;
    int64_t freshnessTime = 0; // nanoseconds, for FRESHNESS_FIXED
    Usage usage = USAGE_TRANSIENT;
    DownloadType downloadType = 0;
    URI documentURI; // render-log entries about the accessor go under it
    bool logErrors = true;
    bool cacheHint = false; // handed to the disk cache unchanged
    bool stream = false;    // open an http(s) URI as a live stream
};

class ResAc : public Resource {
public:
    enum ResAcType : int32_t {
        TYPE_FILE = 0,
        TYPE_NET = 1,
        TYPE_CACHED = 2,
        TYPE_DATA = 3,
        TYPE_CALENDAR = 4,
        TYPE_RTSTREAM = 5
    };

    // Kind of request for get and hasChanged (0 to 4); the concrete accessors interpret it.
    enum GetType : int32_t {
        GET_DEFAULT = 0,
        GET_BACKGROUND = 1,
        GET_WHOLE = 2,       // the disk cache's get and hasChanged wait for the whole version, not its first bytes
        GET_FORCE_CHECK = 3, // hasChanged asks the source even while the content is fresh
        GET_REVALIDATE = 4   // get sends a conditional request and keeps the old content on 304
    };

    static constexpr int64_t kThreeDaysMicros = 259200000000LL;

    // `factory` may be null (configuration reader at start-up, bitmap loader); it must outlive
    // the accessor.
    ResAc(ResourceFactory* factory, ResAcType type, const URI& uri, const URI& initiatorURI, int32_t initiatorLine);
    ~ResAc() override;

    // Slots 2 to 4. close has a body: position 0, error flag cleared.
    size_t read(void* buffer, size_t count, bool flag) override = 0;
    void close() override = 0;
    int64_t seek(int64_t offset, Seek origin) override = 0;

    virtual void setDocSize(int width, int height, const std::string& text);
    // replace: the base URI becomes `uri`; otherwise `uri` is resolved against the current base.
    virtual void setBaseURI(const URI& uri, bool replace);
    virtual bool checkURI(const URI& uri);
    // Opens `uri` through the factory, resolved against this accessor's base URI and filed
    // under it. Throws QOVError 49 for an empty URI or an accessor without factory.
    virtual ResAcPtr newChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options);
    // As newChild, but the options' base URI is kept as given.
    virtual ResAcPtr newChildNonRel(const URI& uri, const URI& initiatorURI, int32_t line,
                                    const ResourceOptions& options);
    // Microseconds; three days by default.
    virtual int64_t maxCachingTime() const;
    // Whether a new get would bring different content.
    virtual bool hasChanged(GetType type, size_t size) = 0;
    // Fetches or confirms the content; throws QOVError on failure.
    virtual bool get(GetType type) = 0;
    virtual bool checkAvailable(size_t size);
    // Never waits, and never counts a byte that has not come: how many bytes from the position
    // (up to `want`) a read returns without waiting for a source; `want` also once all that is
    // left is here. By default checkAvailable's answer: `want` or nothing.
    virtual size_t bytesHere(size_t want);
    // Whether a seek to `offset` and a read there would not wait for the source (asking for the
    // bytes when they are not there); true for accessors that never wait so.
    virtual bool availableAt(int64_t offset);
    // Every byte of the content it reads is stored here, so that no read waits for a source: a
    // local file, a data URI, a cache entry whose version is whole. Asks for nothing.
    virtual bool wholeHere();
    // Where every read may wait for a network round trip that nothing tells of beforehand (a
    // network accessor, the cache's stream of what it cannot keep): a new accessor of the same
    // address, configuration and request headers, nothing fetched yet, that another thread may
    // use on its own. Null for the others (the default). Asks for nothing.
    virtual ResAcPtr networkCopy() const;
    // Any thread, for an accessor another thread reads (such a copy): its requests, running and
    // to come, give up (QOVError CANCELED) within a network wait step, whatever the server does.
    // For good: the accessor is dropped after it. The default does nothing.
    virtual void abandon();
    // Once another thread is done with a copy (networkCopy) it fetched and read up to its
    // position, the copy becomes what this accessor reads from then on, at that position, so
    // that what its reads meet later (a cut, the end of a whole body) is this accessor's own.
    // `failure` (null: none) is what the copy's fetch or reads met meanwhile: told as this
    // accessor's own failure would be (the cache's stream steps its entry's error schedule). False
    // where it cannot (the default): the copy is then read on its own, and a failure is the
    // reader's to tell.
    virtual bool adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr failure);
    // Where the next get would fetch the content from the network (a plain network accessor, the
    // cache's stream of what it cannot keep), that get leaves the fetch to a copy (networkCopy)
    // that another thread fetches and this accessor then adopts (adoptNetworkCopy): it asks
    // nothing, returns true and reads nothing until the adoption, so that a server's silence
    // never holds the asking thread and the content is asked for once. True where the accessor
    // does so (the get may still find its content elsewhere: held in memory, stored); false and
    // nothing changed for the others (the default).
    virtual bool leaveFetchToCopy();
    // Another thread's, on such a copy it fetched and read to its end, before the adoption:
    // `body` is that body, whole. The copy then reads it from memory from position 0, and so
    // does the accessor that adopts it, until its next fetch (a get that asks nothing rewinds
    // it), so that a reader that reads the content again (a picture decoded larger) never waits
    // on the network. False where the accessor cannot (the default).
    virtual bool holdBody(std::shared_ptr<const std::vector<uint8_t>> body);
    virtual size_t skip(size_t count) = 0;
    virtual bool eof() const = 0;
    // The next freshness test fails.
    virtual void forceCheckFile();
    // The content served cannot be used (a medium that does not open): a cache asks for it again
    // on its error schedule rather than at the end of its freshness; the others pass it inwards.
    virtual void contentUnusable();
    // The body read since the last get ended short because its transfer failed (cut, or too slow
    // and cut), and the failure is retried on the error schedule: what a reader made of it says
    // nothing of the content. False by default.
    virtual bool cutUnderReader() const { return false; }
    virtual void doNotCheckCase();
    // Dropped here; accessors that send requests add the header.
    virtual void addCustomHeader(const ci_string& name, const std::string& value);

    // The base URI as display text.
    std::string getURIUserStr() const;
    // Filled from the base URI's extension while still empty.
    ContentType& getContentType();
    // Gives the type to this and every inner accessor whose type is still empty.
    void setContentType(const ContentType& type);
    // Caching time (microseconds) of the first accessor inwards whose time is not 0.
    const int64_t& cachingTime() const;
    // Sets the caching time of this and every inner accessor.
    void setCachingTime(int64_t micros);
    // Moves a positive last check time forward to `time` and propagates it inwards; returns it.
    svg::UTCClockValue setLastGetTime(svg::UTCClockValue time);
    // Whether the content is still fresh at `now` (system clock when `now` is not positive).
    bool isCacheValid(svg::UTCClockValue now) const;
    void setResourceTime(svg::UTCClockValue time);
    void setResourceEndTime(svg::UTCClockValue time);
    // Header lines "Name: value" separated by CR/LF, each handed to addCustomHeader.
    void addCustomHeaders(const std::string& lines);
    // A network child; throws QOVError 49 when the URI or the child is not http(s).
    ResAcNetPtr newHTTPChild(const URI& uri, const URI& initiatorURI, int32_t line);
    // Files the error in the factory's render log (read logger without factory). Never throws.
    void log(svg::RenderLogEntry::Type type, const std::exception& error);

    ResAcType type() const { return m_eType; }
    ResourceFactory* factory() const { return m_pFactory; }
    int64_t position() const { return m_iPos; }
    int64_t length() const { return m_iLength; }
    bool isLengthKnown() const { return m_bLengthKnown; }
    const URI& effectiveURI() const { return m_oURI; }
    // The server its connections go to (scheme, host, the port with the scheme's default filled
    // in): what the bounds kept per server count.
    URI::Origin server() const
    {
        const URI::Origin& o = m_oURI.getOrigin();
        return URI::Origin(o.getScheme(), o.getHostName(), o.getPort());
    }
    const URI& baseURI() const { return m_oBaseURI; }
    ResAc* outer() const { return m_pOuter; }
    const ResAcPtr& inner() const { return m_pInner; }
    // Links `inner` as the accessor this one wraps (and this as its outer accessor).
    void setInner(const ResAcPtr& inner);
    svg::UTCClockValue lastGetTime() const { return m_tLastGetTime; }
    void setLastGetTimeRaw(svg::UTCClockValue time) { m_tLastGetTime = time; }
    int64_t ownCachingTime() const { return m_iCachingTime; }
    svg::UTCClockValue modificationTime() const { return m_tModTime; }
    void setModificationTime(svg::UTCClockValue time) { m_tModTime = time; }
    bool logErrors() const { return m_bLogErrors; }
    void setLogErrors(bool on) { m_bLogErrors = on; }
    svg::UTCClockValue resourceTime() const { return m_tResourceTime; }
    svg::UTCClockValue periodStart() const { return m_tPeriodStart; }
    svg::UTCClockValue periodEnd() const { return m_tPeriodEnd; }
    void setPeriod(svg::UTCClockValue start, svg::UTCClockValue end)
    {
        m_tPeriodStart = start;
        m_tPeriodEnd = end;
    }
    bool isTopLevel() const { return m_bTopLevel; }
    void setTopLevel(bool on) { m_bTopLevel = on; }
    const URI& documentURI() const { return m_oDocumentURI; }
    void setDocumentURI(const URI& uri) { m_oDocumentURI = uri; }
    const URI& fileLocation() const { return m_oFileLocation; }
    void setFileLocation(const URI& uri) { m_oFileLocation = uri; }
    const std::string& eTag() const { return m_strETag; }
    void setETag(const std::string& tag) { m_strETag = tag; }
    bool hasError() const { return m_bError; }

    static const qovlog::LoggerPtr ms_pReadLogger;

protected:
    // Shared body of newChild and newChildNonRel.
    ResAcPtr openChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options,
                       bool relative);

    const ResAcType m_eType;
    int64_t m_iPos = 0;     // offset of the next byte read returns
    int64_t m_iLength = -1; // bytes; -1 while unknown
    bool m_bLengthKnown = false;
    URI m_oURI;                // effective URI: as requested, or the final one after redirects
    URI m_oBaseURI;            // relative references in the content resolve against it
    ResAc* m_pOuter = nullptr; // the accessor wrapping this one; not owned
    ResAcPtr m_pInner;         // the accessor this one wraps
    ResourceFactory* const m_pFactory;
    svg::UTCClockValue m_tLastGetTime; // last fetch or confirmation; 0: never
    int64_t m_iCachingTime = 0;        // microseconds of freshness after the last check
    svg::UTCClockValue m_tModTime;     // last modification reported by the source; 0: unknown
    bool m_bLogErrors = true;
    svg::UTCClockValue m_tResourceTime; // the moment the content is wanted for
    svg::UTCClockValue m_tPeriodStart;  // period of validity, set by the calendar accessor
    svg::UTCClockValue m_tPeriodEnd;
    bool m_bTopLevel = true;
    ContentType m_oContentType;
    URI m_oDocumentURI;
    URI m_oFileLocation;   // set by the media player; read by the file accessor
    std::string m_strETag; // validator of the current content
    bool m_bError = false; // the last get, read, seek or skip failed
};
