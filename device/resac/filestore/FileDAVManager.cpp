/*
 * Maps store paths to names in a local folder tree and carries out put, copy, move, delete and
 * folder creation there through APR. The operations that take a path first make a pool for
 * themselves, then turn the path into a local name with localName, which refuses names that lead
 * out of the base folder. Copy and delete then recurse through private helpers that work on plain
 * names. Properties lie in pairs of database files whose place getDbPath derives from the name, so
 * these operations must treat an entry and its pair together. A trailing slash marks a name as a
 * folder and decides which pair is meant.
 */
#include "device/resac/filestore/FileDAVManager.h"
#include "utils/internal/CryptoModule.h"

#include "device/resac/ResAc.h"
#include "device/resac/filestore/FileWriter.h"
#include "device/resac/filestore/internal/FileStoreSupport.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/DigestCalculator.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_strings.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPropFolder = ".QOVDAV";
// The search for temporary files stays out of this folder, while a copy takes it along like an
// ordinary one.
constexpr const char* kForeignPropFolder = ".DAV";
constexpr const char* kTmpPrefix = ".qovtmp.";
// Must stay the length of kTmpPrefix: removeTmpFiles compares this many characters, and a larger
// value would reach the terminating zero and match the bare prefix alone.
constexpr size_t kTmpPrefixLength = 8;

bool isDotOrDotDot(const char* n)
{
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

void ensureSlash(std::string& name)
{
    // An empty name becomes "/", the root folder, so callers must rule out empty names where that
    // matters.
    if (name.empty() || name.back() != '/')
        name += '/';
}

using filestore::addProgress;
using filestore::converted;
using filestore::kBlock;
using filestore::statOK;

void reportURI(ProgressCallback* progress, const std::string& name)
{
    if (progress)
        progress->updateURI(URI::fromFileName(name));
}

// ENOTDIR counts too: when a parent in the name is a plain file, the entry below it cannot exist.
bool missing(apr_status_t status)
{
    return APR_STATUS_IS_ENOENT(status) || APR_STATUS_IS_ENOTDIR(status);
}

// Keeps the slash so that a name can be appended directly: "/a/b" gives "/a/", "/a/b/" stays
// whole, and "b" gives an empty string.
std::string dirOf(const std::string& name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

void putLE64(unsigned char* out, int64_t v)
{
    // Shifting an unsigned value gives the same bytes on every host, also for negative input; 258
    // becomes 02 01 followed by six zero bytes.
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Copies or renames both files of a property database; a database that is not there is no error.
void databaseFiles(APRPool& pool, const std::string& from, const std::string& to, bool rename,
                   const std::string& context)
{
    for (const char* ext : {".dir", ".pag"}) {
        std::string f = from + ext, t = to + ext;
        apr_status_t s = rename ? apr_file_rename(f.c_str(), t.c_str(), pool)
                                : apr_file_copy(f.c_str(), t.c_str(), APR_FPROT_OS_DEFAULT, pool);
        // A missing target folder gives the same status as a missing source, so callers create the
        // folder first; otherwise the properties would be lost without an error.
        if (s != APR_SUCCESS && !missing(s))
            throw converted(s, context);
    }
}

// Shared by all managers of the process, which may run on different threads, hence atomic.
// Together with the process id it keeps the names of temporary files apart.
std::atomic<unsigned> g_putCounter{0};

} // namespace

// m_strBase has to be declared before pool in the class: members are initialized in declaration
// order, and the pool's label reads m_strBase.
FileDAVManager::FileDAVManager(ResourceFactory* f, const URI& base, const URI& given, const URI& initiator,
                               int32_t line)
    : ResourceManager(TypeFile, f, base, given, initiator, line), m_strBase(baseFolderOf(base)),
      pool(static_cast<apr_pool_t*>(nullptr), strfmt("ResourceManager: %s", m_strBase.c_str()).c_str())
{
}

std::string FileDAVManager::baseFolderOf(const URI& base)
{
    std::string name = base.getFileName();
    // Tested before the slash is added, since ensureSlash would turn an empty name into the root
    // folder.
    if (name.empty())
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("Not a local folder: %s", base.toUserString(false).c_str()));
    ensureSlash(name);
    return name;
}

FileDAVManager::~FileDAVManager() = default;

// Goes by the form of the name and does not look at the disk: "/s/a/" gives
// "/s/a/.QOVDAV/.state_for_dir", but "/s/a" gives "/s/.QOVDAV/a". Callers must therefore add the
// slash for a folder before asking.
std::string FileDAVManager::getDbPath(const std::string& name)
{
    if (!name.empty() && name.back() == '/')
        return name + kPropFolder + "/.state_for_dir";
    size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return name.substr(0, slash + 1) + kPropFolder + "/" + name.substr(slash + 1);
}

std::string FileDAVManager::computeFileETag(const apr_finfo_t& info)
{
    // Order and width of the four fields are part of the result; changing either changes the ETag
    // of unchanged files.
    unsigned char bytes[32];
    putLE64(bytes, info.ctime);
    putLE64(bytes + 8, info.mtime);
    putLE64(bytes + 16, info.size);
    putLE64(bytes + 24, static_cast<int64_t>(info.inode));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    // The length is checked as well because exactly 16 bytes are copied into the result below.
    if (qov::crypto().EVP_Digest(bytes, sizeof bytes, md, &mdLength, qov::crypto().EVP_md5(), nullptr) != 1 || mdLength != 16)
        return std::string();
    MD5Digest::Result r;
    std::copy(md, md + 16, r.begin());
    return toBase16(r);
}

// Replacing a file by renaming another over it changes the inode, so the reference differs even if
// the modification times agree. Inode 12 and time 3400 give "12@3400".
std::string FileDAVManager::fileReference(uint64_t inode, int64_t mtime)
{
    return strfmt("%lu@%ld", static_cast<unsigned long>(inode), static_cast<long>(mtime));
}

std::string FileDAVManager::localName(const URI::Path& path, bool linkItself)
{
    URI full = getFullURI(path);
    std::string name = full.getFileName();
    // The second comparison admits the base folder named without its slash. With base "/s/", both
    // "/s/x" and "/s" pass, while "/s2" fails both tests.
    bool under = name.compare(0, m_strBase.size(), m_strBase) == 0 ||
                 name.compare(0, std::string::npos, m_strBase, 0, m_strBase.size() - 1) == 0;
    if (name.empty() || !under)
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("Not a file name in the store: %s", full.toUserString(false).c_str()));
    struct stat st;
    std::string entry = name;
    // With a slash at the end lstat would follow the link, so the slashes come off for the test;
    // the returned name keeps them.
    while (entry.size() > 1 && entry.back() == '/')
        entry.pop_back();
    if (linkItself && lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        checkInside(dirOf(entry)); // only the link itself is touched
    else
        checkInside(name);
    return name;
}

// Resolves the name with realpath and compares the result with the real base folder. A name that
// does not exist yet is judged by its nearest existing parent: for "/s/a/new/x" with only "/s/a"
// present, two rounds fail and the third resolves "/s/a". Returning normally means accepted;
// refusal is an exception.
void FileDAVManager::checkInside(const std::string& name, int hops)
{
    // Resolved on the first call that finds the base folder and then kept for the life of the
    // manager.
    if (m_strBaseReal.empty()) {
        char* real = realpath(m_strBase.c_str(), nullptr);
        if (!real)
            return; // no base folder yet: every operation below it fails on its own
        m_strBaseReal = real;
        free(real);
    }
    auto refuse = [&] {
        throw QOVError(QOVError::FILE_BAD_PATH, strfmt("%s leads out of %s", name.c_str(), m_strBase.c_str()));
    };
    // Counts the dangling links followed so far: eight in a row are accepted, a ninth is refused,
    // which bounds the recursion.
    if (hops > 8)
        refuse();
    std::string candidate = name;
    while (candidate.size() > 1 && candidate.back() == '/')
        candidate.pop_back();
    for (;;) {
        char* real = realpath(candidate.c_str(), nullptr);
        if (real) {
            std::string r = real;
            free(real);
            const std::string& b = m_strBaseReal;
            // The character after the base must be a slash, or "/data/s2" would pass as being
            // inside "/data/s". The root is exempt because its own name already ends in one.
            if (r == b || (r.size() > b.size() && r.compare(0, b.size(), b) == 0 && (b == "/" || r[b.size()] == '/')))
                return;
            refuse();
        }
        // Saved at once, because the lstat below may overwrite errno.
        int err = errno;
        struct stat st;
        if (err == ENOENT && lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // A dangling link: whatever gets created through it must land inside too.
            char target[PATH_MAX];
            ssize_t n = readlink(candidate.c_str(), target, sizeof target - 1);
            if (n <= 0)
                refuse();
            // readlink writes no terminating zero, so the length it returns has to bound the
            // string.
            std::string t(target, static_cast<size_t>(n));
            // A relative link target counts from the folder that holds the link, not from the
            // working directory.
            if (t[0] != '/')
                t = dirOf(candidate) + t;
            checkInside(t, hops + 1);
            return;
        }
        // With other errors, such as denied access or a loop of links, it cannot be told where the
        // name leads, so it is refused.
        if (err != ENOENT && err != ENOTDIR)
            refuse();
        size_t slash = candidate.rfind('/');
        if (slash == std::string::npos || slash == 0)
            refuse();
        // Nothing exists under this name, so its parent is tried next. The name gets shorter in
        // each round, which ends the loop.
        candidate.resize(slash);
    }
}

// Entries that are not links pass without being resolved, as they lie in the folder being walked.
// A failed lstat passes too and leaves the error to the caller's own access.
bool FileDAVManager::entryInside(const std::string& name)
{
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return true;
    // The refusal becomes a plain false, so one link leading outside is left out of a walk instead
    // of ending it.
    try {
        checkInside(name);
        return true;
    } catch (const QOVError& e) {
        QOVLOG_WARN(gs_pManagerLogger, "%s: skipped", e.what());
        return false;
    }
}

ResourceManager::ServerCapabilities FileDAVManager::doGetServerCapabilities()
{
    return ServerCapabilities::fromByte(0x1f);
}

void FileDAVManager::doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite,
                                   bool checksum, ProgressCallback* progress, double weight)
{
    APRPool op(&pool, "PUT");
    std::string name = localName(path);
    std::string createContext = strfmt("Open for create %s Failed", name.c_str());
    apr_finfo_t info;
    // APR_FINFO_LINK looks at the link itself, so even a dangling link counts as an existing
    // target.
    if (!overwrite && statOK(apr_stat(&info, name.c_str(), APR_FINFO_LINK | APR_FINFO_TYPE, op), info, APR_FINFO_TYPE))
        throw converted(APR_EEXIST, createContext);

    // The content goes to a temporary file beside the target and replaces it only when complete,
    // so a failed put leaves an existing file as it was.
    // A link to a file inside the store keeps being a link: the content replaces its target.
    std::string target = name;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // For a dangling link realpath returns null and target stays the link's own name; an
        // overwriting put then replaces the link.
        char* real = realpath(name.c_str(), nullptr);
        if (real) {
            target = real;
            free(real);
        }
    }
    // Lying in the target's folder keeps the final rename or link within one file system. Process
    // 4711 with counter 3 gives ".qovtmp.put.4711.3", whose prefix lets removeTmpFiles find
    // leftovers.
    std::string temp = dirOf(target) + kTmpPrefix + strfmt("put.%d.%u", static_cast<int>(getpid()), ++g_putCounter);
    apr_file_t* file = nullptr;
    // Opened before the try block: if the name is already taken, the cleanup there must not delete
    // a file this call did not create.
    apr_status_t s = apr_file_open(&file, temp.c_str(), APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_EXCL,
                                   APR_FPROT_OS_DEFAULT, op);
    if (s != APR_SUCCESS)
        throw converted(s, createContext);
    DigestCalculator digest(true, DigestCalculator::kDefaultPartSize);
    // Progress per byte: weight 0.5 and size 1000 give 0.0005, so a read of 200 bytes adds 0.1. A
    // size of zero or less gives 0 and avoids the division.
    double factor = progress && size > 0 ? weight / static_cast<double>(size) : 0.0;
    try {
        char* buffer = static_cast<char*>(apr_palloc(op, kBlock));
        if (!buffer)
            throw std::bad_alloc();
        for (;;) {
            size_t n = source->read(buffer, kBlock, false);
            if (n == 0)
                break;
            s = apr_file_write_full(file, buffer, n, nullptr);
            if (s != APR_SUCCESS)
                throw converted(s, strfmt("Write to %s Failed", name.c_str()));
            addProgress(progress, static_cast<double>(n) * factor);
            if (checksum)
                digest.update(buffer, n);
        }
        // Closing can still report a write error, so its status is checked before the target is
        // touched. The handle is cleared first so that the catch block does not close it again.
        s = apr_file_close(file);
        file = nullptr;
        if (s != APR_SUCCESS)
            throw converted(s, strfmt("Write to %s Failed", name.c_str()));
        if (overwrite) {
            s = apr_file_rename(temp.c_str(), target.c_str(), op);
        } else {
            // A hard link refuses a target made meanwhile, where a rename would replace it.
            s = apr_file_link(temp.c_str(), target.c_str());
            // After linking, the content has two names; removing the temporary one leaves the
            // target in place.
            if (s == APR_SUCCESS)
                apr_file_remove(temp.c_str(), op);
        }
        if (s != APR_SUCCESS)
            throw converted(s, createContext);
    } catch (...) {
        if (file)
            apr_file_close(file);
        apr_file_remove(temp.c_str(), op);
        throw;
    }

    // Runs once the content is in place, so an exception from propPatch leaves the new file
    // standing.
    if (checksum) {
        MapNameProperty props;
        props[XMLName(AMZETag, XMLNamespaces::MORVANEL)] = DavProperties{digest.getAMZETag(), 200, false};
        props[XMLName(ETag, XMLNamespaces::MORVANEL)] = DavProperties{digest.getQOVETag(), 200, false};
        XMLName ref(ETagRef, XMLNamespaces::MORVANEL);
        // Taken after the replacement, because the reference must hold the inode and time of the
        // new file.
        if (statOK(apr_stat(&info, name.c_str(), APR_FINFO_INODE | APR_FINFO_MTIME, op), info,
                   APR_FINFO_INODE | APR_FINFO_MTIME))
            props[ref] = DavProperties{fileReference(info.inode, info.mtime), 200, false};
        else
            props[ref] = DavProperties{std::string(), 200, true};
        propPatch(path, props);
    }
}

void FileDAVManager::doCopyResource(const URI::Path& destination, const URI::Path& source, bool overwrite,
                                    Depth depth, ProgressCallback* progress, double weight)
{
    APRPool op(&pool, "COPY");
    copyResource(op, localName(destination), localName(source), overwrite, depth, progress, weight);
}

// Copies one entry, then its property database, and calls itself for the entries of a folder. An
// exception ends the whole copy and leaves what was already copied.
void FileDAVManager::copyResource(APRPool& op, std::string destination, std::string source, bool overwrite,
                                  Depth depth, ProgressCallback* progress, double weight)
{
    reportURI(progress, source);
    apr_finfo_t info;
    if (!overwrite &&
        statOK(apr_stat(&info, destination.c_str(), APR_FINFO_LINK | APR_FINFO_TYPE, op), info, APR_FINFO_TYPE))
        throw QOVError(QOVError::FILE_EXISTS, strfmt("Cannot copy %s to %s", source.c_str(), destination.c_str()));
    apr_status_t s = apr_stat(&info, source.c_str(), APR_FINFO_TYPE, op);
    if (!statOK(s, info, APR_FINFO_TYPE))
        throw converted(s, source);
    if (info.filetype == APR_DIR) {
        // Both slashes are needed twice: entry names are appended directly below, and getDbPath
        // then picks the folder's own database.
        ensureSlash(source);
        ensureSlash(destination);
        // An existing folder is accepted, so a copy onto one merges into it and entries unknown to
        // the source stay.
        s = apr_dir_make_recursive(destination.c_str(), APR_FPROT_OS_DEFAULT, op);
        if (s != APR_SUCCESS)
            throw converted(s, destination);
        if (depth != Depth0) {
            // Infinity is handed down unchanged. Any other depth becomes Depth0 for the entries,
            // so subfolders are created without their contents.
            Depth child = depth == DepthInfinity ? DepthInfinity : Depth0;
            // The property folder is left out because each copied entry brings its own database
            // along at the end of its call.
            auto keep = [](const char* n) { return !isDotOrDotDot(n) && strcmp(n, kPropFolder) != 0; };
            s = filestore::walkFolder(op, source, keep, progress, weight, source, [&](const char* n, double share) {
                std::string from = source + n;
                if (entryInside(from))
                    copyResource(op, destination + n, from, overwrite, child, progress, share);
            });
            if (s != APR_SUCCESS)
                throw converted(s, source);
        }
    } else {
        addProgress(progress, weight);
        s = apr_file_copy(source.c_str(), destination.c_str(), APR_FPROT_OS_DEFAULT, op);
        if (s != APR_SUCCESS)
            throw converted(s, strfmt("Cannot copy %s to %s", source.c_str(), destination.c_str()));
    }
    std::string fromDb = getDbPath(source), toDb = getDbPath(destination);
    if (!fromDb.empty() && !toDb.empty()) {
        std::string context = strfmt("Copy DB of %s to %s failed", source.c_str(), destination.c_str());
        s = apr_dir_make_recursive(dirOf(toDb).c_str(), APR_FPROT_OS_DEFAULT, op);
        if (s != APR_SUCCESS)
            throw converted(s, context);
        databaseFiles(op, fromDb, toDb, false, context);
    }
}

void FileDAVManager::doMoveResource(const URI::Path& destination, const URI::Path& source, bool overwrite)
{
    APRPool op(&pool, "MOVE");
    std::string from = localName(source), to = localName(destination);
    if (!from.empty() && from.back() == '/')
        ensureSlash(to);
    apr_finfo_t toInfo, fromInfo;
    constexpr apr_int32_t kWanted = APR_FINFO_TYPE | APR_FINFO_INODE;
    if (statOK(apr_stat(&toInfo, to.c_str(), APR_FINFO_LINK | kWanted, op), toInfo, kWanted)) {
        bool fromOK = statOK(apr_stat(&fromInfo, from.c_str(), APR_FINFO_LINK | kWanted, op), fromInfo, kWanted);
        // Equal inodes mean that both names reach the same entry, for instance when they differ
        // only in letter case on a file system that ignores it. Deleting the destination would
        // then delete the source.
        if (!fromOK || fromInfo.inode != toInfo.inode) {
            // An unreadable source is refused even with overwrite, so a move that cannot succeed
            // does not cost the destination.
            if (!overwrite || !fromOK)
                throw QOVError(QOVError::FILE_EXISTS, strfmt("Cannot move %s to %s", from.c_str(), to.c_str()));
            // Replacing takes the destination's properties with it.
            std::string old = to;
            if (toInfo.filetype == APR_DIR)
                ensureSlash(old);
            else if (!old.empty() && old.back() == '/')
                old.pop_back();
            // The entry may vanish between the stat and this call, so a missing one is accepted.
            deleteResource(op, old, true, nullptr, 0.0);
        }
    }
    std::string context = strfmt("Move of %s to %s failed", from.c_str(), to.c_str());
    apr_status_t s = apr_file_rename(from.c_str(), to.c_str(), op);
    if (s != APR_SUCCESS)
        throw converted(s, context);
    s = apr_stat(&toInfo, to.c_str(), kWanted, op);
    if (!statOK(s, toInfo, kWanted))
        throw converted(s, context);
    // A folder's databases lie inside it and went along with the rename. A file's pair lies in the
    // property folder of its parent and has to be moved on its own.
    if (toInfo.filetype != APR_DIR) {
        std::string fromDb = getDbPath(from), toDb = getDbPath(to);
        if (!fromDb.empty() && !toDb.empty()) {
            std::string metaContext = strfmt("Move metadata of %s to %s failed", from.c_str(), to.c_str());
            s = apr_dir_make_recursive(dirOf(toDb).c_str(), APR_FPROT_OS_DEFAULT, op);
            if (s != APR_SUCCESS)
                throw converted(s, metaContext);
            databaseFiles(op, fromDb, toDb, true, metaContext);
        }
    }
}

void FileDAVManager::doDeleteResource(const URI::Path& path, bool missingOk, ProgressCallback* progress,
                                      double weight)
{
    APRPool op(&pool, "DELETE");
    // Passing true lets a link that leads out of the store be deleted, since its own folder is
    // what gets checked.
    deleteResource(op, localName(path, true), missingOk, progress, weight);
}

void FileDAVManager::deleteResource(APRPool& op, std::string name, bool missingOk, ProgressCallback* progress,
                                    double weight)
{
    reportURI(progress, name);
    std::string context = strfmt("Delete of %s failed", name.c_str());
    apr_finfo_t info;
    apr_status_t s = apr_stat(&info, name.c_str(), APR_FINFO_LINK | APR_FINFO_TYPE, op);
    if (!statOK(s, info, APR_FINFO_TYPE)) {
        if (missingOk && missing(s))
            return;
        throw converted(s, context);
    }
    if (info.filetype != APR_DIR) {
        addProgress(progress, weight);
        if (!name.empty() && name.back() == '/')
            name.pop_back(); // a link or file named as a folder: the entry itself goes
        s = apr_file_remove(name.c_str(), op);
        if (s != APR_SUCCESS)
            throw converted(s, context);
    } else {
        ensureSlash(name);
        // Unlike in a copy, the property folder is walked too, because apr_dir_remove needs an
        // empty folder.
        s = filestore::walkFolder(op, name, [](const char* n) { return !isDotOrDotDot(n); }, progress, weight, name,
                                  [&](const char* n, double share) {
                                      // The names passed on carry no slash, so a link found here
                                      // is seen as a link and removed, not entered.
                                      deleteResource(op, name + n, false, progress, share);
                                  });
        if (s != APR_SUCCESS)
            throw converted(s, name);
        s = apr_dir_remove(name.c_str(), op);
        if (s != APR_SUCCESS)
            throw converted(s, context);
    }
    // For a folder the database path lay inside what was just removed, so both removals report a
    // missing file and pass. For a file they delete its pair in the parent's property folder.
    std::string db = getDbPath(name);
    if (!db.empty()) {
        for (const char* ext : {".dir", ".pag"}) {
            s = apr_file_remove((db + ext).c_str(), op);
            if (s != APR_SUCCESS && !missing(s))
                throw converted(s, strfmt("Delete metadata of %s failed", name.c_str()));
        }
    }
}

void FileDAVManager::doMakeCollection(const URI::Path& path, bool existingOk)
{
    APRPool op(&pool, "MKCOL");
    std::string name = localName(path);
    // Creates a single level, so a missing parent is an error here, unlike in
    // doMakeCollectionRecursive.
    apr_status_t s = apr_dir_make(name.c_str(), APR_FPROT_OS_DEFAULT, op);
    if (s != APR_SUCCESS && !(existingOk && APR_STATUS_IS_EEXIST(s)))
        throw converted(s, strfmt("Make dir of %s failed", name.c_str()));
}

void FileDAVManager::doMakeCollectionRecursive(const URI::Path& path)
{
    APRPool op(&pool, "MKCOL");
    std::string name = localName(path);
    apr_status_t s = apr_dir_make_recursive(name.c_str(), APR_FPROT_OS_DEFAULT, op);
    if (s != APR_SUCCESS)
        throw converted(s, strfmt("Recursive make dir of %s failed", name.c_str()));
}

void FileDAVManager::doAbortAllIncompleteUploads()
{
    APRPool op(&pool, "REMOVETMPFILES");
    removeTmpFiles(op, m_strBase);
}

// Works as far as it can: a folder that cannot be opened is passed over and a failed removal is
// ignored. The folder name must end in a slash, as entry names are appended directly.
void FileDAVManager::removeTmpFiles(APRPool& op, std::string folder)
{
    apr_dir_t* dir = nullptr;
    if (apr_dir_open(&dir, folder.c_str(), op) != APR_SUCCESS)
        return;
    apr_finfo_t entry;
    while (apr_dir_read(&entry, APR_FINFO_NAME | APR_FINFO_TYPE, dir) == APR_SUCCESS) {
        // Directory reading reports a link as a link, not as the folder it leads to, so the
        // recursion stays within the tree.
        if (entry.filetype == APR_DIR) {
            if (!isDotOrDotDot(entry.name) && strcmp(entry.name, kPropFolder) != 0 &&
                strcmp(entry.name, kForeignPropFolder) != 0)
                removeTmpFiles(op, folder + entry.name + "/");
        } else if (strncmp(entry.name, kTmpPrefix, kTmpPrefixLength) == 0) {
            // Goes by the prefix alone, whichever process or manager made the file, so a put still
            // running loses its temporary file too.
            apr_file_remove((folder + entry.name).c_str(), op);
        }
    }
    // Closed here because the pool lasts for the whole walk and would otherwise gather one open
    // handle per folder.
    apr_dir_close(dir);
}

std::unique_ptr<ResourceManager::Writer> FileDAVManager::doMakeWriter(const URI::Path& path, const std::string& tag,
                                                                      const std::string& sourceTag)
{
    // Gets the manager's own pool, not one made for this operation, because the writer outlives
    // the call.
    return std::make_unique<FileWriter>(this, path, tag, sourceTag, pool);
}
