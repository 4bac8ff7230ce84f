/*
 * Turns texts into authenticated AES-256-GCM tokens and back, with a 32-byte key read from a file
 * and then held in memory. cryptProtect and cryptUnprotect both get the key through deviceKey
 * under s_lock, copy it, and run the cipher on the copy with the lock released. Only the
 * protecting side may create the key file. Both directions must keep the same layout, prefix and
 * order of cipher steps, or stored values stop decrypting.
 */
#include "utils/CryptProtect.h"
#include "utils/internal/CryptoModule.h"

#include "utils/Base64.h"
#include "utils/StringUtils.h"
#include "utils/qovlog.h"

#include <string.h> // explicit_bzero
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

// Stored form: "qovc1:" followed by the standard base64 of nonce (12 bytes), ciphertext and GCM
// tag (16 bytes). The prefix is authenticated too, so a later format cannot be mistaken for this.

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));

namespace {

constexpr char kPrefix[] = "qovc1:";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

using Key = std::array<unsigned char, kKeyLen>;

std::mutex s_lock;  // guards s_strKeyFile and s_oKey
std::string s_strKeyFile = "/srv/telvora/crypt.key";
std::optional<Key> s_oKey;

void forget(std::optional<Key>& key)
{
    if (key)
        explicit_bzero(key->data(), key->size());
    key.reset();
}

// Reads a key file of exactly kKeyLen bytes. ENOENT leaves errno for the caller to test.
bool readKey(const std::string& path, Key& key)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The size must match exactly, so a truncated or longer file is refused rather than partly
    // used; S_ISREG keeps out pipes and devices.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyLen);
    size_t got = 0;
    while (ok && got < kKeyLen) {
        ssize_t n = ::read(fd, key.data() + got, kKeyLen - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        explicit_bzero(key.data(), key.size());
        QOVLOG_WARN(s_log, "device key file '%s' is not a %zu-byte regular file", path.c_str(), kKeyLen);
        // Set last, because close and the logging may change errno. deviceKey relies on it: EINVAL
        // is not ENOENT, so a malformed file does not lead to a new key.
        errno = EINVAL;
    }
    return ok;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a new key and puts it in place atomically: written completely to a private temporary file
// first, then linked to the final name, which fails when another process got there first (its key
// then wins and is read back). Returns false when no key could be made or read.
bool createKey(const std::string& path, Key& key)
{
    Key fresh;
    unsigned char suffix[8];
    if (qov::crypto().RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1 || qov::crypto().RAND_bytes(suffix, sizeof suffix) != 1) {
        QOVLOG_ERROR(s_log, "no random bytes for the device key");
        return false;
    }
    // The temporary file lies beside the final one because link works only within one file system;
    // the random suffix keeps concurrent creators apart.
    std::string tmp = path + ".tmp" + toBase16(suffix);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        QOVLOG_ERROR(s_log, "cannot create device key file '%s' (%s)", tmp.c_str(), stringerror(errno).c_str());
        return false;
    }
    bool ok = writeAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    int err = errno;
    ok = (::close(fd) == 0) && ok;
    // link is used rather than rename because rename would overwrite a key that another process
    // may already have encrypted with.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ok = false;
        if (err == EEXIST) {
            ::unlink(tmp.c_str());
            explicit_bzero(fresh.data(), fresh.size());
            return readKey(path, key);
        }
    }
    ::unlink(tmp.c_str());
    if (!ok) {
        explicit_bzero(fresh.data(), fresh.size());
        QOVLOG_ERROR(s_log, "cannot store device key file '%s' (%s)", path.c_str(), stringerror(err).c_str());
        return false;
    }
    key = fresh;
    explicit_bzero(fresh.data(), fresh.size());
    QOVLOG_INFO(s_log, "created device key file '%s'", path.c_str());
    return true;
}

// The device key, read or (when allowed and absent) made on first use. Call with s_lock held.
const Key* deviceKey(bool create)
{
    // The returned pointer leads into s_oKey and is good only while s_lock is held, since
    // setCryptKeyFile can wipe the key; callers therefore copy it before unlocking.
    if (s_oKey)
        return &*s_oKey;
    Key key;
    if (readKey(s_strKeyFile, key)) {
        s_oKey = key;
        explicit_bzero(key.data(), key.size());
        return &*s_oKey;
    }
    // Only a missing file may lead to creation. With other errors, such as denied access, a key
    // may exist, and values stored under it would not decrypt with another.
    if (errno != ENOENT) {
        if (errno != EINVAL)  // a malformed file was reported by readKey
            QOVLOG_WARN(s_log, "cannot read device key file '%s' (%s)", s_strKeyFile.c_str(),
                        stringerror(errno).c_str());
        return nullptr;
    }
    if (!create || !createKey(s_strKeyFile, key))
        return nullptr;
    s_oKey = key;
    explicit_bzero(key.data(), key.size());
    return &*s_oKey;
}

// Frees the context on every return path. Construction already calls into the crypto module, so
// create one only after the cryptoModule check.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = qov::crypto().EVP_CIPHER_CTX_new();
    ~CipherCtx() { qov::crypto().EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void setCryptKeyFile(const std::string& path)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (path != s_strKeyFile) {
        s_strKeyFile = path;
        forget(s_oKey);
    }
}

std::string cryptKeyFile()
{
    std::lock_guard<std::mutex> hold(s_lock);
    return s_strKeyFile;
}

// text and out must be different strings, because out is emptied before text is read.
bool cryptProtect(const std::string& text, std::string& out)
{
    out.clear();
    if (!qov::cryptoModule()) // missing or refused: logged once by the module loader
        return false;
    Key key;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        const Key* k = deviceKey(true);
        if (!k)
            return false;
        key = *k;
    }
    // GCM output is as long as its input: a 5-byte text needs 12 + 5 + 16 = 33 bytes, which become
    // 44 base64 characters, or 50 with the prefix.
    std::vector<unsigned char> blob(kNonceLen + text.size() + kTagLen);
    unsigned char* nonce = blob.data();
    unsigned char* cipher = nonce + kNonceLen;
    unsigned char* tag = cipher + text.size();
    CipherCtx c;
    int len = 0, fin = 0;
    // The chain stops at the first failure, and its order matters. Each call draws a fresh nonce,
    // since repeating one under the same key breaks GCM. The update with a null output
    // authenticates the prefix and must precede the text; the tag exists only after the final
    // step.
    bool ok = c.ctx && qov::crypto().RAND_bytes(nonce, static_cast<int>(kNonceLen)) == 1 &&
              qov::crypto().EVP_EncryptInit_ex(c.ctx, qov::crypto().EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              qov::crypto().EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kPrefix),
                                static_cast<int>(kPrefixLen)) == 1 &&
              qov::crypto().EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              qov::crypto().EVP_EncryptFinal_ex(c.ctx, cipher + len, &fin) == 1 &&
              qov::crypto().EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
    explicit_bzero(key.data(), key.size());
    if (!ok) {
        QOVLOG_ERROR(s_log, "encrypting a protected value failed");
        return false;
    }
    out = kPrefix;
    out += qov::base64Encode(blob.data(), blob.size());
    return true;
}

bool cryptUnprotect(const std::string& stored, std::string& out)
{
    out.clear();
    if (!qov::cryptoModule()) // missing or refused: logged once by the module loader
        return false;
    if (stored.compare(0, kPrefixLen, kPrefix) != 0)
        return false;
    // Exactly the text cryptProtect writes, so no other text decodes to the same bytes.
    std::string body = stored.substr(kPrefixLen);
    std::vector<unsigned char> blob = qov::base64Decode(body.data(), body.size());
    // The decoder drops foreign characters, so a body with an added line break would yield the
    // same bytes; encoding again and comparing rejects it. The smallest accepted blob, 28 bytes,
    // stands for an empty text.
    if (blob.size() < kNonceLen + kTagLen || qov::base64Encode(blob.data(), blob.size()) != body)
        return false;
    Key key;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        // No key is created here: a new one could not decrypt a value that already exists.
        const Key* k = deviceKey(false);
        if (!k)
            return false;
        key = *k;
    }
    const size_t textLen = blob.size() - kNonceLen - kTagLen;
    const unsigned char* nonce = blob.data();
    const unsigned char* cipher = nonce + kNonceLen;
    unsigned char* tag = blob.data() + kNonceLen + textLen;
    std::string plain(textLen, '\0');
    CipherCtx c;
    int len = 0, fin = 0;
    // The expected tag is set before the final call, which is the step that checks it. Until that
    // succeeds, plain holds unverified bytes.
    bool ok = c.ctx && qov::crypto().EVP_DecryptInit_ex(c.ctx, qov::crypto().EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              qov::crypto().EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kPrefix),
                                static_cast<int>(kPrefixLen)) == 1 &&
              qov::crypto().EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                                static_cast<int>(textLen)) == 1 &&
              qov::crypto().EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
              qov::crypto().EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    explicit_bzero(key.data(), key.size());
    if (!ok) {
        explicit_bzero(plain.data(), plain.size());
        return false;
    }
    // A protected empty text gives true with an empty output, so callers must tell failure by the
    // return value.
    out = std::move(plain);
    return true;
}

bool cryptGenRandomPSK(unsigned /*length*/, std::string& out)
{
    out.clear();
    return false;
}
