/*
 * Computes the digest of a file, raw or through zlib, and compares its hexadecimal text with an
 * expected value. verify() refuses an empty expected value, calls digest() and turns the resulting
 * bytes into text with hexText(). digest() settles the algorithm from the type keyword before it
 * opens the file, then feeds pieces from DigestInput to OpenSSL until the input ends. The one
 * state that outlives a call is the flag that limits the MD5 warning to once per process.
 */
#include "updater/Checksum.h"

#include "updater/Logger.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <zlib.h>

namespace updater {

namespace {

bool g_md5Warned = false;

// One reader over either stdio or zlib, so both paths share the digest loop.
class DigestInput {
public:
    DigestInput(const std::string& path, bool decompress) : m_bGz(decompress)
    {
        if (m_bGz)
            m_gz = gzopen(path.c_str(), "rb");
        else
            m_file = fopen(path.c_str(), "rbe");
    }
    ~DigestInput()
    {
        if (m_gz)
            gzclose(m_gz);
        if (m_file)
            fclose(m_file);
    }
    bool isOpen() const { return m_bGz ? m_gz != nullptr : m_file != nullptr; }
    // Bytes read, 0 at the end, -1 on error.
    long read(unsigned char* buf, size_t size)
    {
        if (m_bGz) {
            // zlib returns decompressed bytes here, and hands a file without a gzip header through
            // unchanged.
            int n = gzread(m_gz, buf, static_cast<unsigned>(size));
            return n < 0 ? -1 : n;
        }
        size_t n = fread(buf, 1, size, m_file);
        // fread gives 0 both at the end and on error; the stream's error flag tells the two apart.
        if (n == 0 && ferror(m_file))
            return -1;
        return static_cast<long>(n);
    }

private:
    bool m_bGz;
    gzFile m_gz = nullptr;
    FILE* m_file = nullptr;
};

} // namespace

bool Checksum::digest(const std::string& path, bool decompress, std::vector<uint8_t>& out) const
{
    const EVP_MD* md = nullptr;
    if (type == "sha") {
        md = EVP_sha1();
    } else if (type == "sha256") {
        md = EVP_sha256();
    } else if (type == "md5") {
        if (!g_md5Warned) {
            logMessage(WARNING, "encountered insecure MD5 checksums: discarding them");
            g_md5Warned = true;
        }
        return false;
    } else {
        logMessage(ERROR, "unsupported checksum type '%s'", type.c_str());
        return false;
    }
    // Owned by a smart pointer so that every early return below frees the context.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        logMessage(DEBUG, "failed initializing hash function '%s'", type.c_str());
        return false;
    }
    // Cleared so that a value left by an earlier call can't pass for the reason this open failed.
    errno = 0;
    DigestInput in(path, decompress);
    if (!in.isOpen()) {
        // gzopen leaves errno 0 when it ran out of memory rather than failing to open.
        std::string err = errno ? errnoText() : "out of memory";
        logMessage(ERROR, "failed opening '%s' for checksumming (%s)", path.c_str(), err.c_str());
        return false;
    }
    unsigned char buf[1024];
    for (;;) {
        long n = in.read(buf, sizeof buf);
        if (n < 0) {
            logMessage(ERROR, "failed while reading from '%s'", path.c_str());
            return false;
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) != 1) {
            logMessage(ERROR, "failed computing hash for '%s'", path.c_str());
            return false;
        }
    }
    // The final step writes straight into the vector, so it needs its full size first: 20 bytes
    // for "sha", 32 for "sha256".
    out.resize(EVP_MD_get_size(md));
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) {
        logMessage(ERROR, "failed computing hash for '%s'", path.c_str());
        return false;
    }
    out.resize(len);
    return true;
}

bool Checksum::verify(const std::string& path, bool decompress) const
{
    if (value.empty()) {
        logMessage(ERROR, "attempted to check an empty checksum");
        return false;
    }
    std::vector<uint8_t> d;
    if (!digest(path, decompress, d))
        return false;
    std::string hex = hexText(d.data(), d.size());
    // Plain text comparison: hexText() produces lowercase, so an expected value in uppercase would
    // not match.
    bool ok = hex == value;
    if (logEnabled(DEBUG))
        logMessage(DEBUG, "'%s' checksum of '%s' (%s) %s against %s", type.c_str(), path.c_str(), hex.c_str(),
                   ok ? "checks" : "FAILS", value.c_str());
    return ok;
}

std::string hexText(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High four bits first: 0xa7 gives index 10, then 7, hence "a7".
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

} // namespace updater
