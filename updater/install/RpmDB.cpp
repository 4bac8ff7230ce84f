/*
 * Reads the rpm database through one read-only transaction handle and checks package files against
 * the public keys stored there. A successful open comes first; until then the other methods return
 * false, null or an empty key set. Installed headers are turned into packages with their
 * dependencies, for a resolver to compare with what is available. Stored keys are decoded once, on
 * first demand, and their IDs then decide whether the key named in a package signature is
 * accepted. The handle is shared, so methods that change its verification flags or walk its
 * iterators put back the flags and empty the transaction afterwards.
 */
#include "updater/install/RpmDB.h"

#include "updater/Logger.h"
#include "updater/downloader/FileHelpers.h"
#include "updater/pgp/PGPSigData.h"

#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmds.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmpgp.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

namespace updater {

namespace {

// Name under which rpm files imported public keys, as if each were an installed package.
const char* const kPubkeyName = "gpg-pubkey";

// An rpm dependency is stored as three parallel arrays, one per tag here; kind is only the word
// used in log lines.
struct DepTags {
    rpmTagVal name, flags, version;
    const char* kind;
};

} // namespace

RpmDB::~RpmDB()
{
    if (m_ts)
        rpmtsFree(m_ts);
}

// Works once per object: a second call after success fails and leaves the open handle alone. m_ts
// is set only at the end, so a failed attempt frees its own transaction and open can be tried
// again.
bool RpmDB::open(bool skipHeaderCheck)
{
    if (m_ts) {
        logMessage(ERROR, "attempted to reopen an opened RpmDB");
        return false;
    }
    rpmts ts = rpmtsCreate();
    if (!ts) {
        logMessage(ERROR, "failed opening rpm transaction");
        return false;
    }
    if (rpmtsOpenDB(ts, O_RDONLY) != 0) {
        logMessage(ERROR, "failed opening rpm DB");
        rpmtsFree(ts);
        return false;
    }
    if (skipHeaderCheck)
        rpmtsSetVSFlags(ts, RPMVSF_NOHDRCHK);
    m_ts = ts;
    logMessage(DEBUG, "opened rpm transaction (%schecking headers)", skipHeaderCheck ? "NOT " : "");
    return true;
}

// A name match is not enough: a header counts only if it carries key data, and the search stops at
// the first that does. A null iterator is how rpm reports no match, so it is logged at trace level
// and not as an error.
bool RpmDB::hasPublicKeys()
{
    if (!m_ts)
        return false;
    rpmdbMatchIterator it = rpmtsInitIterator(m_ts, RPMTAG_NAME, kPubkeyName, 0);
    if (!it) {
        logMessage(TRACE, "no public keys found in rpm db");
        return false;
    }
    bool found = false;
    Header h;
    while ((h = rpmdbNextIterator(it)) != nullptr) {
        if (headerIsEntry(h, RPMTAG_PUBKEYS)) {
            found = true;
            break;
        }
    }
    rpmdbFreeIterator(it);
    rpmtsEmpty(m_ts);
    return found;
}

// Decodes base64 key text into raw bytes. Returns false for null, for two characters or fewer, for
// text too long for the int length OpenSSL takes, and for malformed or empty results. After a
// false return, out may hold leftover bytes and should not be used.
bool decodeStoredKey(const char* text, std::vector<uint8_t>& out)
{
    size_t len = text ? strlen(text) : 0;
    if (len <= 2 || len > INT32_MAX)
        return false;
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx)
        return false;
    // Four characters decode to at most three bytes, so this leaves a little spare room: 100
    // characters give 100 - 25 + 4 = 79 bytes for at most 75 decoded. The resize below trims to
    // the real length.
    out.assign(len - len / 4 + 4, 0);
    EVP_DecodeInit(ctx);
    int n = 0, fin = 0;
    // DecodeUpdate returns 0 when it has seen the end of the data and 1 when more may follow, so
    // only a negative value is an error. DecodeFinal then rejects an incomplete last group.
    bool ok = EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text),
                               static_cast<int>(len)) >= 0 &&
              EVP_DecodeFinal(ctx, out.data() + n, &fin) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (!ok || n + fin <= 0)
        return false;
    out.resize(static_cast<size_t>(n + fin));
    return true;
}

// Returns a reference to the cached set, valid as long as this object. Before open it returns the
// empty set without marking it loaded, so a call after open still reads the database.
const RpmDB::TrustedKeys& RpmDB::trustedKeys()
{
    if (m_keys.loaded || !m_ts)
        return m_keys;
    // Set before reading, so the database is walked at most once, even if the walk finds nothing
    // or stops early.
    m_keys.loaded = true;
    rpmdbMatchIterator it = rpmtsInitIterator(m_ts, RPMTAG_NAME, kPubkeyName, 0);
    if (!it)
        logMessage(TRACE, "no public keys found in rpm db");
    // Tries the allocation once up front, so running out of memory ends the load with one error
    // instead of a decode warning for each key.
    EVP_ENCODE_CTX* probe = EVP_ENCODE_CTX_new();
    if (!probe) {
        logMessage(ERROR, "failed to allocate base64 decoding context");
        if (it)
            rpmdbFreeIterator(it);
        rpmtsEmpty(m_ts);
        return m_keys;
    }
    EVP_ENCODE_CTX_free(probe);
    Header h;
    while (it && (h = rpmdbNextIterator(it)) != nullptr) {
        if (!headerIsEntry(h, RPMTAG_PUBKEYS))
            continue;
        struct rpmtd_s td;
        if (!headerGet(h, RPMTAG_PUBKEYS, &td, HEADERGET_MINMEM)) {
            logMessage(WARNING, "failed reading public key entry");
            continue;
        }
        const char* s;
        // One header may hold several key strings; one that cannot be decoded is skipped and the
        // rest are still read.
        while ((s = rpmtdNextString(&td)) != nullptr) {
            std::vector<uint8_t> key;
            if (!decodeStoredKey(s, key)) {
                logMessage(WARNING, "failed base64 decode of public key data");
                continue;
            }
            // The key is kept even if no ID can be derived from it below, so count can be larger
            // than the number of IDs. Trust checks look at the IDs only.
            m_keys.keys.push_back(key);
            ++m_keys.count;
            pgpKeyID_t id;
            if (pgpPubkeyKeyID(key.data(), key.size(), id) == 0) {
                KeyID k;
                memcpy(k.data(), id, 8);
                m_keys.ids.insert(k);
                logMessage(DEBUG, "added key ID %s found in RPM DB to trusted set", keyIDText(k.data()).c_str());
            } else {
                logMessage(WARNING, "failed to get key ID from public key in data");
            }
        }
        rpmtdFreeData(&td);
    }
    if (it)
        rpmdbFreeIterator(it);
    rpmtsEmpty(m_ts);
    logMessage(DEBUG, "read %zu public keys from RPM DB", m_keys.count);
    return m_keys;
}

// The first call may load the keys from the database. With no open database every ID is refused.
bool RpmDB::isTrusted(const KeyID& id)
{
    return trustedKeys().ids.count(id) != 0;
}

// Succeeds only when the tag holds exactly one string. On failure out keeps its old value and an
// error is logged.
bool readStringTag(Header h, int32_t tag, std::string& out)
{
    struct rpmtd_s td;
    bool ok = false;
    // With MINMEM the data may point into the header itself, so the string is copied to out before
    // the tag data is freed.
    if (headerGet(h, tag, &td, HEADERGET_MINMEM)) {
        if (rpmtdCount(&td) == 1) {
            const char* s = rpmtdGetString(&td);
            if (s) {
                out = s;
                ok = true;
            }
        }
        rpmtdFreeData(&td);
    }
    if (!ok)
        logMessage(ERROR, "failed retrieving rpm tag %i as string", tag);
    return ok;
}

// Adds the dependencies of one kind to set. Having none of the three tags is normal, for instance
// a package that recommends nothing, and returns true with set unchanged; having only some of them
// is an error.
bool readDependencies(Header h, int32_t nameTag, DependencySet& set)
{
    DepTags tags;
    switch (nameTag) {
    case RPMTAG_REQUIRENAME:
        tags = {RPMTAG_REQUIRENAME, RPMTAG_REQUIREFLAGS, RPMTAG_REQUIREVERSION, "requires"};
        break;
    case RPMTAG_RECOMMENDNAME:
        tags = {RPMTAG_RECOMMENDNAME, RPMTAG_RECOMMENDFLAGS, RPMTAG_RECOMMENDVERSION, "recommends"};
        break;
    case RPMTAG_PROVIDENAME:
        tags = {RPMTAG_PROVIDENAME, RPMTAG_PROVIDEFLAGS, RPMTAG_PROVIDEVERSION, "provides"};
        break;
    default:
        logMessage(ERROR, "unrecognized dependency tag %u", static_cast<unsigned>(nameTag));
        return false;
    }
    struct rpmtd_s names, flags, versions;
    bool hn = headerGet(h, tags.name, &names, HEADERGET_MINMEM);
    bool hf = headerGet(h, tags.flags, &flags, HEADERGET_MINMEM);
    bool hv = headerGet(h, tags.version, &versions, HEADERGET_MINMEM);
    bool ok = true;
    if (hn || hf || hv) {
        ok = false;
        if (hn && hf && hv) {
            unsigned count = rpmtdCount(&names);
            logMessage(TRACE, "evaluating %u %s dependencies", count, tags.kind);
            // The raw pointers below are cast and indexed together, so types and lengths must
            // agree first. With 5 names and 4 versions, the loop would read past the end of the
            // versions.
            if (rpmtdType(&names) == RPM_STRING_ARRAY_TYPE && rpmtdType(&flags) == RPM_INT32_TYPE &&
                rpmtdType(&versions) == RPM_STRING_ARRAY_TYPE && rpmtdCount(&flags) == count &&
                rpmtdCount(&versions) == count) {
                ok = true;
                const char** n = static_cast<const char**>(names.data);
                const uint32_t* f = static_cast<const uint32_t*>(flags.data);
                const char** v = static_cast<const char**>(versions.data);
                for (unsigned i = 0; i < count; ++i) {
                    if (!n[i]) {
                        logMessage(WARNING, "missing flags or name entry %u in dependency data %p %p", i,
                                   static_cast<const void*>(n), static_cast<const void*>(f));
                        continue;
                    }
                    // Dependencies on features of rpm itself, and those marked as allowed to be
                    // missing, are left out of the set.
                    if (f[i] & (RPMSENSE_RPMLIB | RPMSENSE_MISSINGOK))
                        continue;
                    Dependency d;
                    d.name = n[i];
                    // A missing or empty version leaves the evr unparsed, as for a dependency on a
                    // bare name.
                    const char* ver = v[i] ? v[i] : "";
                    if (*ver)
                        d.evr.parse(ver);
                    // Keeps the low four bits, which hold the comparison: less is 2, greater 4,
                    // equal 8. A stored 0x10C becomes 0xC, meaning greater or equal.
                    d.flags = static_cast<int>(f[i] & 0xF);
                    if (logEnabled(TRACE))
                        logMessage(TRACE, "%u: %s %s 0x%x => %s", i, n[i], ver, f[i], d.toString().c_str());
                    set.insert(d);
                }
            }
        }
        if (!ok)
            logMessage(ERROR, "failed retrieving rpm dependencies");
    }
    if (hn)
        rpmtdFreeData(&names);
    if (hf)
        rpmtdFreeData(&flags);
    if (hv)
        rpmtdFreeData(&versions);
    return ok;
}

// All or nothing: one unreadable header discards the whole map and returns null, so a caller does
// not work from a partial list of installed packages.
std::unique_ptr<PackageMap> RpmDB::installedPackages()
{
    if (!m_ts)
        return nullptr;
    rpmdbMatchIterator it = rpmtsInitIterator(m_ts, RPMDBI_PACKAGES, nullptr, 0);
    if (!it) {
        logMessage(ERROR, "failed initializing rpm DB iterator");
        return nullptr;
    }
    auto map = std::make_unique<PackageMap>();
    bool ok = true;
    Header h;
    while (ok && (h = rpmdbNextIterator(it)) != nullptr) {
        Package p;
        p.type = PACKAGE_RPM;
        if (!readStringTag(h, RPMTAG_NAME, p.name) || !readStringTag(h, RPMTAG_VERSION, p.evr.version) ||
            !readStringTag(h, RPMTAG_RELEASE, p.evr.release)) {
            logMessage(ERROR, "failed while iterating on rpm DB");
            ok = false;
            break;
        }
        // Epoch is optional, so its absence leaves the default value. Once present it must be a
        // single 32-bit or 16-bit integer, or the whole read fails.
        if (headerIsEntry(h, RPMTAG_EPOCH)) {
            struct rpmtd_s td;
            bool good = false;
            if (headerGet(h, RPMTAG_EPOCH, &td, HEADERGET_EXT)) {
                if (rpmtdCount(&td) == 1 && rpmtdType(&td) == RPM_INT32_TYPE) {
                    p.evr.epoch = *rpmtdGetUint32(&td);
                    good = true;
                } else if (rpmtdCount(&td) == 1 && rpmtdType(&td) == RPM_INT16_TYPE) {
                    p.evr.epoch = *rpmtdGetUint16(&td);
                    good = true;
                }
                rpmtdFreeData(&td);
            }
            if (!good) {
                logMessage(ERROR, "failed retrieving rpm tag %i as int", RPMTAG_EPOCH);
                logMessage(ERROR, "failed while iterating on rpm DB");
                ok = false;
                break;
            }
        }
        logMessage(TRACE, "getting dependencies for package '%s'", p.name.c_str());
        if (!readDependencies(h, RPMTAG_REQUIRENAME, p.requirements)) {
            logMessage(ERROR, "failed getting requires for package '%s'", p.name.c_str());
            ok = false;
        } else if (!readDependencies(h, RPMTAG_RECOMMENDNAME, p.recommends)) {
            logMessage(ERROR, "failed getting recommends for package '%s'", p.name.c_str());
            ok = false;
        } else if (!readDependencies(h, RPMTAG_PROVIDENAME, p.provides)) {
            logMessage(ERROR, "failed getting provides for package '%s'", p.name.c_str());
            ok = false;
        }
        // A dependency failure above clears ok, which skips this insert and also ends the loop.
        if (ok)
            addPackage(*map, p);
    }
    rpmdbFreeIterator(it);
    rpmtsEmpty(m_ts);
    if (!ok)
        return nullptr;
    return map;
}

// Tells whether the header has a signature under tag that is version 4 and names a key in the
// database. A missing tag returns false without logging, because the caller may still find the
// other kind. It compares key IDs only; the package must already have been read with rpm's own
// verification.
bool RpmDB::checkSignatureHeader(Header h, int32_t tag, const char* name, const std::string& base, bool lessVerbose)
{
    if (!headerIsEntry(h, tag))
        return false;
    struct rpmtd_s td;
    if (!headerGet(h, tag, &td, HEADERGET_MINMEM)) {
        logMessage(ERROR, "failed to get %s header entry from package '%s'", name, base.c_str());
        return false;
    }
    logMessage(lessVerbose ? DEBUG : INFO, "checking signature of %s", base.c_str());
    bool result = false;
    PGPPacketSeq seq;
    PGPSigData sig{};
    // For binary tag data, count is the length in bytes.
    if (!td.data || !seq.append(static_cast<const uint8_t*>(td.data), td.count)) {
        logMessage(ERROR, "failed extracting %s header packets from package '%s'", name, base.c_str());
    } else if (!sig.parseFirst(seq)) {
        logMessage(ERROR, "failed parsing signature data from %s header from package '%s'", name, base.c_str());
    } else if (!sig.hasKeyID) {
        logMessage(ERROR, "could not find key ID from %s header from package '%s'", name, base.c_str());
    } else {
        std::string idText = keyIDText(sig.keyID);
        logMessage(TRACE, "found v%u signature with key ID %s", sig.version, idText.c_str());
        if (sig.version == 4) {
            KeyID id;
            memcpy(id.data(), sig.keyID, 8);
            result = isTrusted(id);
            if (!result)
                logMessage(DEBUG, "%s signing key ID %s for package '%s' is not trusted", name, idText.c_str(),
                           base.c_str());
        } else {
            logMessage(ERROR, "unsupported %s signature v%u in package '%s'", name, sig.version, base.c_str());
        }
    }
    rpmtdFreeData(&td);
    return result;
}

// Tries the RSA header signature, then the DSA one, and accepts the first whose key ID is known.
// An unreadable file or any rpm result other than OK ends the check at once, without trying the
// second kind.
bool RpmDB::checkPackageSignature(const std::string& path, bool lessVerbose)
{
    if (!m_ts)
        return false;
    std::string base = baseName(path);
    // Clears flags such as the header-check skip set by open, and keeps the old ones. Failures in
    // the loop use break, not return, so that they are restored at the end.
    rpmVSFlags saved = rpmtsSetVSFlags(m_ts, 0);
    struct Kind {
        const char* name;
        rpmTagVal tag;
        rpmVSFlags flags;
    };
    // Each pass turns off rpm's check of the other kind, so the result of reading the file
    // concerns the signature being examined.
    const Kind kinds[] = {{"RSA", RPMTAG_RSAHEADER, RPMVSF_NODSAHEADER}, {"DSA", RPMTAG_DSAHEADER, RPMVSF_NORSAHEADER}};
    Header h = nullptr;
    bool result = false;
    bool stop = false;
    for (const Kind& k : kinds) {
        // On the second pass the first header shows whether a DSA signature exists. A package with
        // only RSA skips the second read; one with only DSA is reopened and read again under the
        // other flags.
        if (h) {
            bool has = headerIsEntry(h, k.tag);
            headerFree(h);
            h = nullptr;
            if (!has)
                continue;
        }
        FD_t fd = Fopen(path.c_str(), "r");
        if (!fd || Ferror(fd)) {
            std::string why = fd ? Fstrerror(fd) : errnoText();
            logMessage(ERROR, "failed opening '%s' to check signature: %s", base.c_str(), why.c_str());
            if (fd)
                Fclose(fd);
            stop = true;
            break;
        }
        rpmtsSetVSFlags(m_ts, k.flags);
        rpmRC rc = rpmReadPackageFile(m_ts, fd, base.c_str(), &h);
        Fclose(fd);
        if (rc != RPMRC_OK) {
            logMessage(ERROR, "failed verifying package '%s'", base.c_str());
            stop = true;
            break;
        }
        if (!h) {
            logMessage(ERROR, "no header on package '%s'", base.c_str());
            stop = true;
            break;
        }
        if (checkSignatureHeader(h, k.tag, k.name, base, lessVerbose)) {
            result = true;
            stop = true;
            break;
        }
        rpmtsEmpty(m_ts);
    }
    if (h)
        headerFree(h);
    // stop is set on success and after errors already logged, so this message appears only when
    // both kinds were ruled out.
    if (!result && !stop)
        logMessage(ERROR, "no acceptable signature on package '%s'", base.c_str());
    rpmtsSetVSFlags(m_ts, saved);
    rpmtsEmpty(m_ts);
    return result;
}

} // namespace updater
