// Property queries of the S3 store: HEAD for one object, ListObjectsV2 pages (with continuation
// tokens) for a folder or a subtree, and the reader of one listing page.
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/calendar/ICalTime.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/internal/S3Answers.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

#include <set>

namespace {

using s3answers::inNoNamespace;
using s3answers::isS3;
using s3answers::isSuccess;
using s3answers::keyPath;
using s3answers::kElementEnd;
using s3answers::kElementStart;

// Seconds beyond this, 9223372036 in either direction, would overflow 64 bits when httpDate turns
// them into nanoseconds.
constexpr int64_t kLargestSeconds = INT64_MAX / 1000000000LL;

using MapNameProperty = ResourceManager::MapNameProperty;

XMLName dav(const Quark& name)
{
    return XMLName(name, XMLNamespaces::WEBDAV);
}

// Assigns rather than inserts, so a found value replaces the 404 entry that addRequested made for
// the same name.
void set(MapNameProperty& props, const XMLName& name, std::string value)
{
    props[name] = ResourceManager::DavProperties{std::move(value), 200, false};
}

// Every requested name, not found until something sets it.
void addRequested(MapNameProperty& props, const LstXMLName& names)
{
    // emplace leaves an existing entry alone, so a property that is already set does not fall back
    // to 404.
    for (const XMLName& n : names)
        props.emplace(n, ResourceManager::DavProperties{std::string(), 404, false});
}

// Decimal digits only, at most 2^64 - 1; written again without leading zeros.
bool readSize(const std::string& text, std::string& out)
{
    if (text.empty())
        return false;
    // The wider type lets the limit be tested after each digit: v is at most 2^64 - 1 before a
    // step, so ten times that plus a digit still fits. "007" gives "7", while
    // "18446744073709551616" is refused. On failure out stays as it was.
    unsigned __int128 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT64_MAX)
            return false;
    }
    out = std::to_string(static_cast<uint64_t>(v));
    return true;
}

std::string httpDate(int64_t seconds)
{
    // The product must fit into 64 bits; the caller checks seconds against kLargestSeconds first.
    return svg::UTCClockValue(seconds * 1000000000LL).get_as_rfc822_date();
}

// The key of the base folder itself in a result: a path without segments, marked as a directory to
// tell it from an empty path, which means no key.
URI::Path folderKey()
{
    URI::Path p;
    p.setDirectory(true);
    return p;
}

// With a delimiter, S3 folds all keys below a subfolder into one CommonPrefixes entry, which gives
// the direct children for Depth1. For other depths it is left out and the keys of the whole
// subtree are listed. The prefix is the path without its leading slash: "/docs/" gives "docs/",
// and the root gives no prefix.
std::map<std::string, std::string> listingParameters(const URI& full, ResourceManager::Depth depth)
{
    std::map<std::string, std::string> parameters{{"list-type", "2"}};
    if (depth == ResourceManager::Depth1)
        parameters.emplace("delimiter", std::string(1, '/'));
    std::string prefix = full.getPath().toString();
    if (prefix.size() > 1)
        parameters.emplace("prefix", std::string(prefix.begin() + 1, prefix.end()));
    return parameters;
}

// Replaces the path by the root, so the parameters must have been derived from the full path
// before this call.
URI listingURI(URI full, const std::map<std::string, std::string>& parameters)
{
    full.setPath(URI::Path::Root);
    full.setQuery(parameters);
    return full;
}

// A server that hands back a token it gave before would keep the listing going for ever.
void checkTokenIsNew(std::set<std::string>& seen, const std::string& token)
{
    // insert reports false in second when the token was already in the set.
    if (!seen.insert(token).second)
        throw QOVError(QOVError::FILE_BAD_CONTENT, "Repeated continuation token in ListBucketResult");
}

} // namespace

// Carries one asynchronous listing from page to page: the target, the parameters that gain a token
// for each further page, and the result that the pages add to. The completions share its
// ownership.
struct S3BucketManager::ListBucketState {
    ListBucketState(URI&& uri, const LstXMLName& names_, PropSet props_, Depth depth, PropFindCallback handler_,
                    ProgressCallback* progress_)
        : names(names_), props(props_), handler(std::move(handler_)), progress(progress_)
    {
        // No key in a listing stands for the bucket itself, so its entry is made here. The
        // parameters are then taken from the path before listingURI replaces it.
        if (!uri.getPath().hasSegments())
            setBucketProps(names, props, result[folderKey()]);
        parameters = listingParameters(uri, depth);
        requestURI = listingURI(std::move(uri), parameters);
    }

    URI requestURI;
    LstXMLName names;
    PropSet props;
    std::map<std::string, std::string> parameters;
    MapSrcProperties result;
    PropFindCallback handler;
    ProgressCallback* progress;
    std::set<std::string> tokens; // given so far
};

// No names at all ask for everything. Names that S3 cannot answer add no bit, so a query for only
// such names gives 0, not PropAll, and they stay in the result as not found.
S3BucketManager::PropSet S3BucketManager::getPropSet(const LstXMLName& names)
{
    if (names.empty())
        return PropAll;
    uint32_t bits = 0;
    for (const XMLName& n : names) {
        if (n.ns == XMLNamespaces::MORVANEL && n.name == ResourceManager::ETag) {
            // The ETag is answered in the system's own namespace, so asking there finds it too.
            bits |= PropETag;
            continue;
        }
        if (n.ns != XMLNamespaces::WEBDAV)
            continue;
        if (n.name == ResourceManager::ResourceType)
            bits |= PropResourceType;
        else if (n.name == ResourceManager::GetLastModified)
            bits |= PropLastModified;
        else if (n.name == ResourceManager::ETag)
            bits |= PropETag;
        else if (n.name == ResourceManager::GetContentType)
            bits |= PropContentType;
        else if (n.name == ResourceManager::GetContentLength)
            bits |= PropContentLength;
    }
    return static_cast<PropSet>(bits);
}

// A bucket has no object to take a date, size or type from. Apart from the resource type, the
// requested names therefore keep their 404.
void S3BucketManager::setBucketProps(const LstXMLName& names, PropSet props, MapNameProperty& result)
{
    addRequested(result, names);
    if (props & PropResourceType)
        set(result, dav(ResourceManager::ResourceType), "<collection/>");
}

// Fills the properties from the headers of a HEAD answer. A header that is missing leaves its
// property as addRequested made it: 404 if it was asked for by name, absent otherwise.
void S3BucketManager::setResourceProps(HttpRequest* request, const LstXMLName& names, PropSet props,
                                       MapNameProperty& result)
{
    addRequested(result, names);
    if (props & PropResourceType)
        set(result, dav(ResourceManager::ResourceType),
            request->requestURI().getPath().isDirectory() ? "<collection/>" : "");
    if (props & PropLastModified) {
        svg::UTCClockValue modified = request->lastModified();
        if (modified.isSet())
            set(result, dav(ResourceManager::GetLastModified), modified.get_as_rfc822_date());
    }
    if (props & PropETag) {
        const std::string& etag = request->responseHeader("ETag");
        if (!etag.empty())
            set(result, XMLName(ResourceManager::ETag, XMLNamespaces::MORVANEL), etag);
    }
    if (props & PropContentLength) {
        // A negative length means that none is known, whereas 0 is the valid size of an empty
        // object.
        int64_t length = request->contentLength();
        if (length >= 0)
            set(result, dav(ResourceManager::GetContentLength), std::to_string(length));
    }
    if (props & PropContentType) {
        const std::string& type = request->responseHeader("Content-Type");
        if (!type.empty())
            set(result, dav(ResourceManager::GetContentType), type);
    }
}

// Reads the page in one pass. A Contents or CommonPrefixes element opens an entry, its children
// fill in path and properties, and finish adds it to the result. Entries go straight into result,
// so those read before an exception remain there.
void S3BucketManager::parseListBucketResult(HttpRequest* request, const std::string& body, MapSrcProperties& result,
                                            std::string& continuationToken, const LstXMLName& names, PropSet props)
{
    continuationToken.clear();
    XMLReader r;
    if (!r.initForString(body))
        s3answers::throwNotXML(request);

    // The entry being read. One object serves for all entries of the page, so it must be cleared
    // whenever a new one opens, also because finish moves its contents out.
    struct Entry {
        bool open = false;
        bool prefix = false;
        URI::Path path;
        MapNameProperty props;
    } entry;
    auto finish = [&] {
        entry.open = false;
        // The base folder has no segments either, but it is marked as a directory and is kept.
        if (!entry.path.hasSegments() && !entry.path.isDirectory())
            return; // no key, or one outside the base path
        if (props & PropResourceType)
            set(entry.props, dav(ResourceManager::ResourceType), entry.path.isDirectory() ? "<collection/>" : "");
        // emplace keeps the first entry of a path, so a repeated key or an entry already made for
        // the bucket itself is not replaced.
        result.emplace(std::move(entry.path), std::move(entry.props));
    };

    bool inDocument = false, truncated = false;
    std::string next;
    for (;;) {
        int type = r.readNode();
        if (type == 0)
            break;
        // Depths come from the reader, so elements of unexpected shape cannot shift them.
        if (type == kElementEnd) {
            // Depth 1 is the level of Contents and CommonPrefixes, so this end tag closes the
            // entry; the tags of its children end at depth 2.
            if (entry.open && r.nodeDepth() == 1)
                finish();
            continue;
        }
        if (type != kElementStart)
            continue;
        XMLName name;
        bool empty = false;
        r.readElementName(name, empty);
        if (empty)
            continue;
        const int depth = r.nodeDepth();
        // The root element decides what the body is. An Error document that came with a success
        // status is thrown as the request's HTTP error, and any other root is refused.
        if (!inDocument) {
            if (isS3(name, "ListBucketResult")) {
                inDocument = true;
                continue;
            }
            if (inNoNamespace(name, "Error"))
                parseError(request, r);
            throw QOVError(QOVError::FILE_BAD_CONTENT, "ListBucketResult is not toplevel element of ListBucketResult");
        }
        if (depth == 1) {
            // An entry that is still open when the next element of this level starts is stored
            // first, before its fields are reused.
            if (entry.open)
                finish();
            if (isS3(name, "IsTruncated")) {
                truncated = r.skipSignificantText() == "true";
            } else if (isS3(name, "NextContinuationToken")) {
                next = r.skipSignificantText();
            } else if (isS3(name, "Contents") || isS3(name, "CommonPrefixes")) {
                entry.open = true;
                entry.prefix = isS3(name, "CommonPrefixes");
                entry.path.clear();
                entry.props.clear();
                addRequested(entry.props, names);
            } else {
                r.skipElement();
            }
            continue;
        }
        if (depth != 2 || !entry.open) {
            r.skipElement();
            continue;
        }
        // A common prefix is a folder that S3 derived from longer keys. Only its name is read, so
        // a requested date or size stays not found.
        if (entry.prefix) {
            if (isS3(name, "Prefix"))
                entry.path = keyPath(r.skipSignificantText(), baseURI.getPath());
            else
                r.skipElement();
        } else if (isS3(name, "Key")) {
            entry.path = keyPath(r.skipSignificantText(), baseURI.getPath());
        } else if ((props & PropLastModified) && isS3(name, "LastModified")) {
            int64_t seconds = 0;
            // The range test has to come before httpDate, which multiplies the seconds without
            // checking.
            if (ical::parseISO8601(r.skipSignificantText(), seconds) && seconds >= -kLargestSeconds &&
                seconds <= kLargestSeconds)
                set(entry.props, dav(ResourceManager::GetLastModified), httpDate(seconds));
        } else if ((props & PropETag) && isS3(name, "ETag")) {
            std::string etag = r.skipSignificantText();
            if (!etag.empty())
                set(entry.props, dav(ResourceManager::GetETag), std::move(etag));
        } else if ((props & PropContentLength) && isS3(name, "Size")) {
            std::string size;
            if (readSize(r.skipSignificantText(), size))
                set(entry.props, dav(ResourceManager::GetContentLength), std::move(size));
        } else {
            r.skipElement();
        }
    }
    // A body cut short is no page: what it lists and whether more follows are both unknown.
    if (r.isFailed())
        s3answers::throwNotXML(request);
    // Only a truncated page yields a token; one sent with the last page is ignored. A truncated
    // page without a token throws, because the callers would take the empty string for the end and
    // return a partial listing as complete.
    if (!truncated)
        return;
    if (next.empty())
        throw QOVError(QOVError::FILE_BAD_CONTENT, "Missing continuation token in truncated ListBucketResult");
    continuationToken = std::move(next);
}

// Works in three ways: the bucket itself is answered without an object request, Depth0 asks for
// one object by HEAD, and the other depths read listing pages until no token comes back. At those
// depths the bucket's own entry is added before the listing.
void S3BucketManager::doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result, Depth depth,
                                 ProgressCallback* progress, double weight)
{
    URI full = getFullURI(path);
    PropSet props = getPropSet(names);
    if (!full.getPath().hasSegments()) {
        setBucketProps(names, props, result[folderKey()]);
        if (depth == Depth0)
            return;
    }
    if (depth == Depth0) {
        AutoHttpRequest r(getRequest(), full, "HEAD", initiatorURI, initiatorLine);
        std::string body;
        if (!isSuccess(r->perform(body, nullptr, 1.0)))
            parseError(&*r, body);
        // Results are keyed by paths relative to the base folder. If the path does not lie under
        // it, nothing is added.
        URI::Path key = full.getPath();
        if (key.removeRoot(baseURI.getPath()))
            setResourceProps(&*r, names, props, result[key]);
        return;
    }
    std::map<std::string, std::string> parameters = listingParameters(full, depth);
    URI uri = listingURI(std::move(full), parameters);
    std::set<std::string> tokens;
    // The first page carries the whole progress weight and later ones carry none, since the number
    // of pages is not known in advance.
    for (double pageWeight = weight;; pageWeight = 0.0) {
        AutoHttpRequest r(getRequest(), uri, "GET", initiatorURI, initiatorLine);
        std::string body;
        if (!isSuccess(r->perform(body, progress, pageWeight)))
            parseError(&*r, body);
        std::string token;
        parseListBucketResult(&*r, body, result, token, names, props);
        if (token.empty())
            return;
        checkTokenIsNew(tokens, token);
        // Only the token changes between pages; prefix and delimiter stay in the parameters and
        // are sent again each time.
        parameters["continuation-token"] = token;
        uri.setQuery(parameters);
    }
}

// Follows the blocking query, but the handler gets the outcome. Exceptions raised before the push,
// such as missing credentials in getPool, still go to the caller.
void S3BucketManager::doPropFindAsync(PropFindCallback handler, const URI::Path& path, const LstXMLName& names,
                                      Depth depth, ProgressCallback* progress, double weight)
{
    URI full = getFullURI(path);
    PropSet props = getPropSet(names);
    if (depth != Depth0) {
        std::unique_ptr<HttpRequestPool>& pool = getPool();
        auto state = std::make_shared<ListBucketState>(std::move(full), names, props, depth, handler, progress);
        std::unique_ptr<HttpRequestAsync> r =
            pool->newHttpRequest("GET", state->requestURI, initiatorURI, initiatorLine);
        r->open(progress, weight);
        pool->push(std::move(r), [this, state](std::unique_ptr<HttpRequestAsync>&& req, const std::string& body,
                                               std::exception_ptr error) {
            listBucketComplete(std::move(req), body, error, state);
        });
        return;
    }
    // Here, and for a path outside the base folder below, the answer needs no request: the handler
    // runs before this method returns.
    if (!full.getPath().hasSegments()) {
        MapSrcProperties result;
        setBucketProps(names, props, result[folderKey()]);
        handler(std::move(result), nullptr);
        return;
    }
    URI::Path key = full.getPath();
    if (!key.removeRoot(baseURI.getPath())) {
        handler(MapSrcProperties(), nullptr);
        return;
    }
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> r = pool->newHttpRequest("HEAD", full, initiatorURI, initiatorLine);
    r->open(nullptr, 1.0);
    // names, props and key are captured as copies, because the caller's arguments may be gone when
    // the answer arrives.
    pool->push(std::move(r), [this, handler, names, props, key](std::unique_ptr<HttpRequestAsync>&& req,
                                                                 const std::string& body, std::exception_ptr error) {
        MapSrcProperties result;
        if (!error && !isSuccess(req->statusCode()))
            error = getParseError(req.get(), body);
        if (!error) {
            try {
                setResourceProps(req.get(), names, props, result[key]);
            } catch (const std::exception&) {
                error = std::current_exception();
                // Drops the entry that was only partly filled, so the handler gets an empty result
                // along with the error.
                result.clear();
            }
        }
        getPool()->release(std::move(req));
        handler(std::move(result), error);
    });
}

// Handles each page of an asynchronous listing. While a token comes back it queues the same
// request for the next page and returns without calling the handler, which is called after the
// last page or the first error.
void S3BucketManager::listBucketComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                                         std::exception_ptr error, const std::shared_ptr<ListBucketState>& state)
{
    if (!error && !isSuccess(request->statusCode()))
        error = getParseError(request.get(), body);
    if (!error) {
        try {
            std::string token;
            parseListBucketResult(request.get(), body, state->result, token, state->names, state->props);
            if (!token.empty()) {
                // A repeated token throws here and is caught below, so it ends the listing through
                // the handler like any other failure.
                checkTokenIsNew(state->tokens, token);
                state->parameters["continuation-token"] = token;
                state->requestURI.setQuery(state->parameters);
                request->close();
                request->setURI(state->requestURI);
                request->setMethod("GET");
                // The first request already carried the full progress weight, so further pages add
                // none.
                request->open(state->progress, 0.0);
                getPool()->push(std::move(request),
                                [this, state](std::unique_ptr<HttpRequestAsync>&& req, const std::string& page,
                                              std::exception_ptr e) { listBucketComplete(std::move(req), page, e, state); });
                return;
            }
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    // The request can be null at this point, for instance when the push above took it and then
    // threw.
    if (request)
        getPool()->release(std::move(request));
    // The result is handed over even with an error and then holds the entries read up to that
    // point, so a handler must look at the error before it takes the listing as complete.
    state->handler(std::move(state->result), error);
}
