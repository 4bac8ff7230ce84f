/*
 * Serves local files through APR and, for the script library, a gzip copy unpacked with zlib. A
 * get closes what was open, finds the path from the URI, opens it and records length, tag and
 * caching time; read, skip and seek then move m_iPos, and eof judges the end from that position
 * and the length. While nothing is open, hasChanged stats the path and compares the result with
 * the tag and error state left by the last get. Closing forgets the path and the inflate state, so
 * both get and hasChanged derive the path again when it is empty.
 */
#include "device/resac/ResAcFile.h"

#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_pools.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

std::string ResAcFile::ms_strScriptLibraryHost = "scripts.morvanel.com";

namespace {

// Compressed bytes fetched per refill of the inflate input; the buffer of this size exists only
// once a mirror file has been read.
constexpr size_t kInputBlock = 65536;
// Most bytes of a textual file the network log shows.
constexpr int64_t kLogBodyLimit = 1048576;

// The tag holds nothing but modification time and size, each as 16 zero-padded hex digits, so
// fixed widths keep the two numbers apart: a size of 255 always ends the tag with
// 00000000000000FF. A file whose time and size both stay the same counts as unchanged.
std::string formatTag(apr_time_t mtimeMicros, apr_off_t size)
{
    return strfmt("\"%.16lX%.16lX\"", static_cast<unsigned long>(mtimeMicros), static_cast<unsigned long>(size));
}

// Only this status leads to the ".gz" attempt in get and hasChanged; a file that exists but cannot
// be opened is reported as it is.
bool statusIsMissing(apr_status_t s)
{
    return s == ENOENT;
}

// The HTTP status a failed open shows in the network log; 0 when none fits.
int logStatusOf(QOVError::Errors code)
{
    switch (code) {
    case QOVError::FILE_NOT_FOUND:
        return 404;
    case QOVError::FILE_RETRY:
        return 503;
    case QOVError::FILE_NOT_SUPPORTED:
        return 501;
    case QOVError::FILE_AUTH:
        return 401;
    case QOVError::FILE_METHOD_NOT_ALLOWED:
        return 405;
    case QOVError::FILE_BAD_REQUEST:
        return 400;
    case QOVError::FILE_NO_STORAGE:
        return 507;
    // With 0, logNetworkEntry shows the error's text in place of a status.
    default:
        return 0;
    }
}

// A file URI, or a bare path, names the file; otherwise (the http form of the script-library
// mirror, say) only the base URI's path is shown.
URI logURIOf(const URI& base)
{
    if (base.getScheme() == "file" || (base.getScheme().empty() && !base.getPath().isEmpty()))
        return base;
    return URI(base.getPath());
}

} // namespace

ResAcFile::ResAcFile(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line,
                     ResAcConfig config)
    : ResAc(factory, TYPE_FILE, uri, initiatorURI, line), m_oConfig(config)
{
    if (m_oOpenPool.pool() == nullptr || m_oCheckPool.pool() == nullptr)
        throw QOVError(QOVError::SYS_NO_MEMORY);
}

ResAcFile::~ResAcFile()
{
    // The call is qualified because virtual dispatch no longer applies in a destructor. It runs
    // before the members go, so the file is closed while its pool still exists.
    ResAcFile::close();
}

bool ResAcFile::isScriptLibraryMirror(const URI& base)
{
    const std::string& scheme = base.getScheme();
    if (scheme != "http" && scheme != "https")
        return false;
    const URI::Path& path = base.getPath();
    // The size test comes first, so front() is not called on an empty list. A path
    // "/qovjslibs/a.js" has two segments and passes; "/qovjslibs" alone has one and does not.
    return base.getHostName() == ms_strScriptLibraryHost && base.getPort() == URI::defaultPort(scheme) &&
           path.getSegments().size() > 1 && path.getSegments().front() == "qovjslibs" && !path.isDirectory();
}

// The older a file was when last checked, the longer it counts as fresh. Times come in as
// nanoseconds and microseconds, the result is in microseconds: with an LMFactor of 0.1, a file
// 1000 s old gives 1e12 ns * 0.001 * 0.1 = 1e8, that is 100 s, before the limits apply. If either
// time is not positive, the age counts as 0.
int64_t ResAcFile::cachingTimeFor(int64_t lastCheckNanos, int64_t modMicros) const
{
    int64_t diff = 0;
    if (lastCheckNanos > 0 && modMicros > 0)
        diff = lastCheckNanos - modMicros * 1000;
    float product = m_oConfig.LMFactor * 0.001f * static_cast<float>(diff);
    // The comparisons below are negated so that a NaN product takes the first branch too and ends
    // at the lower limit instead of reaching the cast.
    int64_t t;
    // A configured factor far out of range must not make the conversion undefined.
    if (!(product > -9.2e18f))
        t = std::numeric_limits<int64_t>::min();
    else if (!(product < 9.2e18f))
        t = std::numeric_limits<int64_t>::max();
    else
        t = static_cast<int64_t>(product);
    // A negative product, from a file dated after the check, is lifted here. The upper limit is
    // applied last and wins if the two limits contradict each other.
    if (t < m_oConfig.minDuration)
        t = m_oConfig.minDuration;
    if (t > m_oConfig.maxDurationFile)
        t = m_oConfig.maxDurationFile;
    return t;
}

bool ResAcFile::get(GetType)
{
    // Must come before the pool is cleared, since clearing would destroy the file under m_pFile.
    // It also drops a ".gz" path and the compressed flag that hasChanged may have left, so the
    // plain name is tried first again.
    close();
    if (m_strPath.empty())
        m_strPath = m_oURI.getFileName();

    apr_pool_clear(m_oOpenPool.pool());
    // An empty name is never passed to APR and is reported as a missing file.
    apr_status_t status = APR_ENOENT;
    if (!m_strPath.empty())
        status = apr_file_open(&m_pFile, m_strPath.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, APR_OS_DEFAULT,
                               m_oOpenPool.pool());
    if (status != APR_SUCCESS)
        m_pFile = nullptr;
    if (statusIsMissing(status) && !m_strPath.empty() && isScriptLibraryMirror(m_oBaseURI)) {
        std::string gz = m_strPath + ".gz";
        status =
            apr_file_open(&m_pFile, gz.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, APR_OS_DEFAULT, m_oOpenPool.pool());
        // From here on the path names the file really opened, and the flag sends reads through
        // readCompressed.
        if (status == APR_SUCCESS) {
            m_strPath = gz;
            m_bCompressed = true;
        } else {
            m_pFile = nullptr;
        }
    }
    apr_finfo_t info;
    if (status == APR_SUCCESS) {
        status = apr_file_info_get(&info, APR_FINFO_SIZE | APR_FINFO_MTIME | APR_FINFO_LINK, m_pFile);
        // APR reports an incomplete result when some requested field is unavailable. Size and
        // modification time are all that the tag and the caching time need.
        if (status == APR_INCOMPLETE && (info.valid & APR_FINFO_SIZE) && (info.valid & APR_FINFO_MTIME))
            status = APR_SUCCESS;
    }
    if (status != APR_SUCCESS) {
        // A name that cannot safely be a file (a ".." left over, a "%2F") is opened as nothing:
        // the error names the URI then, not an empty file.
        const std::string shown = m_strPath.empty() ? m_oURI.toUserString() : m_strPath;
        QOVError error = QOVError::convertAPRError(status, strfmt("'%s'", shown.c_str()).c_str());
        // The file is still open here when the open succeeded but its information could not be
        // read.
        if (m_pFile) {
            apr_file_close(m_pFile);
            m_pFile = nullptr;
        }
        // For this one name, or with error logging off, neither the content log nor the reader log
        // gets a line; the network entry and the exception still follow.
        if (m_oFileLocation.getPath().lastSegmentName() != "calendar_default.svg" && m_bLogErrors) {
            // A prepared ".preview." picture that is not there is no author's mistake, in any folder.
            const size_t slash = m_strPath.rfind('/');
            // The test looks at the last path component: in "/a/.preview.png" the slash is at 2
            // and the eight characters from 3 match. A path without a slash is compared from its
            // start.
            const bool prepared = m_strPath.compare(slash == std::string::npos ? 0 : slash + 1, 8, ".preview") == 0;
            if (!m_strPath.empty() && !prepared)
                log(svg::RenderLogEntry::TYPE_FILE_ERROR, error);
            else
                QOVLOG_WARN(ms_pReadLogger, "%s", error.what());
        }
        // hasChanged takes this as the earlier outcome: a file that still fails is then no change,
        // one that has appeared is.
        m_bError = true;
        logNetworkEntry(&error);
        throw error;
    }

    // The size APR gave is that of the compressed file, so the length stays unknown until read
    // reaches the end of the unpacked data.
    if (m_bCompressed) {
        m_iLength = -1;
        m_bLengthKnown = false;
    } else {
        m_iLength = info.size;
        m_bLengthKnown = true;
    }
    std::string tag = formatTag(info.mtime, info.size);
    // Serves the debug line alone; get returns true whether or not the tag differs.
    bool changed = tag != m_strETag;
    m_strETag = std::move(tag);
    m_tLastGetTime = svg::UTCClockValue::now();
    // Uses the check time set just above, so the order of these two lines matters.
    m_iCachingTime = cachingTimeFor(m_tLastGetTime.count(), info.mtime);
    // The type comes from the URI and not from m_strPath, so the mirror's ".gz" ending has no part
    // in it.
    m_oContentType.updateFromUri(m_oURI, std::string());
    QOVLOG_DEBUG(ms_pReadLogger, "Get file: %s type '%s' size %ld %s", m_strPath.c_str(),
                 m_oContentType.mimeType().c_str(), static_cast<long>(m_iLength), changed ? "New" : "");
    // Comes last because the entry copies the length, type and tag set above.
    logNetworkEntry(nullptr);
    return true;
}

void ResAcFile::logNetworkEntry(const QOVError* error)
{
    if (m_pFactory == nullptr || !m_pFactory->isNetworkLogEnabled())
        return;
    auto e = std::make_shared<HttpLogEntry>();
    e->time = svg::UTCClockValue::now().count();
    e->method = "GET";
    e->protocol = "FILE";
    e->uri = logURIOf(m_oBaseURI);
    e->initiatorURI = m_oInitiatorURI;
    e->initiatorLine = m_iInitiatorLine;
    if (error != nullptr) {
        e->status = logStatusOf(error->code());
        if (e->status == 0)
            e->error = error->what();
    } else {
        e->status = 200;
        if (m_bLengthKnown)
            e->contentLength = m_iLength;
        if (!m_oContentType.fullText().empty())
            e->responseHeaders += "Content-Type: " + m_oContentType.fullText() + "\r\n";
        if (m_bLengthKnown)
            e->responseHeaders += strfmt("Content-Length: %ld\r\n", static_cast<long>(m_iLength));
        e->responseHeaders += "ETag: " + m_strETag + "\r\n";
        e->responseType = m_oContentType;
        if (ContentType::isTextual(m_oContentType) && e->contentLength > 0 && m_pFile != nullptr) {
            std::string body(static_cast<size_t>(std::min(e->contentLength, kLogBodyLimit)), '\0');
            // A failed read leaves the entry with an empty body and does not fail the get; a short
            // one trims the body to what arrived.
            apr_size_t n = body.size();
            if (apr_file_read(m_pFile, body.data(), &n) != APR_SUCCESS)
                n = 0;
            body.resize(n);
            e->responseBody = std::move(body);
            // m_iPos is still 0, so the file must stand at its first byte again for the reader's
            // first read.
            apr_off_t start = 0;
            apr_file_seek(m_pFile, APR_SET, &start);
        }
    }
    m_pFactory->addNetworkLogEntry(std::move(e));
}

bool ResAcFile::hasChanged(GetType type, size_t)
{
    if (m_pFile != nullptr) {
        QOVLOG_TRACE(ms_pReadLogger, "hasChanged(%s): file open", m_strPath.c_str());
        return false;
    }
    svg::UTCClockValue now = m_pFactory ? m_pFactory->getTime() : svg::UTCClockValue::now();
    // A forced check looks at the file even while it is fresh, as the network accessor asks.
    if (type != GET_FORCE_CHECK && isCacheValid(now)) {
        QOVLOG_TRACE(ms_pReadLogger, "hasChanged(%s): cache still valid", m_strPath.c_str());
        return false;
    }
    // Pool memory is only given back on clearing, so repeated checks would otherwise pile up. The
    // pool is separate from that of the open file.
    apr_pool_clear(m_oCheckPool.pool());
    bool oldError = m_bError;
    if (m_strPath.empty())
        m_strPath = m_oURI.getFileName();

    const apr_int32_t wanted = APR_FINFO_SIZE | APR_FINFO_MTIME | APR_FINFO_CTIME | APR_FINFO_NAME;
    auto statPath = [&](const std::string& path, apr_finfo_t& info) {
        if (path.empty())
            return static_cast<apr_status_t>(APR_ENOENT);
        apr_status_t s = apr_stat(&info, path.c_str(), wanted, m_oCheckPool.pool());
        const apr_int32_t needed = APR_FINFO_SIZE | APR_FINFO_MTIME | APR_FINFO_CTIME;
        // The name is asked for but may be absent; without the size or either time the result
        // stays an error.
        if (s == APR_INCOMPLETE && (info.valid & needed) == needed)
            s = APR_SUCCESS;
        return s;
    };
    apr_finfo_t info;
    // For an empty path statPath returns without filling this, and the trace below prints the
    // modification time even after an error.
    std::memset(&info, 0, sizeof(info));
    apr_status_t status = statPath(m_strPath, info);
    if (statusIsMissing(status) && !m_strPath.empty() && isScriptLibraryMirror(m_oBaseURI)) {
        std::string gz = m_strPath + ".gz";
        status = statPath(gz, info);
        // The ".gz" name is kept, so the next check stats it directly, until close clears it.
        if (status == APR_SUCCESS) {
            m_strPath = gz;
            m_bCompressed = true;
        }
    }
    bool newError = status != APR_SUCCESS;
    bool changed = false;
    bool touchCheckTime = true;
    // Four cases: failing before and now is no change; found before and failing now, or the
    // reverse, is a change; found both times, the tags decide.
    if (newError && oldError) {
        changed = false;
    } else {
        std::string tag = newError ? std::string() : formatTag(info.mtime, info.size);
        if (newError != oldError || tag != m_strETag) {
            changed = true;
            // The stored tag, error flag and check time stay those of the last get, so later
            // checks that reach the stat report the change again until a get takes it in.
            touchCheckTime = false;
            QOVLOG_TRACE(ms_pReadLogger, "File changed: Last get %s New time %s  (error %i) for '%s'",
                         m_tLastGetTime.get_as_rfc822_date().c_str(),
                         svg::UTCClockValue(static_cast<int64_t>(info.mtime) * 1000).get_as_rfc822_date().c_str(),
                         oldError ? 1 : 0, m_strPath.c_str());
        }
    }
    if (touchCheckTime) {
        QOVLOG_TRACE(ms_pReadLogger, "hasChanged(%s)=0: end of check", m_strPath.c_str());
        m_tLastGetTime = now.isSet() ? now : svg::UTCClockValue::now();
    }
    // A failed stat has no file age to derive a time from, so a configured duration is used, held
    // to the same limits in the same order.
    if (newError) {
        m_iCachingTime = m_oConfig.errorDurationFile;
        if (m_iCachingTime < m_oConfig.minDuration)
            m_iCachingTime = m_oConfig.minDuration;
        if (m_iCachingTime > m_oConfig.maxDurationFile)
            m_iCachingTime = m_oConfig.maxDurationFile;
    } else {
        // After a change the last get time is still the old one. A file modified since then has a
        // negative age and gets the lower limit.
        m_iCachingTime = cachingTimeFor(m_tLastGetTime.count(), info.mtime);
    }
    return changed;
}

// The format must take exactly one string, the path. The file stays open after the throw; closing
// it is left to close or the next get.
void ResAcFile::fail(int status, const char* format)
{
    QOVError error = QOVError::convertAPRError(status, strfmt(format, m_strPath.c_str()).c_str());
    QOVLOG_WARN(ms_pReadLogger, "%s", error.what());
    m_bError = true;
    throw error;
}

// Inflates into the buffer until it is full, the stream ends or an error occurs. Bytes made before
// the end are returned with APR_SUCCESS, and APR_EOF comes on the next call, so read never loses
// the tail. On an error, `produced` still counts what was written.
int ResAcFile::readCompressed(char* buffer, size_t count, size_t& produced)
{
    produced = 0;
    if (m_pInflate == nullptr) {
        m_pInflate = new z_stream_s;
        // Zeroed allocator fields make zlib use its default allocators, and zero avail_in forces a
        // first refill before anything is inflated.
        std::memset(m_pInflate, 0, sizeof(*m_pInflate));
        m_pInBuffer = new unsigned char[kInputBlock];
    }
    if (m_bCompressedEnd)
        return APR_EOF;
    if (count == 0)
        return APR_SUCCESS;
    z_stream_s& z = *m_pInflate;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    // Chunks above 4 GiB are served by the caller's loop.
    z.avail_out = static_cast<uInt>(count > 0x40000000u ? 0x40000000u : count);
    // Taken after the cap, so want - avail_out is this call's yield: 100 wanted with 30 left free
    // means 70 produced.
    const size_t want = z.avail_out;
    for (;;) {
        // Input left over from the last call stays in m_pInBuffer and is used up first; refilling
        // earlier would overwrite it.
        if (z.avail_in == 0) {
            apr_size_t n = kInputBlock;
            apr_status_t s = apr_file_read(m_pFile, m_pInBuffer, &n);
            if (s == APR_EOF || (s == APR_SUCCESS && n == 0)) {
                // A truncated file ends the stream as if it had ended normally.
                m_bCompressedEnd = true;
                produced = want - z.avail_out;
                return APR_SUCCESS;
            }
            if (s != APR_SUCCESS) {
                produced = want - z.avail_out;
                return s;
            }
            z.next_in = m_pInBuffer;
            z.avail_in = static_cast<uInt>(n);
            if (!m_bInflateReady) {
                // For zlib, 31 is the largest window (15) plus 16, which accepts only gzip-wrapped
                // data. The flag set afterwards tells close that inflateEnd is due.
                int r = inflateInit2(&z, 31);
                if (r != Z_OK)
                    return r == Z_MEM_ERROR ? ENOMEM : EBADF;
                m_bInflateReady = true;
            }
        }
        int r = inflate(&z, Z_NO_FLUSH);
        produced = want - z.avail_out;
        // Decoding stops at the end of the first gzip member; whatever follows it in the file is
        // not decoded.
        if (r == Z_STREAM_END) {
            m_bCompressedEnd = true;
            return APR_SUCCESS;
        }
        // A full buffer is the normal way out. Z_BUF_ERROR then only means that there was no room
        // to go on, and the next call continues from the same state.
        if (z.avail_out == 0)
            return r == Z_OK || r == Z_BUF_ERROR ? APR_SUCCESS
                                                 : (r == Z_MEM_ERROR || r == Z_STREAM_ERROR ? ENOMEM : EBADF);
        // Output room is left, so the input ran dry: loop round to refill it.
        if (r == Z_OK)
            continue;
        if (r == Z_MEM_ERROR || r == Z_STREAM_ERROR)
            return ENOMEM;
        return EBADF;
    }
}

size_t ResAcFile::read(void* buffer, size_t count, bool)
{
    if (m_pFile == nullptr)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File not opened");
    if (eof())
        return 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    bool atEnd = false;
    // One call may deliver less than asked, a capped inflate chunk for instance, so the loop goes
    // on until the buffer is full, the data ends or an error is thrown.
    while (got < count) {
        size_t n = 0;
        apr_status_t s;
        if (m_bCompressed) {
            s = readCompressed(out + got, count - got, n);
        } else {
            apr_size_t len = count - got;
            s = apr_file_read(m_pFile, out + got, &len);
            n = len;
        }
        got += n;
        if (s == APR_EOF || (s == APR_SUCCESS && n == 0)) {
            atEnd = true;
            break;
        }
        if (s != APR_SUCCESS) {
            // Counts the bytes that arrived before the failure, so the position matches what was
            // consumed.
            m_iPos += static_cast<int64_t>(got);
            fail(s, "Read file error '%s'");
        }
    }
    m_iPos += static_cast<int64_t>(got);
    if (atEnd) {
        // The real end overrides the recorded length, as a file may shrink or grow while open.
        // With 1000 recorded and 600 read, the length becomes 600; otherwise eof would stay false
        // at the end. For the mirror this is where the length becomes known.
        if (m_bLengthKnown && m_iPos < m_iLength) {
            QOVLOG_DEBUG(ms_pReadLogger, "Content shorter than expected ( %ld < %ld ) for '%s'",
                         static_cast<long>(m_iPos), static_cast<long>(m_iLength), m_strPath.c_str());
            m_iLength = m_iPos;
        } else if (m_bLengthKnown && m_iPos > m_iLength) {
            m_iLength = m_iPos;
        } else if (!m_bLengthKnown) {
            m_iLength = m_iPos;
            m_bLengthKnown = true;
        }
    }
    // Stored only when there is room; a completely filled buffer has no terminator.
    if (got < count)
        out[got] = '\0';
    return got;
}

size_t ResAcFile::skip(size_t count)
{
    if (m_pFile == nullptr)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File not opened");
    if (eof())
        return 0;
    // File offsets count compressed bytes, so moving the file would make inflate lose its place in
    // the stream.
    if (m_bCompressed) {
        if (m_bCompressedEnd)
            return 0;
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot skip into zipped file");
    }
    if (m_bLengthKnown) {
        int64_t remaining = m_iLength - m_iPos;
        // Kept from going negative, since the unsigned comparison below would turn that into a
        // huge number. At 900 of 1000, a skip of 500 becomes 100, and 100 is returned.
        if (remaining < 0)
            remaining = 0;
        if (static_cast<uint64_t>(count) > static_cast<uint64_t>(remaining))
            count = static_cast<size_t>(remaining);
    }
    // apr_off_t is signed: a larger count would become a negative offset and move backwards.
    if (count > static_cast<size_t>(std::numeric_limits<apr_off_t>::max()))
        count = static_cast<size_t>(std::numeric_limits<apr_off_t>::max());
    apr_off_t offset = static_cast<apr_off_t>(count);
    apr_status_t s = apr_file_seek(m_pFile, APR_CUR, &offset);
    if (s != APR_SUCCESS && s != APR_EOF)
        fail(s, "Seek file error '%s'");
    m_iPos += static_cast<int64_t>(count);
    if (s == APR_EOF && !m_bLengthKnown) {
        m_iLength = m_iPos;
        m_bLengthKnown = true;
    } else if (m_bLengthKnown && m_iPos >= m_iLength) {
        m_iLength = m_iPos;
    }
    return count;
}

int64_t ResAcFile::seek(int64_t offset, Seek origin)
{
    if (m_pFile == nullptr)
        throw QOVError(QOVError::INPUT_BAD_STATE, "File not opened");
    if (m_bCompressed)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot seek into zipped file");
    // An origin other than the current position or the end counts from the start.
    apr_seek_where_t where = origin == FROM_CURRENT ? APR_CUR : origin == FROM_END ? APR_END : APR_SET;
    apr_off_t off = static_cast<apr_off_t>(offset);
    apr_status_t s = apr_file_seek(m_pFile, where, &off);
    if (s != APR_SUCCESS)
        fail(s, "Seek file error '%s'");
    // APR writes the resulting absolute offset back: -10 from the end of a 1000-byte file gives
    // 990. A position past the end is accepted, and eof is then true.
    m_iPos = static_cast<int64_t>(off);
    return m_iPos;
}

bool ResAcFile::eof() const
{
    if (m_pFile == nullptr)
        return true;
    // The mirror has no known length until a read has met its end, so before that the inflate flag
    // below decides.
    if (m_bLengthKnown && m_iPos >= m_iLength)
        return true;
    if (m_bCompressed)
        return m_bCompressedEnd;
    return false;
}

// May be called repeatedly, as each pointer is nulled once released. The tag, check time and
// caching time are not touched in this body; hasChanged needs them after the file is closed.
void ResAcFile::close()
{
    if (m_pFile != nullptr) {
        apr_file_close(m_pFile);
        m_pFile = nullptr;
    }
    if (m_pInflate != nullptr) {
        // The stream may have been allocated but not initialised, when the file gave no input or
        // inflateInit2 failed.
        if (m_bInflateReady)
            inflateEnd(m_pInflate);
        delete m_pInflate;
        m_pInflate = nullptr;
    }
    m_bInflateReady = false;
    delete[] m_pInBuffer;
    m_pInBuffer = nullptr;
    m_strPath.clear();
    m_bCompressed = false;
    m_bCompressedEnd = false;
    ResAc::close();
}

void ResAcFile::doNotCheckCase()
{
    m_bCheckCase = false;
}
