// The property side of the local folder store: live properties from the file system, dead ones
// in one SDBM database per entry, property find and patch, checksums.
#include "device/resac/filestore/FileDAVManager.h"

#include "device/resac/DigestCalculator.h"
#include "device/resac/MimeConvert.h"
#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

#include <apr_date.h>
#include <apr_dbm.h>
#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_time.h>

#include <cstring>
#include <map>

namespace {

constexpr const char* kMetadataKey = "METADATA";
constexpr apr_size_t kMetadataKeyLength = 8;
constexpr apr_size_t kBlock = 1048576;
constexpr apr_int32_t kLiveWanted = APR_FINFO_TYPE | APR_FINFO_INODE | APR_FINFO_SIZE | APR_FINFO_CTIME | APR_FINFO_MTIME;

bool statOK(apr_status_t status, const apr_finfo_t& info, apr_int32_t needed)
{
    return status == APR_SUCCESS || (status == APR_INCOMPLETE && (info.valid & needed) == needed);
}

QOVError converted(apr_status_t status, const std::string& context)
{
    return QOVError::convertAPRError(status, context.c_str());
}

bool hidden(const char* n)
{
    return (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) || strcmp(n, ".QOVDAV") == 0 ||
           strcmp(n, ".DAV") == 0 || strncmp(n, ".qovtmp.", 8) == 0;
}

bool hasNamespace(const XMLName& n)
{
    return n.ns.c_str() && *n.ns.c_str();
}

// The record key of a property; empty when its namespace is not in the list.
std::string recordKey(const XMLName& n, const std::vector<std::string>& namespaces)
{
    if (!hasNamespace(n))
        return std::string(":") + n.name.c_str();
    for (size_t i = 0; i < namespaces.size(); ++i)
        if (namespaces[i] == n.ns.c_str())
            return std::to_string(i) + ":" + n.name.c_str();
    return std::string();
}

std::string escapeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

class DBCloser {
public:
    explicit DBCloser(apr_dbm_t* db) : m_db(db) {}
    ~DBCloser()
    {
        if (m_db)
            apr_dbm_close(m_db);
    }
    DBCloser(const DBCloser&) = delete;
    DBCloser& operator=(const DBCloser&) = delete;

private:
    apr_dbm_t* m_db;
};

XMLName etagName(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}

} // namespace

bool FileDAVManager::parseMetadata(const char* data, size_t length, std::vector<std::string>& namespaces)
{
    namespaces.clear();
    if (!data || length < 4)
        return false;
    size_t count = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
    size_t at = 4;
    while (namespaces.size() < count && at < length) {
        const void* end = memchr(data + at, 0, length - at);
        if (!end)
            break; // a cut last name is not taken
        size_t n = static_cast<const char*>(end) - (data + at);
        namespaces.emplace_back(data + at, n);
        at += n + 1;
    }
    return true;
}

void FileDAVManager::parseKey(const char* data, size_t length, size_t count, int& index, std::string& name)
{
    index = -1;
    name.clear();
    if (!data)
        return;
    const void* zero = memchr(data, 0, length);
    std::string key(data, zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : length);
    size_t colon = key.find(':');
    if (colon == std::string::npos) {
        name = key;
        return;
    }
    name = key.substr(colon + 1);
    if (colon == 0 || colon > 5)
        return;
    size_t value = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (key[i] < '0' || key[i] > '9')
            return;
        value = value * 10 + static_cast<size_t>(key[i] - '0');
    }
    if (value < count)
        index = static_cast<int>(value);
}

std::string FileDAVManager::parseValue(const char* data, size_t length)
{
    if (!data)
        return std::string();
    const void* first = memchr(data, 0, length);
    if (!first)
        return std::string();
    size_t at = static_cast<const char*>(first) - data + 1;
    const void* second = memchr(data + at, 0, length - at);
    size_t end = second ? static_cast<size_t>(static_cast<const char*>(second) - data) : length;
    return std::string(data + at, end - at);
}

bool FileDAVManager::readBackText(const std::string& stored, std::string& text)
{
    text.clear();
    XMLReader reader;
    if (!reader.initForString("<t>" + escapeText(stored) + "</t>"))
        return false;
    for (int type; (type = reader.readNode()) != 0;) {
        if (type == 3 || type == 4) { // text and CDATA; white-space-only nodes are left out
            std::string part;
            reader.readValue(part);
            text += part;
        }
    }
    return !reader.readError();
}

bool FileDAVManager::openDeadPropDatabase(APRPool& op, const std::string& name, apr_dbm_t*& db,
                                          std::vector<std::string>& namespaces, bool readOnly)
{
    db = nullptr;
    namespaces.clear();
    std::string dbPath = getDbPath(name);
    if (dbPath.empty()) {
        if (readOnly)
            return false;
        throw QOVError(QOVError::FILE_NOT_FOUND, "Database not found");
    }
    std::string context = strfmt("Database info %s cannot be created", dbPath.c_str());
    if (!readOnly) {
        std::string folder = dbPath.substr(0, dbPath.rfind('/') + 1);
        apr_status_t s = apr_dir_make_recursive(folder.c_str(), APR_FPROT_OS_DEFAULT, op);
        if (s != APR_SUCCESS)
            throw converted(s, context);
    }
    apr_dbm_t* handle = nullptr;
    apr_status_t s = apr_dbm_open_ex(&handle, "sdbm", dbPath.c_str(), readOnly ? APR_DBM_READONLY : APR_DBM_RWCREATE,
                                     APR_FPROT_OS_DEFAULT, op);
    if (s != APR_SUCCESS) {
        if (readOnly)
            return false;
        throw converted(s, context);
    }
    apr_datum_t key{const_cast<char*>(kMetadataKey), kMetadataKeyLength};
    apr_datum_t value{nullptr, 0};
    if (apr_dbm_fetch(handle, key, &value) != APR_SUCCESS || !value.dptr) {
        if (readOnly) {
            apr_dbm_close(handle);
            return false;
        }
        db = handle;
        return true;
    }
    parseMetadata(value.dptr, value.dsize, namespaces);
    db = handle;
    return true;
}

void FileDAVManager::livePropertiesName(MapNameProperty& props)
{
    for (const Quark* q : {&GetLastModified, &GetContentLength, &GetETag, &GetContentType, &CreationDate,
                           &ResourceType, &DisplayName})
        props.emplace(XMLName(*q, XMLNamespaces::WEBDAV), DavProperties{std::string(), 200, false});
}

void FileDAVManager::liveProperties(APRPool& op, MapNameProperty& props, const std::string& name)
{
    apr_finfo_t info;
    apr_status_t s = apr_stat(&info, name.c_str(), kLiveWanted, op);
    if (!statOK(s, info, kLiveWanted))
        throw converted(s, name);
    auto set = [&](const Quark& q, const std::function<std::string()>& text) {
        auto it = props.find(XMLName(q, XMLNamespaces::WEBDAV));
        if (it != props.end())
            it->second = DavProperties{text(), 200, false};
    };
    set(CreationDate, [&] {
        apr_time_exp_t t;
        apr_time_exp_gmt(&t, info.ctime);
        return strfmt("%.4u-%.2u-%.2uT%.2u:%.2u:%.2uZ", static_cast<unsigned>(t.tm_year + 1900),
                      static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                      static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                      static_cast<unsigned>(t.tm_sec));
    });
    set(GetLastModified, [&] {
        char date[APR_RFC822_DATE_LEN];
        apr_rfc822_date(date, info.mtime);
        return std::string(date);
    });
    set(GetContentLength, [&] { return std::to_string(static_cast<long long>(info.size)); });
    set(ResourceType, [&] { return std::string(info.filetype == APR_DIR ? "<collection/>" : ""); });
    set(GetETag, [&] { return computeFileETag(info); });
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        set(GetContentType, [&] { return MimeConvert::ms_oConverter.getMimeType(name.substr(dot + 1)); });
}

void FileDAVManager::deadPropertiesName(APRPool& op, MapNameProperty& props, const std::string& name)
{
    apr_dbm_t* db = nullptr;
    std::vector<std::string> namespaces;
    if (!openDeadPropDatabase(op, name, db, namespaces, true))
        return;
    apr_status_t failed = APR_SUCCESS;
    {
        DBCloser closer(db);
        apr_datum_t key{nullptr, 0};
        for (apr_status_t s = apr_dbm_firstkey(db, &key);; s = apr_dbm_nextkey(db, &key)) {
            if (s != APR_SUCCESS) {
                failed = s;
                break;
            }
            if (!key.dptr)
                break;
            if (key.dsize == kMetadataKeyLength && memcmp(key.dptr, kMetadataKey, kMetadataKeyLength) == 0)
                continue;
            int index;
            std::string local;
            parseKey(key.dptr, key.dsize, namespaces.size(), index, local);
            if (local.empty())
                continue;
            XMLName n = index < 0 ? XMLName(Quark(local), XMLNamespaces::GLOBAL)
                                  : XMLName(Quark(local), Quark(namespaces[static_cast<size_t>(index)]));
            if (n == etagName(ETagRef))
                continue;
            props.emplace(n, DavProperties{std::string(), 200, false});
        }
    }
    if (failed != APR_SUCCESS)
        throw converted(failed, "propFindFile");
}

void FileDAVManager::deadProperties(APRPool& op, MapNameProperty& props, const std::string& name)
{
    const XMLName ref = etagName(ETagRef);
    bool checkETags = props.count(etagName(ETag)) || props.count(etagName(AMZETag));
    if (checkETags)
        props[ref] = DavProperties{std::string(), 404, false};
    apr_dbm_t* db = nullptr;
    std::vector<std::string> namespaces;
    if (openDeadPropDatabase(op, name, db, namespaces, true)) {
        DBCloser closer(db);
        for (auto& [n, prop] : props) {
            std::string text = recordKey(n, namespaces);
            if (text.empty())
                continue;
            apr_datum_t key{text.data(), text.size() + 1};
            apr_datum_t value{nullptr, 0};
            if (apr_dbm_fetch(db, key, &value) != APR_SUCCESS || !value.dptr)
                continue;
            std::string back;
            // A stored text that is no XML character data cannot be handed on as property text.
            bool valid = readBackText(parseValue(value.dptr, value.dsize), back);
            prop = DavProperties{valid ? back : std::string(), valid ? 200 : 500, false};
        }
    }
    if (checkETags) {
        apr_finfo_t info;
        constexpr apr_int32_t kWanted = APR_FINFO_INODE | APR_FINFO_MTIME;
        if (statOK(apr_stat(&info, name.c_str(), kWanted, op), info, kWanted)) {
            const DavProperties& r = props[ref];
            bool valid = r.status >= 200 && r.status <= 299 && r.value == fileReference(info.inode, info.mtime);
            if (!valid)
                for (const Quark* q : {&ETag, &AMZETag}) {
                    auto it = props.find(etagName(*q));
                    if (it != props.end())
                        it->second = DavProperties{std::string(), 404, false};
                }
        }
    }
    props.erase(ref);
}

void FileDAVManager::doPropFind(const URI::Path& path, const LstXMLName& names, MapSrcProperties& result,
                                Depth depth, ProgressCallback* progress, double weight)
{
    APRPool op(&pool, "PROPFIND");
    propFindFile(op, m_strBase, names, result, localName(path), weight, depth, progress);
}

void FileDAVManager::propFindFile(APRPool& op, const std::string& base, const LstXMLName& names,
                                  MapSrcProperties& result, std::string name, double weight, Depth depth,
                                  ProgressCallback* progress)
{
    if (progress)
        progress->updateURI(URI::fromFileName(name));
    apr_finfo_t info;
    apr_status_t s = apr_stat(&info, name.c_str(), APR_FINFO_TYPE, op);
    if (!statOK(s, info, APR_FINFO_TYPE))
        throw converted(s, name);
    bool folder = info.filetype == APR_DIR;
    if (folder && name.back() != '/')
        name += '/';

    MapNameProperty props;
    if (names.empty()) {
        livePropertiesName(props);
        deadPropertiesName(op, props, name);
    } else {
        for (const XMLName& n : names)
            props.emplace(n, DavProperties{std::string(), 404, false});
    }
    liveProperties(op, props, name);
    deadProperties(op, props, name);

    if (name.compare(0, base.size(), base) == 0) {
        URI::Path key;
        if (name.size() == base.size()) {
            key.setDirectory(true);
        } else {
            key = URI::Path::fromFileName(name.substr(base.size()));
            key.setAbsolute(false);
        }
        result[key] = std::move(props);
    }

    if (depth != Depth0 && folder) {
        apr_dir_t* dir = nullptr;
        s = apr_dir_open(&dir, name.c_str(), op);
        if (s != APR_SUCCESS) {
            if (APR_STATUS_IS_ENOENT(s) || APR_STATUS_IS_ENOTDIR(s))
                return;
            throw converted(s, name);
        }
        try {
            apr_finfo_t entry;
            double share = weight;
            if (progress) {
                size_t count = 0;
                while (statOK(apr_dir_read(&entry, APR_FINFO_NAME, dir), entry, APR_FINFO_NAME))
                    if (!hidden(entry.name))
                        ++count;
                apr_dir_rewind(dir);
                share = weight / static_cast<double>(count + 1);
                if (!progress->addProgress(share))
                    throw QOVError(QOVError::CANCELED, "Canceled by user");
            }
            Depth child = depth == DepthInfinity ? DepthInfinity : Depth0;
            for (;;) {
                s = apr_dir_read(&entry, APR_FINFO_NAME, dir);
                if (APR_STATUS_IS_ENOENT(s))
                    break;
                if (!statOK(s, entry, APR_FINFO_NAME))
                    throw converted(s, name);
                if (hidden(entry.name))
                    continue;
                std::string entryName = name + entry.name;
                if (!entryInside(entryName))
                    continue;
                propFindFile(op, base, names, result, entryName, share, child, progress);
            }
        } catch (...) {
            apr_dir_close(dir);
            throw;
        }
        apr_dir_close(dir);
    } else if (progress && !progress->addProgress(weight)) {
        throw QOVError(QOVError::CANCELED, "Canceled by user");
    }
}

void FileDAVManager::doPropPatch(const URI::Path& path, const MapNameProperty& properties)
{
    APRPool op(&pool, "PROPPATCH");
    std::string name = localName(path);
    apr_finfo_t info;
    if (statOK(apr_stat(&info, name.c_str(), APR_FINFO_TYPE, op), info, APR_FINFO_TYPE) && info.filetype == APR_DIR &&
        name.back() != '/')
        name += '/';
    apr_dbm_t* db = nullptr;
    std::vector<std::string> namespaces;
    openDeadPropDatabase(op, name, db, namespaces, false);
    DBCloser closer(db);

    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < namespaces.size(); ++i)
        indexOf[namespaces[i]] = i;
    for (const auto& entry : properties) {
        const XMLName& n = entry.first;
        if (hasNamespace(n) && !indexOf.count(n.ns.c_str())) {
            if (namespaces.size() >= 0xffff)
                throw QOVError(QOVError::INPUT_TOO_LONG, strfmt("Store of %s in %s failed", n.name.c_str(), name.c_str()));
            indexOf[n.ns.c_str()] = namespaces.size();
            namespaces.emplace_back(n.ns.c_str());
        }
    }
    for (const auto& [n, prop] : properties) {
        std::string text = hasNamespace(n) ? std::to_string(indexOf[n.ns.c_str()]) + ":" + n.name.c_str()
                                           : std::string(":") + n.name.c_str();
        apr_datum_t key{text.data(), text.size() + 1};
        if (prop.remove) {
            apr_status_t s = apr_dbm_delete(db, key);
            if (s != APR_SUCCESS && s != APR_EGENERAL && !APR_STATUS_IS_ENOENT(s))
                throw converted(s, strfmt("Delete of %s in %s failed", n.name.c_str(), name.c_str()));
        } else {
            std::string bytes;
            bytes.reserve(prop.value.size() + 2);
            bytes += '\0';
            bytes += prop.value;
            bytes += '\0';
            apr_datum_t value{bytes.data(), bytes.size()};
            apr_status_t s = apr_dbm_store(db, key, value);
            if (s != APR_SUCCESS)
                throw converted(s, strfmt("Store of %s in %s failed", n.name.c_str(), name.c_str()));
        }
    }
    std::string meta;
    meta += '\x04';
    meta += '\0';
    meta += static_cast<char>(namespaces.size() >> 8);
    meta += static_cast<char>(namespaces.size() & 0xff);
    for (const std::string& uri : namespaces) {
        meta += uri;
        meta += '\0';
    }
    apr_datum_t key{const_cast<char*>(kMetadataKey), kMetadataKeyLength};
    apr_datum_t value{meta.data(), meta.size()};
    apr_status_t s = apr_dbm_store(db, key, value);
    if (s != APR_SUCCESS)
        throw converted(s, strfmt("Store of Metadata in %s failed", name.c_str()));
}

void FileDAVManager::checksumResource(const URI::Path& path, std::string& qovETag, std::string& amzETag,
                                      bool record, ProgressCallback* progress, double start, double end)
{
    qovETag.clear();
    amzETag.clear();
    DigestCalculator digest(true, DigestCalculator::kDefaultPartSize);
    auto empty = [&] {
        qovETag = digest.getQOVETag();
        amzETag = digest.getAMZETag();
    };
    if (path.isDirectory()) {
        empty();
        return;
    }
    if (progress)
        progress->updateURI(URI(URI::Origin(), path));
    APRPool op(&pool, "Checksum");
    std::string name = localName(path);
    apr_finfo_t info;
    constexpr apr_int32_t kWanted = APR_FINFO_TYPE | APR_FINFO_INODE | APR_FINFO_SIZE | APR_FINFO_MTIME;
    apr_status_t s = apr_stat(&info, name.c_str(), kWanted, op);
    bool known = statOK(s, info, APR_FINFO_INODE | APR_FINFO_MTIME);
    if (statOK(s, info, APR_FINFO_TYPE) && info.filetype == APR_DIR) {
        empty();
        return;
    }
    int64_t size = (info.valid & APR_FINFO_SIZE) && (s == APR_SUCCESS || s == APR_INCOMPLETE) ? info.size : 0;
    char* buffer = static_cast<char*>(apr_palloc(op, kBlock));
    if (!buffer)
        throw std::bad_alloc();
    apr_file_t* file = nullptr;
    s = apr_file_open(&file, name.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, op);
    if (s != APR_SUCCESS)
        throw converted(s, strfmt("open %s to update its checksums", name.c_str()));
    int64_t done = 0;
    try {
        for (;;) {
            apr_size_t n = kBlock;
            s = apr_file_read(file, buffer, &n);
            if (s != APR_SUCCESS && s != APR_EOF)
                throw converted(s, strfmt("read %s to update its checksums", name.c_str()));
            if (n > 0) {
                digest.update(buffer, n);
                done += static_cast<int64_t>(n);
                if (progress && size > 0)
                    progress->updateProgress(start + (end - start) * static_cast<double>(done) / static_cast<double>(size));
            }
            if (s == APR_EOF || n == 0)
                break;
        }
    } catch (...) {
        apr_file_close(file);
        throw;
    }
    apr_file_close(file);
    qovETag = digest.getQOVETag();
    amzETag = digest.getAMZETag();
    if (record) {
        MapNameProperty props;
        props[etagName(AMZETag)] = DavProperties{amzETag, 200, false};
        props[etagName(ETag)] = DavProperties{qovETag, 200, false};
        props[etagName(ETagRef)] = known ? DavProperties{fileReference(info.inode, info.mtime), 200, false}
                                         : DavProperties{std::string(), 200, true};
        propPatch(path, props);
    }
}
