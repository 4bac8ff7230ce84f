/*
 * Runs the incoming bytes through two digests at once: a SHA-256 over the whole stream and an MD5
 * over the current part. Closing a part feeds its 16-byte MD5 into a second MD5, from which the
 * multipart ETag is made. Taking either ETag finishes digests and sets `taken`, after which update
 * and newPart throw until reset. The libcrypto contexts are created at first use, reused for later
 * digests and freed by the destructors.
 */
#include "device/resac/DigestCalculator.h"
#include "utils/internal/CryptoModule.h"

#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace {

// The EVP calls used here return 1 on success; any other result is thrown as SYS_NO_MEMORY with
// the function's name.
void check(int ok, const char* function)
{
    if (ok != 1)
        throw QOVError(QOVError::SYS_NO_MEMORY, function);
}

// Takes the pointer by reference so that a new context stays with the caller, who frees it. A
// context that exists is initialised again, which discards any digest in progress in it.
void initDigest(EVP_MD_CTX*& context, const EVP_MD* type)
{
    if (!context) {
        context = qov::crypto().EVP_MD_CTX_new();
        if (!context)
            throw QOVError(QOVError::SYS_NO_MEMORY, "EVP_MD_CTX_new");
    }
    check(qov::crypto().EVP_DigestInit_ex(context, type, nullptr), "EVP_DigestInit_ex");
}

} // namespace

MD5Digest::~MD5Digest()
{
    qov::crypto().EVP_MD_CTX_free(context);
}

void MD5Digest::begin()
{
    initDigest(context, qov::crypto().EVP_md5());
    started = true;
    finished = false;
}

void MD5Digest::update(const void* data, size_t length)
{
    if (!started)
        begin();
    check(qov::crypto().EVP_DigestUpdate(context, data, length), "EVP_DigestUpdate");
}

// A finished context must not be finalised again without a new init, so the result is kept and
// returned until an update begins the next digest. The reference points into this object, and a
// later final overwrites what it shows.
const MD5Digest::Result& MD5Digest::final()
{
    if (finished)
        return result;
    if (!started)
        begin();
    unsigned int n = 0;
    check(qov::crypto().EVP_DigestFinal_ex(context, result.data(), &n), "EVP_DigestFinal_ex");
    started = false;
    finished = true;
    return result;
}

std::string toBase16(const MD5Digest::Result& digest)
{
    return toBase16(digest.data(), digest.size());
}

DigestCalculator::DigestCalculator(bool autoMultipart_, int64_t partSize_)
    : autoMultipart(autoMultipart_), partSize(partSize_)
{
    if (autoMultipart && partSize <= 0)
        throw QOVError(QOVError::INPUT_NOT_VALID, "auto multipart requires part size");
}

DigestCalculator::~DigestCalculator()
{
    qov::crypto().EVP_MD_CTX_free(shaContext);
}

void DigestCalculator::shaUpdate(const void* data, size_t length)
{
    if (!shaStarted) {
        initDigest(shaContext, qov::crypto().EVP_sha256());
        shaStarted = true;
        shaFinished = false;
    }
    check(qov::crypto().EVP_DigestUpdate(shaContext, data, length), "EVP_DigestUpdate");
}

// Feeds the raw digest bytes, not their hexadecimal text, to the digest of parts. final leaves
// partDigest ready for the next update to begin the new part. partCount starts at 1 and so
// includes the part still open.
void DigestCalculator::closePart()
{
    const MD5Digest::Result& part = partDigest.final();
    partsDigest.update(part.data(), part.size());
    ++partCount;
}

void DigestCalculator::update(const void* data, size_t length)
{
    if (taken)
        throw QOVError(QOVError::INPUT_BAD_STATE, "do not call update after get");
    shaUpdate(data, length);
    if (!autoMultipart) {
        partDigest.update(data, length);
    } else {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        size_t done = 0;
        while (done < length) {
            // A full part is closed only when a further byte arrives, so a stream that ends on a
            // boundary gets no empty last part. With partSize 10, 25 bytes go in as 10, 10 and 5,
            // with closes at 10 and 20, giving 3 parts; exactly 20 bytes close once and give 2.
            int64_t pos = totalBytes + static_cast<int64_t>(done);
            int64_t inPart = pos % partSize;
            if (pos > 0 && inPart == 0)
                closePart();
            size_t chunk = static_cast<size_t>(std::min<int64_t>(partSize - inPart, static_cast<int64_t>(length - done)));
            partDigest.update(p + done, chunk);
            done += chunk;
        }
    }
    // Advanced only after the loop, because each position in it is the old total plus `done`.
    totalBytes += static_cast<int64_t>(length);
}

void DigestCalculator::newPart()
{
    if (autoMultipart)
        throw QOVError(QOVError::INPUT_BAD_STATE, "do not call newPart if auto multipart is on");
    if (totalBytes == 0)
        throw QOVError(QOVError::INPUT_BAD_STATE, "do not call newPart for the first part");
    if (taken)
        throw QOVError(QOVError::INPUT_BAD_STATE, "do not call newPart after get");
    closePart();
}

void DigestCalculator::nextPart()
{
    closePart();
}

std::string DigestCalculator::getAMZETag()
{
    if (partCount < 2) {
        taken = true;
        return "\"" + toBase16(partDigest.final()) + "\"";
    }
    // The last part is still open and has to be added to the digest of parts exactly once. Both
    // ETag getters do this only while `taken` is false, so they can be called in either order, and
    // repeatedly.
    if (!taken)
        partsDigest.update(partDigest.final().data(), MD5Digest::Result().size());
    taken = true;
    return "\"" + toBase16(partsDigest.final()) + "-" + std::to_string(partCount) + "\"";
}

std::string DigestCalculator::getQOVETag()
{
    if (partCount > 1 && !taken)
        partsDigest.update(partDigest.final().data(), MD5Digest::Result().size());
    taken = true;
    if (!shaFinished) {
        // When no byte was ever given, the digest is started here, so the result is the SHA-256 of
        // empty input.
        if (!shaStarted) {
            initDigest(shaContext, qov::crypto().EVP_sha256());
            shaStarted = true;
        }
        unsigned int n = 0;
        check(qov::crypto().EVP_DigestFinal_ex(shaContext, shaResult.data(), &n), "EVP_DigestFinal_ex");
        shaStarted = false;
        shaFinished = true;
    }
    return "\"SHA256-" + toBase16(shaResult.data(), shaResult.size()) + "\"";
}

void DigestCalculator::reset()
{
    partCount = 1;
    totalBytes = 0;
    taken = false;
    // Finishing drops whatever was in progress; the held results are forgotten by the next update.
    partDigest.final();
    partsDigest.final();
    // The empty updates begin new digests and so clear the finished mark. Without them, an ETag
    // taken after reset with no new data would return the previous MD5.
    partDigest.update(nullptr, 0);
    partsDigest.update(nullptr, 0);
    shaStarted = false;
    shaFinished = false;
}

std::string DigestCalculator::computeMultipartAMZETag(const std::list<std::string>& partETags)
{
    // Each tag is decoded from hexadecimal first, because the digest runs over the parts' raw MD5
    // bytes, as in closePart. The count is always appended, so a single part ends in "-1", where
    // getAMZETag gives the plain form.
    MD5Digest md5;
    for (const std::string& tag : partETags) {
        if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"')
            return std::string();
        std::vector<unsigned char> bytes = fromBase16(tag.substr(1, tag.size() - 2));
        md5.update(bytes.data(), bytes.size());
    }
    return "\"" + toBase16(md5.final()) + "-" + std::to_string(partETags.size()) + "\"";
}
