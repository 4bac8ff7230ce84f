// MD5Digest and DigestCalculator: one-pass MD5 and SHA-256 over a byte stream, and the two content
// ETags the remote stores record (the S3-style MD5 form, single or multipart, and the system's own
// SHA-256 form). Not copyable (they own libcrypto contexts); one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

struct evp_md_ctx_st;

class MD5Digest {
public:
    using Result = std::array<unsigned char, 16>;

    MD5Digest() = default;
    MD5Digest(const MD5Digest&) = delete;
    MD5Digest& operator=(const MD5Digest&) = delete;
    ~MD5Digest();

    // Starts a new digest when none is in progress. Throws QOVError 19 when libcrypto fails.
    void update(const void* data, size_t length);
    // The digest of the bytes since the last final (of no bytes when there were none); repeated
    // calls before the next update return the same result.
    const Result& final();

private:
    void begin();

    evp_md_ctx_st* context = nullptr;
    bool started = false;
    bool finished = false;
    Result result{};
};

// 32 lower-case hexadecimal digits, high nibble first.
std::string toBase16(const MD5Digest::Result& digest);

class DigestCalculator {
public:
    // The part size the writers and uploads cut at.
    static constexpr int64_t kDefaultPartSize = 16777216;

    // QOVError 49 "auto multipart requires part size" for automatic parts without a positive size.
    explicit DigestCalculator(bool autoMultipart = true, int64_t partSize = kDefaultPartSize);
    DigestCalculator(const DigestCalculator&) = delete;
    DigestCalculator& operator=(const DigestCalculator&) = delete;
    ~DigestCalculator();

    // QOVError 50 "do not call update after get" once an ETag was taken.
    void update(const void* data, size_t length);
    // Closes the current part by hand (manual parts only); QOVError 50 on misuse.
    void newPart();
    // Closes the current part without any check.
    void nextPart();
    // "\"<md5>\"" or "\"<md5 of part md5s>-<parts>\""; stable until reset.
    std::string getAMZETag();
    // "\"SHA256-<sha256>\""; stable until reset.
    std::string getQOVETag();
    // Back to the state after construction; contexts are kept for reuse.
    void reset();

    int32_t getPartCount() const { return partCount; }
    int64_t getTotalBytes() const { return totalBytes; }

    // The multipart S3 ETag from the quoted hexadecimal ETags of the parts; "" when one is malformed.
    static std::string computeMultipartAMZETag(const std::list<std::string>& partETags);

private:
    void closePart();
    void shaUpdate(const void* data, size_t length);

    int32_t partCount = 1;
    int64_t totalBytes = 0;
    bool autoMultipart;
    bool taken = false;
    int64_t partSize;
    MD5Digest partDigest;
    MD5Digest partsDigest;
    evp_md_ctx_st* shaContext = nullptr;
    bool shaStarted = false;
    bool shaFinished = false;
    std::array<unsigned char, 32> shaResult{};
};
