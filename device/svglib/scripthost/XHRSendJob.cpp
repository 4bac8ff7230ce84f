// The send jobs of XMLHttpRequest and the header validators.
#include "device/svglib/scripthost/XHRSendJob.h"

#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/Credentials.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/svglib/dom/TopLevel.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace svg {

// The bytes of response buffers that all jobs together may hold, and those they hold now. ms_uHeld
// is the sum of the jobs' m_uCharged: grow() adds to it, and takeResponseData() and the destructor
// give back. Both are atomic since a job's lock guards only that job.
std::atomic<uint64_t> XHRSendJob::ms_uBudget{kScriptMemoryLimit};
std::atomic<uint64_t> XHRSendJob::ms_uHeld{0};
const char* const HTTPSendJob::kDefaultReferrer = "http://localhost/";

// --- validators ------------------------------------------------------------------------------

namespace {

bool isTokenByte(unsigned char c)
{
    if (c < 32 || c == 127)
        return false;
    switch (c) {
    case ' ':
    case '"':
    case '(':
    case ')':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '}':
        return false;
    default:
        return true;
    }
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

bool validateToken(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isTokenByte(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// The range is half open and an empty one is refused, so the parser below needs no test of its own
// for an empty name or value: "a=" and "=b" both fail here.
bool validateToken(const char* start, const char* end)
{
    if (!start || start >= end)
        return false;
    for (const char* p = start; p < end; ++p)
        if (!isTokenByte(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Null passes as an empty value. A line break is accepted only as a fold, CR LF followed by a
// space or tab: "a\r\n b" passes, while "a\r\nb" and a lone LF fail. The tests on p[1] and p[2]
// stop at the terminator, so nothing is read past the end.
bool validateFieldValue(const char* text)
{
    if (!text)
        return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const unsigned char c = *p;
        if (c == '\r') {
            if (p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
                p += 3;
                continue;
            }
            return false;
        }
        if (c < 32 || c == 127)
            return false;
        ++p;
    }
    return true;
}

// Splits a value such as "Text/HTML; charset=UTF-8" into "text/html" and "UTF-8"; the type is
// lower-cased, the charset kept as written. mimeType is written before the parameters are checked,
// so a false return can still leave the parsed type there. If the type itself is bad, neither
// output is touched.
bool validateContentType(const char* text, std::string& mimeType, std::string& charset)
{
    if (!text || !*text)
        return false;
    const char* p = text;
    if (*p == ';') {
        mimeType = "text/plain";
    } else {
        const char* slash = std::strchr(p, '/');
        if (!slash || !validateToken(p, slash))
            return false;
        const char* sub = slash + 1;
        if (!*sub)
            return false;
        const char* end = sub;
        // The subtype runs up to the ';' itself, so a space before it makes the value invalid.
        while (*end && *end != ';')
            ++end;
        if (!validateToken(sub, end))
            return false;
        mimeType.assign(p, end);
        for (char& c : mimeType)
            c = lower(c);
        p = end;
    }
    charset.clear();
    // Parameters: p is at ';' or the end.
    while (*p == ';') {
        ++p;
        while (*p == ' ')
            ++p;
        if (!*p)
            return true;
        const char* name = p;
        while (*p && *p != '=' && *p != ';')
            ++p;
        if (*p != '=' || !validateToken(name, p))
            return false;
        const size_t nameLength = static_cast<size_t>(p - name);
        ++p;
        std::string value;
        if (*p == '"') {
            ++p;
            for (;;) {
                if (!*p)
                    return false; // unclosed
                if (*p == '"') {
                    // Inside quotes a doubled quote does not end the value and both are kept:
                    // "a""b" gives a""b. A ';' in quotes is part of the value too.
                    if (p[1] == '"') {
                        value += "\"\"";
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += *p++;
            }
            if (*p && *p != ';')
                return false;
        } else {
            const char* start = p;
            while (*p && *p != ';')
                ++p;
            if (!validateToken(start, p))
                return false;
            value.assign(start, p);
        }
        if (nameLength == 7 && equalsNoCase(std::string(name, nameLength), "charset"))
            charset = value;
    }
    return *p == '\0';
}

// --- the base job ----------------------------------------------------------------------------

XHRSendJob::XHRSendJob(ResourceFactory* f, std::string m, URI u, std::string us, std::string pw, bool anon)
    : method(std::move(m)), user(std::move(us)), password(std::move(pw)), factory(f), anonymous(anon), uri(std::move(u))
{
}

// The join comes first because the prefaulter works on the pages of responseData. After
// takeResponseData() the pointer is null and m_uCharged is 0, so nothing is freed or given back
// twice.
XHRSendJob::~XHRSendJob()
{
    joinPrefaulter();
    std::free(responseData);
    std::free(requestBody);
    ms_uHeld -= m_uCharged;
}

// Takes ownership: `bytes` has to come from malloc, as it is released with free(). The lock keeps
// the swap apart from the upload, which copies from the same buffer.
void XHRSendJob::setRequestBody(char* bytes, uint32_t length)
{
    std::lock_guard<QOVMutex> hold(*this);
    std::free(requestBody);
    requestBody = bytes;
    requestBodyLength = bytes ? length : 0;
}

// Deletion falls to whichever side comes last. A finished job is deleted here; otherwise the flag
// is set and done() deletes it after the run. The lock is released first because the mutex is part
// of the object being deleted. The caller must not use the job afterwards.
void XHRSendJob::abort()
{
    std::unique_lock<QOVMutex> hold(*this);
    if (state == Done || state == Failed) {
        hold.unlock();
        delete this;
        return;
    }
    aborted = true;
}

// Rounds the need up to a size class, as far as the limit allows, so that a body arriving in small
// blocks is not reallocated for each: 20000 bytes get 131072, 200000 get 1048576 and 1048577 get
// 2097152. The caller holds the lock, unless no other thread can know the job yet, as in the
// DataSendJob constructor. On false the buffer and its contents are unchanged.
bool XHRSendJob::grow(uint64_t need, std::string& why)
{
    if (need > kXHRBodyLimit) {
        why = QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big").what();
        return false;
    }
    uint64_t capacity;
    if (need < 16384)
        capacity = 16384;
    else if (need < 131072)
        capacity = 131072;
    else
        capacity = (need + 1048575) / 1048576 * 1048576;
    // A body never holds more than the limit, so the last class is the limit itself.
    capacity = std::min<uint64_t>(capacity, kXHRBodyLimit);
    const uint64_t extra = capacity > responseCapacity ? capacity - responseCapacity : 0;
    // Reserved first and checked afterwards: two jobs growing at once each see the other's share,
    // so together they cannot pass the budget. fetch_add returns the old total, hence the second
    // `+ extra`.
    if (ms_uHeld.fetch_add(extra) + extra > ms_uBudget.load()) {
        ms_uHeld -= extra;
        why = QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big").what();
        return false;
    }
    joinPrefaulter(); // it works on the buffer that realloc may move
    // On the first call responseData is null and realloc acts as malloc. On failure the old buffer
    // stays valid, so only the charge is taken back.
    void* p = std::realloc(responseData, capacity);
    if (!p) {
        ms_uHeld -= extra;
        why = QOVError(QOVError::SYS_NO_MEMORY).what();
        return false;
    }
    // The new stretch starts at the old capacity, past every byte the player thread may read.
    if (capacity - responseCapacity >= kPrefaultMin) {
        // Only noted here. prefault() does the slow part once the caller has let go of the lock.
        m_pFresh = static_cast<char*>(p) + responseCapacity;
        m_uFresh = static_cast<size_t>(capacity - responseCapacity);
    }
    responseData = static_cast<char*>(p);
    responseCapacity = static_cast<uint32_t>(capacity);
    m_uCharged += static_cast<uint32_t>(extra);
    return true;
}

// Must be called without the lock, which it takes for itself only to fetch the noted stretch.
// Clearing the note makes a second call return at once.
void XHRSendJob::prefault()
{
    char* from;
    size_t n;
    {
        std::lock_guard<QOVMutex> hold(*this);
        from = m_pFresh;
        n = m_uFresh;
        m_pFresh = nullptr;
        m_uFresh = 0;
    }
    if (!from)
        return;
    // Whole pages inside the stretch; a kernel without the advice leaves them to fault one by
    // one as the bytes arrive.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so memory outside the stretch is not touched. With
    // 4096-byte pages, a stretch of 20000 bytes from 10000 gives 12288 to 28672, four pages.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(from) + n) & ~(page - 1);
    if (end <= start)
        return;
    void* at = reinterpret_cast<void*>(start);
    const size_t length = end - start;
    // On another core while this thread receives: the bytes land on pages mapped ahead of them.
    try {
        // Assigning to a std::thread that is still joinable would end the program. grow() joins
        // the previous one before it notes a new stretch, so that cannot happen here. If no thread
        // can be started, the pages are mapped on this one.
        m_oPrefaulter = std::thread([at, length] { madvise(at, length, MADV_POPULATE_WRITE); });
    } catch (const std::system_error&) {
        madvise(at, length, MADV_POPULATE_WRITE);
    }
}

void XHRSendJob::joinPrefaulter()
{
    if (m_oPrefaulter.joinable())
        m_oPrefaulter.join();
}

// Returns false when the job was aborted, which tells the transfer to stop. A body that cannot be
// stored throws instead.
bool XHRSendJob::appendResponseBytes(const void* bytes, size_t n)
{
    std::unique_lock<QOVMutex> hold(*this);
    if (aborted)
        return false;
    if (n == 0)
        return true;
    // In 64 bits: a length near 4 GiB plus n must not wrap past the checks.
    const uint64_t need = uint64_t(responseLength) + n;
    if (need > responseCapacity) {
        std::string why;
        if (!grow(need, why)) {
            // Dropping the bytes would hand the script a body with a hole in it.
            if (errorMessage.empty())
                errorMessage = why;
            // Beyond the body limit the content is at fault; below it grow() can only have failed
            // on the shared budget or on realloc, so the error is one of memory.
            throw QOVError(need > kXHRBodyLimit ? QOVError::FILE_BAD_CONTENT : QOVError::SYS_NO_MEMORY, why);
        }
        // Only this thread moves the buffer, and an abort leaves it to this thread to free.
        hold.unlock();
        prefault();
        hold.lock();
        if (aborted)
            return false;
    }
    std::memcpy(responseData + responseLength, bytes, n);
    responseLength = static_cast<uint32_t>(need);
    // A body longer than announced pulls the expectation along: 100 announced and 150 received
    // makes it 150, so progress does not pass its total. The value 0xFFFFFFFF is left alone.
    if (expectedLength != 0xFFFFFFFF && responseLength > expectedLength)
        expectedLength = responseLength;
    newData = true;
    return true;
}

// The caller becomes the owner and has to free() the buffer. This works once, and only on a job
// that ended as Done; responseLength is kept, so the size can still be read. The bytes leave the
// shared budget at this point.
char* XHRSendJob::takeResponseData()
{
    std::lock_guard<QOVMutex> hold(*this);
    if (state != Done || !responseData)
        return nullptr;
    char* bytes = responseData;
    responseData = nullptr;
    responseCapacity = 0;
    ms_uHeld -= m_uCharged;
    m_uCharged = 0;
    return bytes;
}

// Settles the job after its run. The final state depends only on errorMessage, so an HTTP status
// such as 404 still ends as Done. An aborted job deletes itself here, so the caller must not touch
// it once this has returned.
bool XHRSendJob::done()
{
    joinPrefaulter();
    std::unique_lock<QOVMutex> hold(*this);
    if (aborted) {
        hold.unlock();
        delete this;
        return true;
    }
    state = errorMessage.empty() ? Done : Failed;
    return true;
}

void XHRSendJob::takeContentType(const std::string& value)
{
    std::string mime, charset;
    if (validateContentType(value.c_str(), mime, charset)) {
        responseMimeType = mime;
        responseCharset = charset;
    } else {
        responseMimeType = mime;
        responseCharset = charset;
    }
}

// The scheme picks the job class; an unsupported scheme and a lack of memory both give null. The
// policy is assigned after construction, so the constructors cannot consult it.
XHRSendJob* XHRSendJob::create(ResourceFactory* factory, const std::shared_ptr<ResAc>& document,
                               const std::string& method, const URI& uri, const std::string& user,
                               const std::string& password, bool anonymous, const URI& initiator, int32_t line,
                               const RequestPolicy& policy)
{
    const std::string& scheme = uri.getScheme();
    XHRSendJob* job = nullptr;
    try {
        if (scheme == "http" || scheme == "https")
            job = new HTTPSendJob(factory, document, method, uri, user, password, anonymous, initiator, line);
        else if (scheme == "data")
            job = new DataSendJob(factory, method, uri, anonymous, initiator, line);
        else if (scheme == "qov" || scheme == "project")
            job = new FileSendJob(factory, document, method, uri, anonymous, initiator, line);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (job)
        job->policy = policy;
    return job;
}

// --- HTTP ------------------------------------------------------------------------------------

namespace {

std::string shortened(const std::string& text, size_t keep)
{
    if (text.size() <= 2 * keep)
        return text;
    return text.substr(0, keep) + "..." + text.substr(text.size() - keep);
}

bool isSimpleMethod(const std::string& m)
{
    return m == "GET" || m == "HEAD" || m == "POST";
}

// Request headers a cross-origin request may carry without asking first.
bool isSimpleHeader(const ci_string& name, const std::string& value)
{
    if (name == "Accept" || name == "Accept-Language" || name == "Content-Language")
        return true;
    if (name == "Content-Type") {
        std::string mime, charset;
        validateContentType(value.c_str(), mime, charset);
        return mime == "application/x-www-form-urlencoded" || mime == "multipart/form-data" || mime == "text/plain";
    }
    return false;
}

// Whether a comma-separated Access-Control list names `item` (or is "*").
bool listNames(const std::string& list, const std::string& item, bool caseless, bool star)
{
    size_t start = 0;
    // The `<=` lets the entry after a trailing comma be looked at, as an empty one; the step past
    // the end then stops the loop. Entries are trimmed, so "GET, PUT" names PUT. With `star` false
    // a "*" has no special meaning.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        const size_t a = entry.find_first_not_of(" \t");
        const size_t b = entry.find_last_not_of(" \t");
        entry = a == std::string::npos ? std::string() : entry.substr(a, b - a + 1);
        if (star && entry == "*")
            return true;
        if (caseless ? equalsNoCase(entry, item.c_str()) : entry == item)
            return true;
        start = end + 1;
    }
    return false;
}

const std::string& header(const HttpHeaderMap& headers, const char* name)
{
    static const std::string s_empty;
    auto it = headers.find(name);
    return it == headers.end() ? s_empty : it->second;
}

} // namespace

HTTPSendJob::HTTPSendJob(ResourceFactory* f, const std::shared_ptr<ResAc>& document, std::string m, URI u,
                         std::string us, std::string pw, bool anon, URI init, int32_t line)
    : XHRSendJob(f, std::move(m), std::move(u), std::move(us), std::move(pw), anon), initiator(std::move(init)),
      initiatorLine(line)
{
    m_bHTTP = true;
    // The document's address goes out as referrer only if it is http or https, and not from an
    // http document to an https address; otherwise the default does. The test reads the member
    // `uri` since `u` has been moved from.
    const URI base = document ? document->baseURI() : URI();
    const std::string& scheme = base.getScheme();
    if ((scheme != "http" && scheme != "https") || (scheme == "http" && uri.getScheme() == "https"))
        referrer = kDefaultReferrer;
    else
        referrer = base.toString();
}

bool HTTPSendJob::updateProgress(double)
{
    std::lock_guard<QOVMutex> hold(*this);
    return !aborted;
}

bool HTTPSendJob::addProgress(double)
{
    return updateProgress(0);
}

// With credentials the server has to name the exact origin and also answer "true" in the
// credentials header; "*" is not enough. Without them, "*" or the exact origin will do.
bool HTTPSendJob::corsAllows(const HttpHeaderMap& headers) const
{
    const std::string& allowOrigin = header(headers, "Access-Control-Allow-Origin");
    if (policy.withCredentials) {
        if (allowOrigin != policy.origin)
            return false;
        return header(headers, "Access-Control-Allow-Credentials") == "true";
    }
    return allowOrigin == "*" || allowOrigin == policy.origin;
}

// Asks the server first with an OPTIONS request, unless the method and all headers are simple.
// `why` is set only on refusal.
bool HTTPSendJob::preflight(std::string& why)
{
    // Collects the non-simple names in lower case, joined as "x-a,x-b"; the same string is sent
    // and then walked again to check the answer.
    std::string names;
    for (const auto& [name, value] : requestHeaders)
        if (!isSimpleHeader(name, value)) {
            if (!names.empty())
                names += ",";
            std::string lowerName = from_ci(name);
            for (char& c : lowerName)
                c = lower(c);
            names += lowerName;
        }
    if (isSimpleMethod(method) && names.empty())
        return true;
    std::unique_ptr<HttpRequestSimple> request = factory->newHttpRequest(uri, initiator, initiatorLine);
    request->setMethod("OPTIONS");
    // The question goes out without credentials or cookies. Redirects are not followed, so a 3xx
    // answer counts as a refusal by the range test below.
    request->setAutoCredentials(false, 0);
    request->setSendCookies(false);
    request->setSendMorvanelHeaders(false);
    request->setFollowRedirects(false, 0);
    request->setCustomHeader("Origin", policy.origin);
    request->setCustomHeader("Access-Control-Request-Method", method);
    if (!names.empty())
        request->setCustomHeader("Access-Control-Request-Headers", names);
    std::string ignored;
    const int code = request->perform(ignored, nullptr, 1.0);
    const HttpHeaderMap& headers = request->responseHeaders();
    bool ok = code >= 200 && code <= 299 && corsAllows(headers);
    if (ok && !isSimpleMethod(method))
        ok = listNames(header(headers, "Access-Control-Allow-Methods"), method, false, !policy.withCredentials);
    if (ok && !names.empty()) {
        const std::string& allowed = header(headers, "Access-Control-Allow-Headers");
        // Every name has to be listed by the server; the first missing one ends the loop. Names
        // match regardless of case, methods exactly, and "*" counts only without credentials.
        for (size_t start = 0; ok && start <= names.size();) {
            size_t end = names.find(',', start);
            if (end == std::string::npos)
                end = names.size();
            ok = listNames(allowed, names.substr(start, end - start), true, !policy.withCredentials);
            start = end + 1;
        }
    }
    if (!ok)
        why = "Cross-origin request refused: the preflight of " + uri.toUserString(false) + " did not allow it";
    return ok;
}

int HTTPSendJob::doTheJob()
{
    std::unique_ptr<HttpRequestSimple> request = factory->newHttpRequest(uri, initiator, initiatorLine);
    if (useCredentials && (!user.empty() || !password.empty()))
        request->setCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, user, password));
    request->setMethod(method);
    for (const auto& [name, value] : requestHeaders)
        request->setCustomHeader(name, value);
    if (anonymous || policy.crossOrigin) {
        request->setSendMorvanelHeaders(false);
        request->setReferrer(anonymous ? "about:blank" : referrer);
    } else {
        request->setSendMorvanelHeaders(true);
        request->setReferrer(referrer);
    }
    // Nor once a server redirects a same-origin request to another origin (a cross-origin one
    // carries none of it from the start).
    if (!policy.trusted && !policy.crossOrigin)
        request->setDeviceDataOnOriginOnly(true);
    if (policy.crossOrigin) {
        // Nothing of the device's own goes to another origin on an untrusted document's behalf.
        request->setAutoCredentials(false, 0);
        request->setSendCookies(policy.withCredentials);
        request->setCustomHeader("Origin", policy.origin);
    }
    if (qovlog::isEnabled(ResAcNet::ms_pNetLogger, qovlog::Level::Debug))
        request->setVerbose(ResAcNet::ms_pNetLogger);
    {
        std::lock_guard<QOVMutex> hold(*this);
        state = Running;
    }
    // An aborted request lets go of its connection (and its worker) at the next bytes.
    auto data = [this](const void* bytes, size_t n) { return appendResponseBytes(bytes, n); };
    HttpRequestSimple* r = request.get();
    auto headers = [this, r](int code, long length) {
        {
            std::lock_guard<QOVMutex> hold(*this);
            status = code;
            statusText = r->statusText();
            responseHeaders = r->responseHeaders();
            // A same-origin request that a redirect took elsewhere is read as a cross-origin one.
            std::string answered = r->currentURI().getOrigin().toString();
            // Trailing slashes are cut because the text is compared with policy.origin character
            // by character.
            while (!answered.empty() && answered.back() == '/')
                answered.pop_back();
            const bool cross =
                policy.crossOrigin || (!policy.trusted && !policy.origin.empty() && answered != policy.origin);
            if (cross && !corsAllows(responseHeaders)) {
                // run() reads this flag and wipes what was stored above before the script can see
                // it.
                corsRefused = true;
                throw QOVError(QOVError::NET_ERROR, "Cross-origin answer refused: " + uri.toUserString(false) +
                                                        " does not allow " + policy.origin);
            }
            if (length >= 0 && static_cast<unsigned long>(length) <= 0xFFFFFFFEul) {
                expectedLength = static_cast<uint32_t>(length);
                // A HEAD answer announces the length of a body that does not come, so no buffer is
                // made for it. Otherwise the whole announced size is allocated at once, which
                // spares regrowing while the bytes arrive.
                if (length != 0 && method != "HEAD") {
                    if (static_cast<unsigned long>(length) > kXHRBodyLimit)
                        throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
                    std::string why;
                    if (static_cast<uint32_t>(length) > responseCapacity && !grow(static_cast<uint64_t>(length), why))
                        throw QOVError(QOVError::SYS_NO_MEMORY, why);
                }
            } else if (length > 0) {
                throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
            }
            auto it = responseHeaders.find("Content-Type");
            if (it != responseHeaders.end())
                takeContentType(it->second);
            // Set last and under the same lock, so whoever sees this state finds status, headers
            // and type complete.
            state = HeadersReceived;
        }
        // The announced body's pages, mapped without holding up the player thread's look at
        // the job.
        prefault();
    };
    if (requestBodyLength > 0 && method != "GET" && method != "HEAD") {
        // Hands out the next piece of the body, then 0 at the end: 100000 bytes into a room of
        // 65536 go as 65536, 34464 and 0. uploadedBytes is the read position as well as the
        // progress.
        auto source = [this](void* to, size_t room) -> size_t {
            std::lock_guard<QOVMutex> hold(*this);
            const size_t n = std::min<size_t>(room, requestBodyLength - uploadedBytes);
            std::memcpy(to, requestBody + uploadedBytes, n);
            uploadedBytes += static_cast<uint32_t>(n);
            if (n)
                uploadProgressed = true;
            return n;
        };
        // The body can only be sent again from its start. Setting the counter back makes `source`
        // begin anew and is reported as progress.
        auto rewind = [this](long offset) {
            if (offset != 0)
                return false;
            std::lock_guard<QOVMutex> hold(*this);
            if (uploadedBytes != 0) {
                uploadedBytes = 0;
                uploadProgressed = true;
            }
            return true;
        };
        return request->perform(data, headers, source, rewind, std::string(), requestBodyLength, nullptr, 1.0);
    }
    return request->perform(data, headers, nullptr, 1.0);
}

void HTTPSendJob::run()
{
    int code = 0;
    std::string failure;
    try {
        if (!factory)
            throw QOVError(QOVError::INPUT_BAD_STATE, "No resource factory");
        if (policy.crossOrigin && !preflight(failure))
            throw QOVError(QOVError::NET_ERROR, failure);
        code = doTheJob();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::lock_guard<QOVMutex> hold(*this);
    if (!failure.empty()) {
        // A message already stored by appendResponseBytes is kept, as it is closer to the cause
        // than what the transport reports afterwards.
        if (errorMessage.empty())
            errorMessage = failure;
        if (corsRefused) {
            // Nothing of a refused answer may reach the script.
            status = 0;
            statusText.clear();
            responseHeaders.clear();
            responseLength = 0;
        }
    } else {
        status = code;
    }
    if (aborted)
        return;
    const std::string url = shortened(uri.toUserString(false), 80);
    if (errorMessage.empty())
        QOVLOG_INFO(ResourceFactory::ms_pMediaLogger, "New Resource '%s' XHR %s -> %d %s, Content-type: '%s' %u bytes",
                    url.c_str(), method.c_str(), status, statusText.c_str(), responseMimeType.c_str(), responseLength);
    else
        QOVLOG_INFO(ResourceFactory::ms_pMediaLogger, "New Resource '%s' XHR %s -> error: %s", url.c_str(),
                    method.c_str(), errorMessage.c_str());
}

// --- qov: and project: -----------------------------------------------------------------------

FileSendJob::FileSendJob(ResourceFactory* f, const std::shared_ptr<ResAc>& document, std::string m, URI u, bool anon,
                         const URI& initiator, int32_t line)
    : XHRSendJob(f, std::move(m), std::move(u), "", "", anon)
{
    // Any method but GET ends the job here, as Done with status 501, not as a failure. run() then
    // finds no resource and returns.
    if (method != "GET") {
        status = 501;
        statusText = "Not Implemented";
        expectedLength = 0;
        state = Done;
        return;
    }
    try {
        if (!document)
            throw QOVError(QOVError::INPUT_BAD_STATE, "No document");
        resource = document->newChild(uri, initiator, line, ResourceOptions());
    } catch (const std::exception& e) {
        errorMessage = e.what();
        state = Failed;
    }
}

void FileSendJob::run()
{
    {
        std::lock_guard<QOVMutex> hold(*this);
        if (aborted || !resource)
            return;
        state = Running;
    }
    try {
        // Called without the lock since it can take long, and abort() needs the lock.
        resource->get(ResAc::GET_DEFAULT);
    } catch (const QOVError& e) {
        std::lock_guard<QOVMutex> hold(*this);
        resource.reset();
        if (aborted)
            return;
        struct Row {
            QOVError::Errors code;
            int32_t status;
            const char* text;
        };
        static const Row kRows[] = {{QOVError::FILE_RETRY, 503, "Service Unavailable"},
                                    {QOVError::FILE_NOT_SUPPORTED, 501, "Not Implemented"},
                                    {QOVError::FILE_AUTH, 401, "Unauthorized"},
                                    {QOVError::FILE_METHOD_NOT_ALLOWED, 405, "Method Not Allowed"},
                                    {QOVError::FILE_BAD_REQUEST, 400, "Bad Request"},
                                    {QOVError::FILE_NO_STORAGE, 507, "Insufficient Storage"}};
        // Resource errors are given to the script as HTTP statuses: FILE_AUTH becomes 401, an
        // error outside the table 404. errorMessage stays empty, so the job ends as Done with that
        // status.
        status = 404;
        statusText = "Not Found";
        for (const Row& r : kRows)
            if (r.code == e.code()) {
                status = r.status;
                statusText = r.text;
            }
        return;
    } catch (const std::exception&) {
        std::lock_guard<QOVMutex> hold(*this);
        resource.reset();
        status = 0;
        return;
    }
    {
        std::lock_guard<QOVMutex> hold(*this);
        if (aborted) {
            resource.reset();
            return;
        }
        status = 200;
        statusText = "OK";
        if (resource->isLengthKnown() && resource->length() >= 0) {
            const int64_t size = resource->length();
            // The field ends at 0xFFFFFFFE while the header keeps the true size: for 5368709120
            // bytes they are 4294967294 and 5368709120.
            expectedLength = size > 0xFFFFFFFELL ? 0xFFFFFFFE : static_cast<uint32_t>(size);
            responseHeaders["Content-Length"] = std::to_string(size);
            std::string why;
            if (size > 0 && size <= kXHRBodyLimit)
                grow(static_cast<uint64_t>(size), why); // a failure shows at the first append
        }
        const ContentType& type = resource->getContentType();
        if (!type.mimeType().empty()) {
            responseHeaders["Content-Type"] = type.mimeType();
            takeContentType(type.mimeType());
        }
        state = HeadersReceived;
    }
    prefault();
    try {
        std::unique_ptr<char[]> block(new char[65536]);
        for (;;) {
            // The read runs without the lock; appendResponseBytes takes it for each block, so
            // abort() can get in between.
            const size_t n = resource->read(block.get(), 65536, false);
            if (n == 0)
                break;
            if (!appendResponseBytes(block.get(), n))
                break;
        }
    } catch (const std::exception& e) {
        std::lock_guard<QOVMutex> hold(*this);
        if (errorMessage.empty())
            errorMessage = e.what();
    }
    std::lock_guard<QOVMutex> hold(*this);
    resource.reset();
}

// --- data: -----------------------------------------------------------------------------------

DataSendJob::DataSendJob(ResourceFactory* f, std::string m, URI u, bool anon, const URI& initiator, int32_t line)
    : XHRSendJob(f, std::move(m), std::move(u), "", "", anon)
{
    // The whole answer is already in the address, so the job is finished in its constructor and
    // abort() may delete it at once. No other thread knows the object yet, so no lock is taken.
    const URI::DataPtr& data = uri.getData();
    std::string mediaType;
    if (!data) {
        status = 404;
        statusText = "Not Found";
        expectedLength = 0;
    } else if (method != "GET") {
        status = 501;
        statusText = "Not Implemented";
        expectedLength = 0;
    } else {
        status = 200;
        statusText = "OK";
        const auto& payload = data->getPayload();
        mediaType = data->getMediaType();
        std::string why;
        // An empty payload makes no buffer: the job is Done with length 0 and responseData stays
        // null. If grow() fails, the message makes it Failed.
        if (!payload.empty() && grow(payload.size(), why)) {
            std::memcpy(responseData, payload.data(), payload.size());
            responseLength = static_cast<uint32_t>(payload.size());
        } else if (!payload.empty()) {
            errorMessage = why;
        }
        expectedLength = responseLength;
        responseHeaders["Content-Type"] = mediaType;
        responseHeaders["Content-Length"] = std::to_string(responseLength);
        // The fallback is the type that data addresses have by default, used when the given one
        // cannot be parsed.
        if (!validateContentType(mediaType.c_str(), responseMimeType, responseCharset)) {
            responseMimeType = "text/plain";
            responseCharset = "US-ASCII";
        }
    }
    state = errorMessage.empty() ? Done : Failed;
    const std::string url = shortened(uri.toUserString(false), 50);
    QOVLOG_INFO(ResourceFactory::ms_pMediaLogger, "New Resource '%s' XHR %s -> %d %s, Content-type: '%s' %u bytes",
                url.c_str(), method.c_str(), status, statusText.c_str(), responseMimeType.c_str(), responseLength);
    if (factory && factory->isNetworkLogEnabled()) {
        auto entry = std::make_shared<HttpLogEntry>();
        entry->time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        entry->method = method;
        entry->uri = uri;
        entry->initiatorURI = initiator;
        entry->initiatorLine = line;
        entry->status = status;
        entry->responseType = ContentType(mediaType);
        // Only a textual payload is copied into the log entry; for others it holds just the
        // length. `data` is tested because an address without data gets here too.
        if (ContentType::isTextual(entry->responseType) && data)
            entry->responseBody.assign(data->getPayload().begin(), data->getPayload().end());
        entry->contentLength = expectedLength;
        for (const auto& [name, value] : requestHeaders)
            entry->requestHeaders += from_ci(name) + ":  " + value + "\r\n";
        factory->addNetworkLogEntry(std::move(entry));
    }
}

} // namespace svg
