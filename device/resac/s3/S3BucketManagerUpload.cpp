// Uploads: one PUT up to 16 MiB, else a multipart upload of 16 MiB parts (initiate or resume from
// the part listing, the parts, complete, abort on failure). Every body is digested while it is
// sent and the answered ETags are compared with the digests.
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/ContentType.h"
#include "device/resac/DigestCalculator.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/internal/S3Answers.h"
#include "utils/QOVError.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLOutput.h"
#include "utils/XMLReader.h"
#include "utils/XMLWriter.h"

#include <algorithm>
#include <vector>

using namespace s3answers;

namespace {

// Rounds up, so a short tail gets a part of its own: with 16 MiB parts, 40 MiB gives 3, 32 MiB
// gives 2 and one byte more gives 3. A size of 0 would give 0 parts, but the entry points choose
// multipart only above kPartSize.
unsigned partCountOf(int64_t size)
{
    return static_cast<unsigned>((size + S3BucketManager::kPartSize - 1) / S3BucketManager::kPartSize);
}

// The index counts from 0, while S3 part numbers count from 1, so part number 3 is index 2 and
// starts at 32 MiB.
int64_t partOffset(unsigned index)
{
    return static_cast<int64_t>(index) * S3BucketManager::kPartSize;
}

// Full parts except for the tail: of 40 MiB, index 1 is 16 MiB long and index 2 is 40 - 32 = 8
// MiB. The index must be below partCountOf(size), since past the end the difference turns zero or
// negative.
int64_t partLength(unsigned index, int64_t size)
{
    return std::min(S3BucketManager::kPartSize, size - partOffset(index));
}

// Seeks the source to `offset` for sending a body again: false when it cannot seek there.
bool rewindSource(ResAc& source, int64_t offset)
{
    int64_t position;
    try {
        position = source.seek(offset, Resource::FROM_START);
    } catch (const QOVError& e) {
        // Just the "not supported" error becomes a plain false, which callers take as "this source
        // cannot go back". Other errors are real read failures and pass on with their own message.
        if (e.code() == QOVError::SYS_NOT_SUPPORTED)
            return false;
        throw;
    }
    // A seek that lands elsewhere counts as a failure too, because sending from a wrong place
    // would upload the wrong bytes.
    return position == offset;
}

// MD5 of `length` source bytes from `offset`; 16 zero bytes, which no ETag holds, when the source
// cannot be read there.
MD5Digest::Result sourceMD5(ResAc& source, int64_t offset, int64_t length)
{
    MD5Digest digest;
    try {
        // The source is left wherever the reading stops, so a caller that tracks its position must
        // treat it as moved afterwards.
        if (source.seek(offset, Resource::FROM_START) != offset)
            return MD5Digest::Result{};
        // The buffer is no larger than the part, and the part is digested in chunks, so a 16 MiB
        // part need not be held in memory at once.
        std::vector<char> buffer(static_cast<size_t>(std::min(length, S3BucketManager::kSourceReadChunk)));
        while (length > 0) {
            size_t got =
                source.read(buffer.data(), static_cast<size_t>(std::min<int64_t>(length, buffer.size())), true);
            // The source ended before the part did. A digest of the shorter content would describe
            // other bytes than the stored part, so the result that matches nothing is returned.
            if (got == 0)
                return MD5Digest::Result{};
            digest.update(buffer.data(), got);
            length -= static_cast<int64_t>(got);
        }
        return digest.final();
    } catch (const std::exception&) {
        // An error while reading is not reported from here: the caller sees a digest that does not
        // match, and the part is sent again instead of being reused.
        return MD5Digest::Result{};
    }
}

// The checks of an answered single-part or part ETag; an ETag that is no MD5 (see
// encryptedAnswer, multipartForm) passes unchecked.
void checkETag(const HttpRequest& answer, const MD5Digest::Result& digest, const char* missing, const char* differs)
{
    const std::string& etag = answer.responseHeader("ETag");
    // A missing ETag is an error even for an encrypted object, because this test comes before the
    // exemption below. For a part the tag is also needed later, in the request that completes the
    // upload.
    if (etag.empty())
        throw QOVError(QOVError::FILE_BAD_CONTENT, missing);
    if (encryptedAnswer(answer) || multipartForm(etag))
        return;
    if (!holdsDigest(etag, digest))
        throw QOVError(QOVError::FILE_BAD_CONTENT, differs);
}

// The status is looked at first, because the body of a failed answer is an S3 error document and
// its headers say nothing about the uploaded bytes.
void checkSinglepartAnswer(HttpRequest& answer, const std::string& body, int status, const MD5Digest::Result& digest)
{
    if (!isSuccess(status))
        S3BucketManager::parseError(&answer, body);
    checkETag(answer, digest, "Upload response without ETag", "Upload MD5 does not match etag");
}

// Looks at the ETag alone; both multipart paths examine the status before they call this.
void checkPartAnswer(const HttpRequest& answer, const MD5Digest::Result& digest)
{
    checkETag(answer, digest, "Partial upload response without ETag", "Partial upload MD5 does not match etag");
}

// The completed object's ETag against the multipart ETag of its parts; not comparable when the
// object is encrypted with KMS or a customer key.
void checkCompletedETag(const std::string& etag, const std::list<std::string>& parts, bool encrypted)
{
    if (!encrypted && etag != DigestCalculator::computeMultipartAMZETag(parts))
        throw QOVError(QOVError::FILE_BAD_CONTENT, "multipart MD5 does not match etag");
}

// Digits only, within 32 bits; otherwise 0.
uint32_t readPartNumber(const std::string& text)
{
    // Ten digits are enough for any 32-bit number, and at most 9999999999, which the 64-bit value
    // holds without overflow. 4294967296 passes this test but is turned into 0 at the end.
    if (text.empty() || text.size() > 10)
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // 0 can stand for "unreadable" because S3 numbers parts from 1; parseListPartsResult drops a
    // part with that number.
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// Text that is no decimal number gives 0, and a listed part of size 0 is dropped, so an unreadable
// size leads to the part being uploaded again.
int64_t readSize(const std::string& text)
{
    int64_t value = 0;
    return HttpRequest::readDecimal(text, value) ? value : 0;
}

} // namespace

// Everything one asynchronous multipart upload needs between callbacks. Each callback holds it by
// shared_ptr, so it lives until the last request has let go of it. The work goes from initiate or
// listing to the parts and then to complete, and partsDone decides which callback takes the last
// step.
struct S3BucketManager::MultiPartState {
    // One attempt at one part, kept while its request is under way. The next read starts at offset
    // + sent, and md5 covers the bytes from offset up to there.
    struct PartUploadState {
        int64_t offset = 0;
        int64_t sent = 0;
        int64_t length = 0;
        double weight = 0;
        MD5Digest md5;
        // Attempts left after a failure. It is carried over by hand when a part is started again,
        // because the entry itself is made anew.
        int retries = kPartRetries;
    };

    // partCount is computed from the parameter size_ and not from the member, since members are
    // initialised in declaration order and size comes after partCount. The progress pointer is not
    // owned and must stay valid until the handler has run.
    MultiPartState(CompletionCallback handler_, const URI& uri_, const ResAcPtr& source_, int64_t size_,
                   const std::string& contentType_, ProgressCallback* progress_, double weight_, const URI::Path& path_)
        : handler(std::move(handler_)), uri(uri_), partCount(partCountOf(size_)), source(source_), size(size_),
          contentType(contentType_), progress(progress_), weight(weight_), path(path_)
    {
        // One empty entry for each part; empty means "still to be uploaded".
        etags.resize(partCount);
    }

    // Prepares the entry and points the shared uri at the part, so the request must be set up from
    // uri before another part is started. try_emplace keeps an existing entry with its old
    // counters and digest, hence a retry erases the entry first.
    PartUploadState& startPartUpload(unsigned index)
    {
        PartUploadState& part = parts.try_emplace(index).first->second;
        part.offset = partOffset(index);
        part.length = partLength(index, size);
        // The part's share of the progress weight: for 40 MiB and a weight of 1, the three parts
        // get 0.4, 0.4 and 0.2.
        part.weight = static_cast<double>(part.length) * weight / static_cast<double>(size);
        uri.setQuery(URI::QueryMap{{"partNumber", std::to_string(index + 1)}, {"uploadId", uploadId}});
        return part;
    }

    // Every read seeks first: the parts in flight share the one source.
    size_t readCallback(PartUploadState& part, void* buffer, size_t count)
    {
        // The position comes from this part's own counter and not from where the source stands,
        // since another part's read may have moved it in between.
        int64_t at = part.offset + part.sent;
        if (source->seek(at, Resource::FROM_START) != at)
            throw QOVError(QOVError::FILE_ACCESS, "Cannot position the upload source");
        size_t got = source->read(buffer, count, true);
        if (got > 0)
            part.md5.update(buffer, got);
        // Moves on by the bytes really read, so after a short read the next call continues right
        // behind them.
        part.sent += static_cast<int64_t>(got);
        return got;
    }

    // Lets the HTTP layer send the body again from its beginning. Other offsets are refused,
    // because a running digest cannot be taken back to a point in the middle. The source is not
    // moved here, as readCallback seeks before it reads.
    bool seekCallback(PartUploadState& part, long offset)
    {
        if (offset != 0)
            return false;
        part.sent = 0;
        // The digest of the abandoned attempt is discarded. Counter and digest go back together,
        // otherwise the digest would cover the resent bytes twice and differ from the ETag.
        part.md5.final();
        return true;
    }

    // Moves the shared source, which does no harm to parts in flight because their reads seek
    // first.
    MD5Digest::Result computePartMD5(unsigned index)
    {
        return sourceMD5(*source, partOffset(index), partLength(index, size));
    }

    CompletionCallback handler;
    URI uri;
    // Indexed by part number - 1. An entry is filled once the part is stored and checked, either
    // by this run or found in the listing.
    std::vector<std::string> etags;
    // Parts under way, by index. The requests' callbacks keep pointers to the entries; that works
    // because a std::map does not move its elements when others are inserted or erased.
    std::map<unsigned, PartUploadState> parts;
    unsigned partCount;
    // Parts that need no more work, whether reused, uploaded or failed. A part waiting for its
    // retry is not counted. When this reaches partCount, the upload is completed or the handler is
    // told of the failure.
    unsigned partsDone = 0;
    // Set when a part has finally failed; putPartsAsync then starts no further parts. A later
    // failure replaces an earlier one.
    std::exception_ptr error;
    ResAcPtr source;
    int64_t size;
    std::string contentType;
    std::string uploadId;
    ProgressCallback* progress;
    double weight;
    // The path below the base path, which is the key into m_mapResumableUploads.
    URI::Path path;
    // Collects the parts over all pages of the listing and is emptied once they have been compared
    // with the source.
    std::list<PartInfo> listedParts;
    bool encrypted = false; // some part was answered under KMS or customer-key encryption
};

// --- XML ---

std::string S3BucketManager::makeCompleteMultipartUploadRequest(const std::list<std::string>& etags)
{
    // Part numbers come from the place in the list, so it must hold one ETag for each part in
    // ascending order. Leaving one out would shift the numbers of those behind it. A writer
    // failure gives an empty string.
    XMLWriter w;
    XMLStringOutput* out = nullptr;
    if (!w.initForString(&out) || !w.startDocument("1.0", "utf-8", XMLWriter::STANDALONE_OMIT))
        return std::string();
    w.startElementNS("", "CompleteMultipartUpload", XMLNamespaces::S3.str());
    unsigned number = 0;
    for (const std::string& etag : etags) {
        w.startElement("Part");
        w.writeFmtElement("PartNumber", "%u", ++number);
        w.writeElement("ETag", etag.empty() ? nullptr : etag.c_str());
        w.endElement();
    }
    // The document has to be ended before the text is fetched, and failure is tested after that so
    // that errors in the closing tags count as well.
    w.endDocument();
    return w.isFailed() ? std::string() : out->getString();
}

void S3BucketManager::parseInitiateMultipartUploadResult(HttpRequest* request, const std::string& body,
                                                         std::string& uploadId)
{
    // Cleared first, so that a value left from before cannot pass the test for a missing element
    // at the end.
    uploadId.clear();
    readResultDocument(
        request, body, "InitiateMultipartUploadResult",
        [&](XMLReader& r, const XMLName& name, int) {
            if (!isS3(name, "UploadId"))
                return -1;
            uploadId = elementText(r);
            return 0;
        },
        [](int) {});
    if (uploadId.empty())
        throw QOVError(QOVError::FILE_BAD_CONTENT, "InitiateMultipartUploadResult missing UploadId");
}

// S3 can answer a complete request with status 200 and still report an error in the body, so the
// status alone does not prove that the object exists. The ETag is therefore required here, and the
// callers compare it.
void S3BucketManager::parseCompleteMultipartUploadResult(HttpRequest* request, const std::string& body,
                                                         std::string& etag)
{
    etag.clear();
    readResultDocument(
        request, body, "CompleteMultipartUploadResult",
        [&](XMLReader& r, const XMLName& name, int) {
            if (!isS3(name, "ETag"))
                return -1;
            etag = elementText(r);
            return 0;
        },
        [](int) {});
    if (etag.empty())
        throw QOVError(QOVError::FILE_BAD_CONTENT, "CompleteMultipartUploadResult missing ETag");
}

// Reads one page. Parts are appended to what the list already holds, so a caller can pass the same
// list for page after page. A non-empty nextMarker afterwards means that another page follows.
void S3BucketManager::parseListPartsResult(HttpRequest* request, const std::string& body, std::list<PartInfo>& parts,
                                           std::string& nextMarker)
{
    nextMarker.clear();
    bool truncated = false;
    PartInfo part;
    readResultDocument(
        request, body, "ListPartsResult",
        [&](XMLReader& r, const XMLName& name, int level) {
            if (level == 1) {
                if (isS3(name, "IsTruncated"))
                    truncated = elementText(r) == "true";
                else if (isS3(name, "NextPartNumberMarker"))
                    nextMarker = elementText(r);
                else if (isS3(name, "Part")) {
                    // Starts from a blank record, so a part that lacks an element does not inherit
                    // the value of the one before it.
                    part = PartInfo();
                    return 1;
                } else
                    return -1;
                return 0;
            }
            if (level != 2)
                return -1;
            if (isS3(name, "PartNumber"))
                part.partNumber = readPartNumber(elementText(r));
            else if (isS3(name, "LastModified")) {
                int64_t seconds = 0;
                // Seconds are turned into microseconds: 2 s becomes 2000000. An unreadable time
                // leaves the field at its default and does not reject the part.
                if (ical::parseISO8601(elementText(r), seconds))
                    part.lastModified = seconds * 1000000;
            } else if (isS3(name, "Size"))
                part.size = readSize(elementText(r));
            else if (isS3(name, "ETag"))
                part.etag = elementText(r);
            else
                return -1;
            return 0;
        },
        [&](int level) {
            // Runs at the end of an element; at level 2 a whole Part has been read. One without a
            // usable number or size is left out, which costs no more than uploading that part
            // again.
            if (level == 2 && part.partNumber != 0 && part.size > 0)
                parts.push_back(part);
        });
    // The marker may be present on the last page too. It is dropped there, because the callers ask
    // for another page whenever it is not empty. A truncated page without a marker is an error,
    // since the rest of the listing could not be reached.
    if (!truncated)
        nextMarker.clear();
    else if (nextMarker.empty())
        throw QOVError(QOVError::FILE_BAD_CONTENT, "Missing next part number marker in truncated ListPartsResult");
}

// --- Entry points ---

URI S3BucketManager::preparePut(const URI::Path& path, const ResAcPtr& source, int64_t size, bool checksum,
                                std::string& contentType)
{
    // All checks come before the first request, so a refused upload leaves nothing behind on S3.
    // The returned uri still has no upload query; the multipart code adds that for each request.
    URI uri = getFullURI(path);
    if (uri.getPath().isDirectory())
        throw QOVError(QOVError::INPUT_NOT_VALID, "Can't put to an S3 folder");
    if (checksum)
        throw QOVError(QOVError::INPUT_NOT_VALID, "cannot set etag on S3");
    if (size > kLargestUpload)
        throw QOVError(QOVError::INPUT_NOT_VALID, "Cannot upload such a big file to S3");
    // S3 takes no body without its length.
    if (size < 0 || !source)
        throw QOVError(QOVError::INPUT_NOT_VALID, "Cannot upload a source of unknown size to S3");
    // The type suggested by the uri wins and the source is asked only when there is none. The
    // source may be used here because a null one was refused just above.
    ContentType type;
    type.updateFromUri(uri, std::string());
    if (type.empty())
        type = source->getContentType();
    contentType = type.fullText();
    return uri;
}

// A size of exactly kPartSize still goes out as one PUT; one byte more makes a multipart upload of
// two parts.
void S3BucketManager::doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool, bool checksum,
                                    ProgressCallback* progress, double weight)
{
    std::string contentType;
    URI uri = preparePut(path, source, size, checksum, contentType);
    if (size <= kPartSize)
        putSinglepart(uri, source, size, contentType, progress, weight);
    else
        putMultipart(uri, source, size, contentType, progress, weight);
}

// What preparePut refuses is thrown to the caller directly and does not reach the handler. The
// handler gets the failures that turn up once the request is under way.
void S3BucketManager::doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source,
                                         int64_t size, bool, bool checksum, ProgressCallback* progress, double weight)
{
    std::string contentType;
    URI uri = preparePut(path, source, size, checksum, contentType);
    if (size <= kPartSize)
        putSinglepartAsync(std::move(handler), uri, source, size, contentType, progress, weight);
    else
        putMultipartAsync(std::move(handler), uri, source, size, contentType, progress, weight);
}

// --- Single part ---

namespace {

// The two callbacks for one body. They share one source and one digest through shared pointers, so
// they remain usable after the function that made them has returned.
struct SinglepartBody {
    HttpRequest::Source read;
    HttpRequest::Rewind rewind;
};

// Reading starts wherever the source stands, with no seek before the first read, so the caller
// must hand it over at its beginning. In return, a source that cannot seek works as long as
// nothing has to be sent twice.
SinglepartBody singlepartBody(const ResAcPtr& source, const std::shared_ptr<MD5Digest>& md5)
{
    SinglepartBody body;
    body.read = [source, md5](void* buffer, size_t count) -> size_t {
        size_t got = source->read(buffer, count, true);
        if (got > 0)
            md5->update(buffer, got);
        return got;
    };
    body.rewind = [source, md5](long offset) -> bool {
        // Goes back only to the start, and the digest is dropped only after the source has really
        // moved. If the source cannot seek, the rewind is refused.
        if (offset != 0 || !rewindSource(*source, 0))
            return false;
        md5->final();
        return true;
    };
    return body;
}

} // namespace

void S3BucketManager::putSinglepart(const URI& uri, const ResAcPtr& source, int64_t size,
                                    const std::string& contentType, ProgressCallback* progress, double weight)
{
    auto md5 = std::make_shared<MD5Digest>();
    SinglepartBody body = singlepartBody(source, md5);
    AutoHttpRequest request(getRequest(), uri, "PUT", initiatorURI, initiatorLine);
    std::string response;
    int status = request->perform(response, body.read, body.rewind, contentType, size, progress, weight);
    // The digest is closed after perform has returned, so it covers the body as it was last sent,
    // after any rewind.
    checkSinglepartAnswer(*request, response, status, md5->final());
}

void S3BucketManager::putSinglepartAsync(CompletionCallback handler, const URI& uri, const ResAcPtr& source,
                                         int64_t size, const std::string& contentType, ProgressCallback* progress,
                                         double weight)
{
    auto md5 = std::make_shared<MD5Digest>();
    SinglepartBody body = singlepartBody(source, md5);
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> request = pool->newHttpRequest("PUT", uri, initiatorURI, initiatorLine);
    request->send(body.read, body.rewind, contentType, size, progress, weight);
    // md5 is captured beside the handler because the digest is complete only when the request has
    // finished, long after this function has returned.
    pool->push(std::move(request),
               [this, handler = std::move(handler), md5](std::unique_ptr<HttpRequestAsync>&& answer,
                                                         const std::string& response, std::exception_ptr error) {
                   if (!error) {
                       try {
                           checkSinglepartAnswer(*answer, response, answer->statusCode(), md5->final());
                       } catch (const std::exception&) {
                           error = std::current_exception();
                       }
                   }
                   // The request goes back to the pool before the handler runs. The handler is
                   // called once, with a null error on success.
                   getPool()->release(std::move(answer));
                   handler(error);
               });
}

// --- Blocking multipart ---

void S3BucketManager::putMultipart(URI uri, const ResAcPtr& source, int64_t size, const std::string& contentType,
                                   ProgressCallback* progress, double weight)
{
    // Works in three stages: get an upload ID, by a new upload or from m_mapResumableUploads; send
    // the parts whose etags entry is empty; complete. The uri is a copy since each request
    // rewrites its query.
    const unsigned partCount = partCountOf(size);
    URI::Path path = uri.getPath();
    path.removeRoot(baseURI.getPath());
    std::vector<std::string> etags(partCount);
    std::string uploadId;
    // Where the source stands; -1 once reading stored parts has moved it.
    int64_t position = 0;
    bool encrypted = false; // some part was answered under KMS or customer-key encryption

    auto resumable = m_mapResumableUploads.find(path);
    if (resumable == m_mapResumableUploads.end()) {
        uri.setQuery("uploads");
        AutoHttpRequest request(getRequest(), uri, "POST", initiatorURI, initiatorLine);
        if (!contentType.empty())
            request->setCustomHeader("Content-Type", contentType);
        std::string body;
        int status = request->perform(body, std::string(), contentType, nullptr, 1.0);
        if (!isSuccess(status))
            parseError(&*request, body);
        // This stage lies outside the try block below: without an upload ID there is nothing to
        // abort, so a failure simply leaves the function.
        parseInitiateMultipartUploadResult(&*request, body, uploadId);
    } else {
        uploadId = resumable->second;
        std::list<PartInfo> listed;
        std::string marker;
        uri.setQuery(URI::QueryMap{{"uploadId", uploadId}});
        for (;;) {
            AutoHttpRequest request(getRequest(), uri, "GET", initiatorURI, initiatorLine);
            std::string body;
            int status = request->perform(body, nullptr, 1.0);
            if (!isSuccess(status))
                parseError(&*request, body);
            parseListPartsResult(&*request, body, listed, marker);
            if (marker.empty())
                break;
            // Must come before the query is replaced, while uri still carries the marker of the
            // page just read.
            checkPartMarkerAdvances(uri, marker);
            uri.setQuery(URI::QueryMap{{"part-number-marker", marker}, {"uploadId", uploadId}});
        }
        unsigned accepted = 0;
        for (const PartInfo& part : listed) {
            // Takes over only an unbroken run from part 1 with the expected sizes: if 1, 2 and 4
            // are listed, 1 and 2 are kept and 4 is sent again. The asynchronous path differs here
            // and takes each fitting part.
            if (accepted == partCount || part.partNumber != accepted + 1 || part.size != partLength(accepted, size))
                break;
            etags[accepted++] = part.etag;
        }
        if (accepted > 0) {
            // A stored part is reused only when it holds what the source holds there now.
            try {
                // Tested apart from the digests, because sourceMD5 answers a failed seek with a
                // digest that merely does not match, which would look like changed content. When
                // this fails without moving the source, position stays 0 and the parts can still
                // be sent in one pass.
                if (!rewindSource(*source, 0))
                    throw QOVError(QOVError::SYS_NOT_SUPPORTED, "the source cannot seek");
                position = -1;
                for (unsigned i = 0; i < accepted; ++i)
                    if (!holdsDigest(etags[i], sourceMD5(*source, partOffset(i), partLength(i, size))))
                        etags[i].clear();
            } catch (const std::exception& e) {
                QOVLOG_INFO(gs_pManagerLogger, "Can't resume multipart upload of %s: %s",
                            uri.getPath().toString().c_str(), e.what());
                // Not fatal: the upload goes on under the same ID with all parts. S3 replaces a
                // stored part when the same number is uploaded again.
                etags.assign(partCount, std::string());
            }
        }
    }

    try {
        for (unsigned index = 0; index < partCount; ++index) {
            if (!etags[index].empty())
                continue;
            const int64_t offset = partOffset(index);
            const int64_t length = partLength(index, size);
            // Seeks only when the source stands elsewhere. Parts sent one after another follow on
            // from each other, so a source without seek support can be uploaded as long as no part
            // is skipped.
            if (position != offset && !rewindSource(*source, offset))
                throw QOVError(QOVError::FILE_ACCESS,
                               strfmt("Cannot position the upload source at %lld", static_cast<long long>(offset)));
            MD5Digest md5;
            // Capturing by reference is fine here because perform blocks, so the locals outlive
            // the calls.
            HttpRequest::Source read = [&](void* buffer, size_t count) -> size_t {
                size_t got = source->read(buffer, count, true);
                if (got > 0)
                    md5.update(buffer, got);
                return got;
            };
            HttpRequest::Rewind rewind = [&](long to) -> bool {
                // Returns to the start of this part, not of the source: for index 2 of 16 MiB
                // parts that is 32 MiB.
                if (to != 0 || !rewindSource(*source, offset))
                    return false;
                md5.final();
                return true;
            };
            uri.setQuery(URI::QueryMap{{"partNumber", std::to_string(index + 1)}, {"uploadId", uploadId}});
            AutoHttpRequest request(getRequest(), uri, "PUT", initiatorURI, initiatorLine);
            std::string body;
            // During the transfer the place is unknown, since the body may be read in pieces or
            // rewound. It is set again once the part has been accepted.
            position = -1;
            int status = request->perform(body, read, rewind, contentType, length, progress,
                                          weight * static_cast<double>(length) / static_cast<double>(size));
            if (!isSuccess(status))
                parseError(&*request, body);
            checkPartAnswer(*request, md5.final());
            // Stored only after the check has passed, and as answered, because the complete
            // request has to name the same ETag.
            etags[index] = request->responseHeader("ETag");
            encrypted = encrypted || encryptedAnswer(*request);
            position = offset + length;
        }

        // The vector's order becomes the part numbers 1 to partCount. The loop has filled or kept
        // every entry by now.
        std::list<std::string> parts(etags.begin(), etags.end());
        uri.setQuery(URI::QueryMap{{"uploadId", uploadId}});
        {
            AutoHttpRequest request(getRequest(), uri, "POST", initiatorURI, initiatorLine);
            std::string body;
            int status =
                request->perform(body, makeCompleteMultipartUploadRequest(parts), "application/xml", nullptr, 1.0);
            if (!isSuccess(status))
                parseError(&*request, body);
            std::string etag;
            parseCompleteMultipartUploadResult(&*request, body, etag);
            checkCompletedETag(etag, parts, encrypted || encryptedAnswer(*request));
        }
        // The upload ID is used up once the upload is completed. It is forgotten only after the
        // final ETag has been accepted, so that a failure before this still reaches the abort with
        // the entry in place.
        m_mapResumableUploads.erase(path);
    } catch (const std::exception&) {
        // Kept before the abort, which may fail itself. The caller gets the error that stopped the
        // upload, while a failed abort is only logged and leaves the map entry alone.
        std::exception_ptr failure = std::current_exception();
        try {
            abortUpload(uri, uploadId);
            m_mapResumableUploads.erase(path);
        } catch (const std::exception& e) {
            warnAbortFailed(e.what());
        }
        std::rethrow_exception(failure);
    }
}

// --- Asynchronous multipart ---

void S3BucketManager::putMultipartAsync(CompletionCallback handler, const URI& uri, const ResAcPtr& source,
                                        int64_t size, const std::string& contentType, ProgressCallback* progress,
                                        double weight)
{
    URI::Path path = uri.getPath();
    path.removeRoot(baseURI.getPath());
    // The handler moves into the state, so from here on it has to be called through
    // state->handler.
    auto state =
        std::make_shared<MultiPartState>(std::move(handler), uri, source, size, contentType, progress, weight, path);
    auto resumable = m_mapResumableUploads.find(path);
    if (resumable != m_mapResumableUploads.end()) {
        state->uploadId = resumable->second;
        resumeMultipartAsync(state);
    } else {
        newMultipartAsync(state);
    }
}

// Errors in the answer go to the handler without an abort, as no upload ID exists yet. An
// exception while the request is being set up goes to the caller instead, because nothing here
// catches it.
void S3BucketManager::newMultipartAsync(const std::shared_ptr<MultiPartState>& state)
{
    state->uri.setQuery("uploads");
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> request = pool->newHttpRequest("POST", state->uri, initiatorURI, initiatorLine);
    if (!state->contentType.empty())
        request->setCustomHeader("Content-Type", state->contentType);
    request->send(std::string(), state->contentType, nullptr, 1.0);
    pool->push(std::move(request), [this, state](std::unique_ptr<HttpRequestAsync>&& answer, const std::string& body,
                                                 std::exception_ptr error) {
        if (!error) {
            try {
                if (!isSuccess(answer->statusCode()))
                    error = getParseError(answer.get(), body);
                else
                    parseInitiateMultipartUploadResult(answer.get(), body, state->uploadId);
            } catch (const std::exception&) {
                error = std::current_exception();
            }
        }
        // Released before the parts are started, so this request is back in the pool when
        // putPartsAsync asks for new ones.
        getPool()->release(std::move(answer));
        if (error)
            state->handler(error);
        else
            putPartsAsync(state);
    });
}

void S3BucketManager::resumeMultipartAsync(const std::shared_ptr<MultiPartState>& state)
{
    state->uri.setQuery(URI::QueryMap{{"uploadId", state->uploadId}});
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> request = pool->newHttpRequest("GET", state->uri, initiatorURI, initiatorLine);
    request->open(nullptr, 1.0);
    pool->push(std::move(request),
               [this, state](std::unique_ptr<HttpRequestAsync>&& answer, const std::string& body,
                             std::exception_ptr error) { listPartsComplete(std::move(answer), body, error, state); });
}

// Handles one page and calls itself for the next with the same request. Stored parts are compared
// with the source after the last page; then the upload continues with the missing parts, or goes
// straight to complete.
void S3BucketManager::listPartsComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                                        std::exception_ptr error, const std::shared_ptr<MultiPartState>& state)
{
    if (!error) {
        try {
            if (!isSuccess(request->statusCode())) {
                error = getParseError(request.get(), body);
            } else {
                std::string marker;
                parseListPartsResult(request.get(), body, state->listedParts, marker);
                if (!marker.empty()) {
                    checkPartMarkerAdvances(state->uri, marker);
                    state->uri.setQuery(URI::QueryMap{{"part-number-marker", marker}, {"uploadId", state->uploadId}});
                    // The request is used again for the next page, so it has to be closed before
                    // it gets a new address and method.
                    request->close();
                    request->setURI(state->uri);
                    request->setMethod("GET");
                    request->open(nullptr, 1.0);
                    getPool()->push(std::move(request), [this, state](std::unique_ptr<HttpRequestAsync>&& answer,
                                                                      const std::string& page, std::exception_ptr e) {
                        listPartsComplete(std::move(answer), page, e, state);
                    });
                    return;
                }
                for (const PartInfo& part : state->listedParts) {
                    // Keeps the index inside etags. An earlier upload of a longer source may have
                    // left higher numbers: with 3 parts expected, number 4 is skipped.
                    if (part.partNumber < 1 || part.partNumber > state->partCount)
                        continue;
                    const unsigned index = part.partNumber - 1;
                    // A part listed twice is counted once.
                    if (!state->etags[index].empty() || part.size != partLength(index, state->size))
                        continue;
                    // Comes after the cheap size test because it reads the whole part from the
                    // source. A part that does not match keeps its empty entry and is uploaded
                    // anew.
                    if (!holdsDigest(part.etag, state->computePartMD5(index)))
                        continue;
                    state->etags[index] = part.etag;
                    ++state->partsDone;
                }
                state->listedParts.clear();
            }
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    if (error) {
        // The request may already have been moved away when the next page was being started, so it
        // is released only if it is still here.
        if (request)
            getPool()->release(std::move(request));
        state->handler(error);
        return;
    }
    // Everything was already stored, so no part request will finish and trigger the complete; it
    // has to be started here, with the request at hand.
    if (state->partsDone == state->partCount) {
        completeMultipartAsync(state, std::move(request));
        return;
    }
    getPool()->release(std::move(request));
    putPartsAsync(state);
}

void S3BucketManager::putPartsAsync(const std::shared_ptr<MultiPartState>& state)
{
    for (unsigned index = 0; index < state->partCount; ++index) {
        if (state->error) {
            state->partsDone += state->partCount - index;
            if (state->partsDone == state->partCount)
                state->handler(state->error);
            return;
        }
        if (!state->etags[index].empty())
            continue;
        try {
            MultiPartState::PartUploadState& part = state->startPartUpload(index);
            // The callbacks capture this pointer together with the state that owns the entry.
            // putPartComplete erases the entry when the request has finished.
            MultiPartState::PartUploadState* p = &part;
            std::unique_ptr<HttpRequestPool>& pool = getPool();
            std::unique_ptr<HttpRequestAsync> request =
                pool->newHttpRequest("PUT", state->uri, initiatorURI, initiatorLine);
            request->send([state, p](void* buffer, size_t count) { return state->readCallback(*p, buffer, count); },
                          [state, p](long offset) { return state->seekCallback(*p, offset); }, state->contentType,
                          part.length, state->progress, part.weight);
            pool->push(std::move(request), [this, state, index](std::unique_ptr<HttpRequestAsync>&& answer,
                                                                const std::string& body, std::exception_ptr error) {
                putPartComplete(std::move(answer), body, error, state, index);
            });
        } catch (const std::exception&) {
            // The part keeps no ETag: a complete without it is refused and aborted.
            state->parts.erase(index);
            if (++state->partsDone == state->partCount)
                state->handler(std::current_exception());
        }
    }
}

// Ends one attempt at a part: it is sent again, recorded as failed, or checked and recorded as
// stored. The callback that brings partsDone to partCount also takes the step that ends the part
// phase.
void S3BucketManager::putPartComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                                      std::exception_ptr error, const std::shared_ptr<MultiPartState>& state,
                                      unsigned index)
{
    MD5Digest::Result digest{};
    int retries = 0;
    auto it = state->parts.find(index);
    if (it != state->parts.end()) {
        // Digest and remaining retries are taken out before the entry is erased. The erase is what
        // makes startPartUpload begin with a zero counter and a fresh digest on a retry.
        digest = it->second.md5.final();
        retries = it->second.retries;
        state->parts.erase(it);
    }
    if (!error) {
        try {
            if (!isSuccess(request->statusCode()))
                error = getParseError(request.get(), body);
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    if (error && retries > 0) {
        bool retry = false;
        try {
            // An exception_ptr cannot be looked into, so it is thrown again to read its code. Just
            // the two codes below lead to a retry; other exceptions leave the flag false.
            std::rethrow_exception(error);
        } catch (const QOVError& e) {
            retry = e.code() == QOVError::FILE_RETRY || e.code() == QOVError::FILE_SERVER_ERROR;
        } catch (...) {
        }
        if (retry) {
            try {
                MultiPartState::PartUploadState& part = state->startPartUpload(index);
                // One less than before, so a part is sent at most kPartRetries + 1 times.
                part.retries = retries - 1;
                MultiPartState::PartUploadState* p = &part;
                request->close();
                request->setURI(state->uri);
                request->setMethod("PUT");
                request->send([state, p](void* buffer, size_t count) { return state->readCallback(*p, buffer, count); },
                              [state, p](long offset) { return state->seekCallback(*p, offset); }, state->contentType,
                              part.length, state->progress, part.weight);
                getPool()->push(std::move(request),
                                [this, state, index](std::unique_ptr<HttpRequestAsync>&& answer,
                                                     const std::string& page, std::exception_ptr e) {
                                    putPartComplete(std::move(answer), page, e, state, index);
                                });
                // partsDone is left alone, since the part is under way again and will be counted
                // when its last attempt ends.
                return;
            } catch (const std::exception&) {
                // The retry could not be started. The new entry is removed, and the code below
                // treats the part as failed with this newer error.
                state->parts.erase(index);
                error = std::current_exception();
            }
        }
    }
    if (error) {
        state->error = error;
    } else {
        try {
            // The digest is the one taken from the entry above, as the entry is gone by now. etags
            // is filled only if this check does not throw.
            checkPartAnswer(*request, digest);
            state->etags[index] = request->responseHeader("ETag");
            if (encryptedAnswer(*request))
                state->encrypted = true;
        } catch (const std::exception&) {
            state->error = std::current_exception();
        }
    }
    ++state->partsDone;
    // With 3 parts, the first two to finish just give back their requests. The third goes on to
    // complete the upload if no error is recorded; otherwise it reports the error.
    if (state->partsDone < state->partCount || state->error) {
        if (request)
            getPool()->release(std::move(request));
        if (state->partsDone == state->partCount)
            state->handler(state->error);
        return;
    }
    completeMultipartAsync(state, std::move(request));
}

// Takes over a finished request to send the final POST, or gets a new one when it is handed an
// empty pointer.
void S3BucketManager::completeMultipartAsync(const std::shared_ptr<MultiPartState>& state,
                                             std::unique_ptr<HttpRequestAsync>&& request)
{
    try {
        // The shared uri still carries the query of an earlier request, such as a part number, and
        // must name only the upload here.
        state->uri.setQuery(URI::QueryMap{{"uploadId", state->uploadId}});
        if (request) {
            request->close();
            request->setURI(state->uri);
            request->setMethod("POST");
        } else {
            request = getPool()->newHttpRequest("POST", state->uri, initiatorURI, initiatorLine);
        }
        // Shared with the callback, so that the final ETag is compared with the very list that was
        // sent.
        auto parts = std::make_shared<std::list<std::string>>(state->etags.begin(), state->etags.end());
        request->send(makeCompleteMultipartUploadRequest(*parts), "application/xml", nullptr, 1.0);
        getPool()->push(std::move(request), [this, state, parts](std::unique_ptr<HttpRequestAsync>&& answer,
                                                                 const std::string& body, std::exception_ptr error) {
            if (!error) {
                try {
                    if (!isSuccess(answer->statusCode())) {
                        error = getParseError(answer.get(), body);
                    } else {
                        std::string etag;
                        parseCompleteMultipartUploadResult(answer.get(), body, etag);
                        checkCompletedETag(etag, *parts, state->encrypted || encryptedAnswer(*answer));
                    }
                } catch (const std::exception&) {
                    error = std::current_exception();
                }
            }
            // Forgotten only on success; after an error the entry is left for abortMultipartAsync
            // to deal with.
            if (!error)
                m_mapResumableUploads.erase(state->path);
            getPool()->release(std::move(answer));
            if (error)
                abortMultipartAsync(state, error);
            else
                state->handler(nullptr);
        });
    } catch (const std::exception&) {
        // Still set only if the exception came before the pool took the request over.
        if (request)
            getPool()->release(std::move(request));
        state->handler(std::current_exception());
    }
}

// The handler receives the error that led here, whatever becomes of the abort. It is called after
// the abort has been answered, so the caller hears of the failure when the cleanup is over.
void S3BucketManager::abortMultipartAsync(const std::shared_ptr<MultiPartState>& state, std::exception_ptr error)
{
    try {
        abortUploadAsync(state->uri, state->uploadId, [this, state, error](std::exception_ptr abortError) {
            // A failed abort is only logged, and the map entry is removed only when the abort
            // succeeded, as in the blocking path.
            if (abortError)
                warnAbortFailed(errorText(abortError));
            else
                m_mapResumableUploads.erase(state->path);
            state->handler(error);
        });
    } catch (const std::exception& e) {
        // The abort could not even be started, so the handler is told from here.
        warnAbortFailed(e.what());
        state->handler(error);
    }
}
