/*
 * Builds a document's global object and gives its scripts URL requests, WebDAV listings and serial
 * port output. Names are copied from a shared global on first use, except two library names that
 * read through to it. Requests take one of two paths: a queue whose run happens on a pool thread
 * when there is one, or jobs polled with the document's clock. Both end in deliverURLJob, which
 * calls the script back on the document's side. The queue's lists and flags are guarded by its own
 * lock, and closing a document must detach requests from it before they are freed.
 */
#include "device/svglib/scripthost/SVGGlobal.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceManager.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/webdav/WebDAVManager.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/Initiator.h"
#include "device/svglib/scripthost/XHRSendJob.h"
#include "device/svglib/scripthost/XMLHttpRequest.h"
#include "utils/QOVError.h"
#include "utils/QOVThreadPool.h"
#include "utils/qovlog.h"

#include <glib.h>
#include <js/ArrayBuffer.h>
#include <js/experimental/TypedData.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "device/svglib/scripthost/ScriptHost.h"
#include "device/svglib/scripthost/internal/Host.h"

namespace svg {

namespace {

// Logged by libraryNameSet on an attempted write to either library name, whether the write is then
// ignored or refused.
constexpr const char kGuardText[] = "jPlenar cannot be overridden. You must you the jPlenar library from the system.";

// Declared ahead of its body because the class operations table just below needs its address.
bool svgglobal_resolve(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolvedp);

// Only lazy name lookup is customised. The trace hook is the engine's own for globals and has to
// stay, since a collection marks the realm's standard objects through it.
const JSClassOps kSVGGlobalOps = {
    nullptr, // addProperty
    nullptr, // delProperty
    nullptr, // enumerate
    nullptr, // newEnumerate
    svgglobal_resolve,
    nullptr, // mayResolve
    nullptr, // finalize
    nullptr, // call
    nullptr, // construct
    JS_GlobalObjectTraceHook,
};

const JSClass kSVGGlobalClass = {"SVGGlobal", JSCLASS_GLOBAL_FLAGS, &kSVGGlobalOps, nullptr, nullptr, nullptr};

// Gives null when this thread has no engine or the engine knows no runtime for the global, and
// callers treat that as "nothing shared". The pointer comes back unrooted, so each caller puts it
// into a Rooted before doing anything that may allocate.
JSObject* sharedOf(JSContext* cx, JS::HandleObject documentGlobal)
{
    ThreadEngine* engine = ThreadEngine::current();
    ScriptRuntime* runtime = engine ? engine->runtimeOf(documentGlobal) : nullptr;
    (void)cx;
    return runtime ? runtime->sharedGlobal.get() : nullptr;
}

// A name read for the first time in a document: the shared global's value, copied.
bool svgglobal_resolve(JSContext* cx, JS::HandleObject obj, JS::HandleId id, bool* resolvedp)
{
    *resolvedp = false;
    // Leaving resolvedp false and returning true tells the engine that the name is simply not
    // here. Returning false would mean an exception is being thrown.
    JS::RootedObject shared(cx, sharedOf(cx, obj));
    if (!shared)
        return true;
    bool has = false;
    if (!JS_HasOwnPropertyById(cx, shared, id, &has) || !has)
        return true;
    JS::RootedValue value(cx);
    // A shared getter that throws must not break an unrelated read in the document, so the error
    // is cleared and the name is settled as undefined.
    if (!JS_GetPropertyById(cx, shared, id, &value)) {
        JS_ClearPendingException(cx);
        value.setUndefined();
    }
    // The copy is made once: the hook runs only while the document lacks the name, so a later
    // assignment in either global is not seen by the other. An object is copied by reference, so
    // its contents stay common to both. JSPROP_RESOLVING keeps the definition from calling this
    // hook again.
    if (!JS_DefinePropertyById(cx, obj, id, value, JSPROP_RESOLVING))
        return false;
    *resolvedp = true;
    return true;
}

// "$" and "jPlenar" belong to the content library: a document reads the shared one and may not
// replace it.
bool libraryNameGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject callee(cx, &args.callee());
    // Slot 0 holds the property name that defineLibraryName stored, which lets one native serve
    // both names. The value is fetched from the shared global at each read, so a library loaded
    // later is seen, unlike names copied by svgglobal_resolve.
    JS::RootedValue name(cx, js::GetFunctionNativeReserved(callee, 0));
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedObject shared(cx, global ? sharedOf(cx, global) : nullptr);
    args.rval().setUndefined();
    if (!shared)
        return true;
    JS::RootedId id(cx);
    if (!JS_ValueToId(cx, name, &id))
        return false;
    return JS_GetPropertyById(cx, shared, id, args.rval());
}

bool libraryNameSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject callee(cx, &args.callee());
    JS::RootedValue name(cx, js::GetFunctionNativeReserved(callee, 0));
    args.rval().setUndefined();
    if (ms_cx.container)
        ms_cx.container->jscriptLog(4, kGuardText);
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedObject shared(cx, global ? sharedOf(cx, global) : nullptr);
    JS::RootedId id(cx);
    bool has = false;
    // When the shared global already owns the name, the assignment has no effect and the script
    // goes on. Without a shared global, or before the library has defined the name there, the
    // assignment throws instead.
    if (shared && JS_ValueToId(cx, name, &id) && JS_HasOwnPropertyById(cx, shared, id, &has) && has)
        return true; // the write of a read-only name: ignored
    return throwDOMException(cx, 7);
}

// Installs the name as an accessor pair rather than a value. Being an own property from the start,
// it never reaches svgglobal_resolve and so is never copied. JSPROP_PERMANENT stops a script from
// deleting or redefining it to get round the setter.
bool defineLibraryName(JSContext* cx, JS::HandleObject global, const char* name)
{
    JS::RootedValue nameValue(cx);
    if (!JS_NewStringValue(cx, name, &nameValue))
        return false;
    JSFunction* getter = js::NewFunctionWithReserved(cx, &libraryNameGet, 0, 0, name);
    // Made only if the getter exists, so the single test of the setter below covers the failure of
    // either.
    JSFunction* setter = getter ? js::NewFunctionWithReserved(cx, &libraryNameSet, 1, 0, name) : nullptr;
    if (!setter)
        return false;
    JS::RootedObject getterObject(cx, JS_GetFunctionObject(getter));
    JS::RootedObject setterObject(cx, JS_GetFunctionObject(setter));
    // Both functions need the name in their slot before the property is defined, because the
    // natives read it without checking.
    js::SetFunctionNativeReserved(getterObject, 0, nameValue);
    js::SetFunctionNativeReserved(setterObject, 0, nameValue);
    return JS_DefineProperty(cx, global, name, getterObject, setterObject, JSPROP_PERMANENT | JSPROP_RESOLVING);
}

} // namespace

// Returns null if any step fails, leaving the half-built global to the collector. The container is
// attached before any property is defined, and finishDocumentGlobal comes last, so it finds the
// window and library names in place.
JSObject* newSVGGlobal(JSContext* cx, ScriptRuntime* runtime, Container* container)
{
    JS::RootedObject global(cx, newDocumentRealm(cx, runtime, &kSVGGlobalClass));
    if (!global)
        return nullptr;
    jsa::setContainerOfGlobal(global, container);
    JSAutoRealm realm(cx, global);
    // "window" is the global itself, read-only and permanent, so window.x and a plain x name the
    // same property for the life of the document.
    if (!JS_DefineProperty(cx, global, "window", global, JSPROP_READONLY | JSPROP_PERMANENT | JSPROP_RESOLVING) ||
        !defineLibraryName(cx, global, "$") || !defineLibraryName(cx, global, "jPlenar") ||
        !finishDocumentGlobal(cx, runtime, container, global))
        return nullptr;
    return global;
}

// Connects this layer to the hook pointers through which the rest of the player reaches scripts.
// It has to run before the first document global is wanted, since the builders are set here.
void installScriptHost()
{
    // The WebDAV property names propFindURL asks for (nothing else in the player names them).
    ResourceManager::init();
    GlobalBuilders::ms_pfnBuildShared = &buildSharedGlobal;
    GlobalBuilders::ms_pfnNewDocumentGlobal = &newSVGGlobal;
    // Serialises an element into a buffer of its own and fills the output only on success, so a
    // failed serialisation leaves the caller's string as it was.
    HostHooks::ms_pfnMarkup = [](XMLElement* element, bool outer, std::string& out) {
        ByteBuffer buffer;
        buffer.appendElement(element, outer);
        if (buffer.failed())
            return false;
        out.assign(buffer.storage ? buffer.storage : "", buffer.length);
        return true;
    };
    HostHooks::ms_pfnElementsByTagName = &newElementsByTagName;
    // Static because Container keeps only its address, which must stay valid after this function
    // returns.
    static const Container::ScriptRequestHooks s_requests{
        [](Container* c, const ClockValue& now, DOMAsyncJob* queue) { return c->dispatchOperationComplete(now, queue); },
        [](Container* c, const ClockValue& now) { return c->dispatchResAcJobs(now); },
        [](Container* c, const ClockValue& now) { return c->dispatchXMLHttpJobs(now); }, &domAsyncJobPending,
        [](Container* c, JSContext* cx) {
            c->deleteDOMAsyncJob();
            c->deleteResAcJobs();
            c->deleteXMLHttpJobs(cx);
            c->deleteAudioPlayerObject();
        },
        [](Container* c, const ClockValue& now) { return c->dispatchAsyncAudioPlayerEvents(now); }};
    Container::ms_pScriptRequests = &s_requests;
    installStorageClass();
    installHIDClasses();
}

} // namespace svg

// --- asynchronous URL requests ---------------------------------------------------------------

namespace svg {

// Stands in for a feed while previewing: Container::getURL makes a job without a resource, and
// ResAcJob::dispatch answers it with this text. It has to remain a well-formed feed, as scripts
// parse it like a real one.
const char* const kPreviewRSSSample = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<rss>\n"
                                      "<channel>\n"
                                      "<title>Channel Name</title>\n"
                                      "<description>Channel Description</description>\n"
                                      "<item>\n"
                                      "<title>Title</title>\n"
                                      "<description>Description</description>\n"
                                      "</item>\n"
                                      "<item>\n"
                                      "<title>Title #2</title>\n"
                                      "<description>Description #2</description>\n"
                                      "</item>\n"
                                      "<item>\n"
                                      "<title>Title #3</title>\n"
                                      "<description>Description #3</description>\n"
                                      "</item>\n"
                                      "</channel>\n"
                                      "</rss>\n";

namespace {

const qovlog::LoggerPtr s_pScriptLogger = qovlog::getLogger("qov.script");

// Decides whether an XML declaration in the bytes may name the encoding. A missing type counts as
// XML, and so does a type ending in "+xml": "image/svg+xml" matches by its last four characters,
// while a bare "+xml" is too short.
bool xmlType(const std::string& mime)
{
    return mime.empty() || mime == "text/xml" || mime == "application/xml" || mime == "text/html" ||
           (mime.size() > 4 && mime.compare(mime.size() - 4, 4, "+xml") == 0);
}

// The encoding named by an XML declaration at the start of `bytes`, or "".
std::string declaredEncoding(const std::string& bytes)
{
    if (bytes.size() < 5 || bytes.compare(0, 5, "<?xml") != 0)
        return {};
    const size_t end = bytes.find("?>", 5);
    const size_t at = bytes.find("encoding=", 5);
    // An "encoding=" after the closing "?>" belongs to the document's body and must not be taken
    // for the declaration's.
    if (at == std::string::npos || (end != std::string::npos && at > end))
        return {};
    // The name "encoding=" is 9 characters long. In <?xml version="1.0" encoding="UTF-8"?> it
    // starts at 20, so the opening quote is at 29 and the closing one at 35, and the 5 characters
    // from 30 are returned.
    const size_t quote = at + 9;
    if (quote >= bytes.size() || (bytes[quote] != '"' && bytes[quote] != '\''))
        return {};
    const size_t close = bytes.find_first_of("\"'", quote + 1);
    if (close == std::string::npos || (end != std::string::npos && close > end))
        return {};
    return bytes.substr(quote + 1, close - quote - 1);
}

// These spellings go to the direct converter; another alias still works, but through g_convert.
// Case does not matter.
bool isLatin1(const std::string& charset)
{
    for (const char* name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"})
        if (g_ascii_strcasecmp(charset.c_str(), name) == 0)
            return true;
    return false;
}

// ISO-8859-1 to UTF-8: every byte is its own code point (eight ASCII bytes at a time).
void latin1ToUTF8(const unsigned char* in, size_t n, std::string& out)
{
    // Two output bytes per input byte is the worst case, so the loop writes without checking for
    // room, and the final resize cuts the string to what was used.
    out.resize(2 * n);
    char* o = out.data();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, in + i, 8);
            // The mask tests the top bit of all eight bytes at once. If none is set the word is
            // plain ASCII and is copied whole; otherwise one byte is converted and the test is
            // tried again from the next. memcpy allows the input to be unaligned.
            if ((word & 0x8080808080808080ull) == 0) {
                std::memcpy(o, in + i, 8);
                o += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char c = in[i++];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

} // namespace

// The encoding is chosen in order: an XML declaration (for XML-like types), the charset parameter
// of the content type, a byte order mark, then UTF-8. UTF-8 is passed on without validation and
// Latin-1 is converted here; the others go through g_convert. On failure, charset, error and
// produced are filled for the caller's message.
bool decodeToUTF8(const std::string& bytes, const ContentType& type, std::string& out, std::string& charset,
                  std::string& error, size_t& produced)
{
    charset = type.param("charset");
    if (xmlType(type.mimeType())) {
        std::string found = declaredEncoding(bytes);
        if (!found.empty())
            charset = found;
    }
    size_t skip = 0;
    // Reached only when nothing has named an encoding. The mark both selects the encoding and is
    // skipped, so it does not turn up as the first character. FF FE 00 00 has to be tested before
    // FF FE, or UTF-32LE text would be taken for UTF-16LE.
    if (charset.empty()) {
        const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
        const size_t n = bytes.size();
        charset = "utf-8";
        if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            skip = 3;
        else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF)
            charset = "utf-16be", skip = 2;
        else if (n >= 4 && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)
            charset = "utf-32le", skip = 4;
        else if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE)
            charset = "utf-16le", skip = 2;
        else if (n >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
            charset = "utf-32be", skip = 4;
    }
    if (g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0) {
        out.assign(bytes, skip, std::string::npos);
        return true;
    }
    if (isLatin1(charset)) {
        latin1ToUTF8(reinterpret_cast<const unsigned char*>(bytes.data()) + skip, bytes.size() - skip, out);
        return true;
    }
    GError* e = nullptr;
    gsize read = 0, written = 0;
    // read receives the number of input bytes consumed before an invalid sequence, which the
    // failure path uses to work out the position.
    gchar* converted = g_convert(bytes.data() + skip, static_cast<gssize>(bytes.size() - skip), "UTF-8",
                                 charset.c_str(), &read, &written, &e);
    if (converted) {
        if (written > 0)
            out.assign(converted, written);
        g_free(converted);
        if (e)
            g_error_free(e);
        return true;
    }
    error = e ? e->message : "unknown error";
    produced = 0;
    if (e) {
        // How far the text was good: the bytes before the failure, converted.
        gchar* head = g_convert(bytes.data() + skip, static_cast<gssize>(read), "UTF-8", charset.c_str(), nullptr,
                                &written, nullptr);
        produced = head ? written : 0;
        g_free(head);
        g_error_free(e);
    }
    return false;
}

// The callback is rooted for as long as the job holds it, since the script may keep no other
// reference while the request is under way. dropCallback is the counterpart.
URLJob::URLJob(Container* d, ScriptRef* c) : document(d), callback(c)
{
    if (callback)
        jsa::rootRef(callback);
}

URLJob::~URLJob()
{
    dropCallback();
}

// May be called repeatedly, as the pointer is cleared the first time. The root is removed only
// while the document still has a global, a script context and a live runtime; otherwise the
// reference is merely forgotten.
void URLJob::dropCallback()
{
    if (!callback)
        return;
    TopLevel* root = document ? document->topLevel() : nullptr;
    if (document && document->globalObject() && root && !root->scriptRuntimeDead() && document->scriptContextOf())
        jsa::unrootRef(callback);
    callback = nullptr;
}

// Stores the answer as UTF-8 for defineResult. A failed conversion is reported but does not change
// success, which speaks of the transfer alone. An empty answer raises no alert.
void URLJob::setContent(const std::string& bytes, const ContentType& type)
{
    contentType = type;
    std::string charset, error;
    size_t produced = 0;
    if (!decodeToUTF8(bytes, type, content, charset, error, produced) && !bytes.empty() && document)
        mediaAlert(document, strfmt("Character set conversion error in result of %s for URI \"%s\", from encoding "
                                    "%s to utf-8, error=\"%s\" at position %lu.",
                                    getName(), getURIString().c_str(), charset.c_str(), error.c_str(),
                                    static_cast<unsigned long>(produced)));
}

bool URLJob::defineResult(JSContext* cx, JSObject* resultObject)
{
    JS::RootedObject out(cx, resultObject);
    JS::RootedValue value(cx, JS::NullValue());
    // A failed job with no text gives null, while a successful empty answer gives an empty string,
    // so a script can tell them apart. The text ends at its first NUL: the five bytes "ab", NUL,
    // "cd" arrive as "ab".
    if (success || !content.empty()) {
        const size_t n = ::strnlen(content.data(), content.size());
        if (!JS_NewStringValue(cx, content.data(), n, &value))
            value.setNull();
    }
    return JS_DefineProperty(cx, out, "content", value, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT);
}

// Built on the script thread. The resource and the trust flag are taken from the document now, so
// that run has its own copies and does not ask the document for them from a pool thread.
URLRequest::URLRequest(Container* d, ScriptRef* c, URI u, URI i, int32_t line)
    : URLJob(d, c), uri(std::move(u)), initiator(std::move(i)), initiatorLine(line)
{
    if (d) {
        resource = d->resource();
        trusted = d->isTrusted();
    }
}

namespace {

// Schemes a document may fetch: its own device's only when it is trusted.
bool schemeAllowed(const URI& uri, bool trusted)
{
    const std::string& scheme = uri.getScheme();
    return trusted || scheme == "http" || scheme == "https" || scheme == "data";
}

} // namespace

bool schemeAllowedFor(const URI& uri, bool trusted)
{
    return schemeAllowed(uri, trusted);
}

namespace {

// An answer past the body limit: the one failure of a request that the resource layer does not
// log itself, so the request says it.
struct BodyTooBig : QOVError {
    BodyTooBig() : QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big") {}
};

// Common wording for alerts. getName and getURIString are asked of the job, so the text fits
// whichever kind of request failed.
std::string failureText(const URLJob& job, const std::exception& e)
{
    return strfmt("%s error on URI \"%s\": %s", job.getName(), job.getURIString().c_str(), e.what());
}

// The answer bytes of an accessor, in blocks.
std::string readAll(ResAc& resource)
{
    std::string bytes;
    std::unique_ptr<char[]> block(new char[65536]);
    for (;;) {
        const size_t n = resource.read(block.get(), 65536, false);
        if (n == 0)
            break;
        // Tested before the block is appended, so the text never grows past the limit; an answer
        // of exactly kXHRBodyLimit bytes is still accepted.
        if (bytes.size() + n > kXHRBodyLimit)
            throw BodyTooBig();
        bytes.append(block.get(), n);
    }
    return bytes;
}

} // namespace

// Runs on the queue's thread and must not touch script objects. The outcome is left in members
// (success, content, alertText), which dispatchOperationComplete reads later on the script thread.
void GetURLRequest::run()
{
    try {
        if (!resource || !schemeAllowed(uri, trusted))
            return;
        ResourceOptions options;
        // This path asks for no particular freshness; the cache choices that getURL's flags make
        // apply only to polled jobs.
        options.freshness = ResourceOptions::FRESHNESS_NONE;
        std::shared_ptr<ResAc> child = resource->newChild(uri, initiator, initiatorLine, options);
        if (child && child->get(ResAc::GET_DEFAULT)) {
            std::string bytes = readAll(*child);
            success = true;
            setContent(bytes, child->getContentType());
        }
    } catch (const BodyTooBig& e) {
        alertText = failureText(*this, e);
    } catch (const std::exception&) {
    }
}

PostURLRequest::PostURLRequest(Container* d, ScriptRef* c, URI u, URI i, int32_t line, std::string b, std::string t)
    : URLRequest(d, c, std::move(u), std::move(i), line), body(std::move(b)), requestType(std::move(t))
{
}

void PostURLRequest::run()
{
    try {
        ResourceFactory* factory = resource ? resource->factory() : nullptr;
        URI target = uri;
        // Only a reference with a path is resolved against the document. An empty one keeps its
        // empty scheme and is refused by the next test, which admits http and https only.
        if (target.getScheme().empty() && (target.getPath().hasSegments() || target.getPath().isDirectory()) && factory)
            target.resolve(resource->baseURI());
        if (!factory || (target.getScheme() != "http" && target.getScheme() != "https"))
            throw QOVError(QOVError::INPUT_NOT_VALID, "String not valid");
        std::unique_ptr<HttpRequestSimple> request = factory->newHttpRequest(target, initiator, initiatorLine);
        request->setMethod("POST");
        if (!trusted && !(resource->baseURI().getOrigin() == target.getOrigin())) {
            // Nothing of the device's own goes to another origin for an untrusted document.
            request->setAutoCredentials(false, 0);
            request->setSendCookies(false);
            request->setSendMorvanelHeaders(false);
        }
        // Nor once a server redirects a same-origin request to another origin.
        if (!trusted)
            request->setDeviceDataOnOriginOnly(true);
        std::string response;
        auto sink = [&response](const void* data, size_t n) {
            // Guards the real size as data arrives; the check in the status callback relies on the
            // announced length, which may be absent or too small.
            if (response.size() + n > kXHRBodyLimit)
                throw BodyTooBig();
            response.append(static_cast<const char*>(data), n);
            return true;
        };
        auto status = [&response](int, long length) {
            // A length of zero or less tells nothing usable, so nothing is reserved. An announced
            // length over the limit ends the request before its body is collected.
            if (length > 0) {
                if (static_cast<unsigned long>(length) > kXHRBodyLimit)
                    throw BodyTooBig();
                response.reserve(static_cast<size_t>(length));
            }
        };
        auto source = [this](void* to, size_t room) -> size_t {
            // Hands the body out in pieces and returns 0 at its end. With a body of 10 bytes and
            // room for 4, successive calls give 4, 4, 2 and 0.
            const size_t n = std::min(room, body.size() - uploadPosition);
            std::memcpy(to, body.data() + uploadPosition, n);
            uploadPosition += n;
            return n;
        };
        auto rewind = [this](long offset) {
            // Lets the transfer send the body again from an earlier point. An offset equal to the
            // body's size is valid and means that nothing remains.
            if (offset < 0 || static_cast<size_t>(offset) > body.size())
                return false;
            uploadPosition = static_cast<size_t>(offset);
            return true;
        };
        const int code = request->perform(sink, status, source, rewind, requestType,
                                          static_cast<int64_t>(body.size()), nullptr, 1.0);
        // Another status leaves success false and the content unset, so the script receives null
        // for it, even if the server sent an error page.
        if (code >= 200 && code <= 299) {
            success = true;
            setContent(response, request->contentType());
        }
    } catch (const BodyTooBig& e) {
        alertText = failureText(*this, e);
    } catch (const QOVError& e) {
        // The transfer rethrows what a callback threw, as a plain error of the same text.
        if (e.code() == QOVError::FILE_BAD_CONTENT && std::strcmp(e.what(), BodyTooBig().what()) == 0)
            alertText = failureText(*this, e);
    } catch (const std::exception&) {
    }
}

// What the background fetch of a job read of its copy.
struct ResAcJob::Read {
    std::string bytes;
    bool whole = false;  // read to its end
    bool tooBig = false; // over kXHRBodyLimit
};

// The server's name is kept from the start because the Load counts are keyed by it: every increase
// and decrease for this job must reach the same entry. A preview job has no resource and never
// takes part in the counts.
ResAcJob::ResAcJob(Container* d, ScriptRef* c, std::shared_ptr<ResAc> r, bool t)
    : URLJob(d, c), resource(std::move(r)), track(t)
{
    if (resource)
        m_server = resource->server();
}

ResAcJob::~ResAcJob() = default;

std::string ResAcJob::getURIString() const
{
    return resource ? resource->getURIUserStr() : std::string();
}

// Enters the job among those awaiting a first answer, or fails it when there are too many. Returns
// true only when the job is finished and must be deleted by the caller, which is the meaning of
// dispatch's result as well.
bool ResAcJob::wait(const ClockValue& now, bool& delivered, Load& load)
{
    // Counted once per job. A tracked job that has already delivered never counts again, so a slow
    // refresh takes no place from new requests.
    if (waiting || deliveredOnce)
        return false;
    if (!full(load)) {
        waiting = true;
        ++load.waiting;
        ++load.servers[m_server].waiting;
        return false;
    }
    // Past the bound: told now, as a failure, rather than kept while its server holds it.
    if (fetch) {
        // Dropping the fetch also gives back its place in the server's count, so that jobs polled
        // later in the same pass may start theirs.
        fetch.reset();
        fetched.reset();
        --load.servers[m_server].fetching;
    }
    try {
        resource->close();
    } catch (const std::exception&) {
    }
    // Tells dispatchResAcJobs why this job ended, for its one-time alert.
    load.refused = true;
    success = false;
    delivered = deliverURLJob(this, now, true);
    return true;
}

// The exact reverse of the count made in wait. The flag makes a second call harmless to the
// totals.
void ResAcJob::stopWaiting(Load& load)
{
    if (!waiting)
        return;
    waiting = false;
    --load.waiting;
    --load.servers[m_server].waiting;
}

// One poll of the job. It returns true when the job is over, while delivered says whether the
// script was called; a tracked job can deliver and still return false. Up to three polls with
// different outcomes may pass: start a fetch, find it still running, then adopt and deliver its
// result.
bool ResAcJob::dispatch(const ClockValue& now, bool& delivered, Load& load)
{
    delivered = false;
    if (!resource) {
        contentType = ContentType("application/xml+rss");
        content = kPreviewRSSSample;
        success = true;
        delivered = deliverURLJob(this, now, true);
        return true;
    }
    const auto kind = ResAc::GET_WHOLE;
    std::string bytes;
    bool complete = false;
    bool tooBig = false;
    std::exception_ptr failure;
    if (fetch) {
        // Still running: the job keeps its place in the counts and is asked again at the next
        // pass.
        if (!fetch->done())
            return false;
        // The copy's answer is the accessor's own from now on: its validators ask about the
        // next change, and a failure counts as the accessor's.
        failure = fetch->adopt();
        fetch.reset();
        --load.servers[m_server].fetching;
        std::shared_ptr<Read> r = std::move(fetched);
        tooBig = r->tooBig;
        complete = r->whole;
        bytes = std::move(r->bytes);
    } else {
        bool ready = false;
        try {
            // The first poll always asks. Later ones wait for a reported change, unless an earlier
            // change is still owed an answer.
            if (!due && !firstPoll && !resource->hasChanged(kind, 0))
                return false;
            firstPoll = false;
            // Remembers the wish to fetch across polls. If the bound below stops the job now, the
            // next poll tries again without needing hasChanged to report the same change twice.
            due = true;
            const bool left = resource->leaveFetchToCopy();
            // Nothing is started for a job past the bound, and the others ask again once a fetch
            // of the document from that server ends.
            if (left && (load.servers[m_server].fetching >= kMaxFetching || full(load)))
                return wait(now, delivered, load);
            due = false;
            ready = resource->get(kind);
            if (ready && left) {
                // Owned jointly by the job and the lambda. The background read writes here and not
                // into the job, so it still has somewhere to write if the job drops its fetch or
                // is deleted meanwhile.
                auto r = std::make_shared<Read>();
                // As on this thread: a read that fails part way leaves the content not whole.
                fetch = resac::BackgroundFetch::of(resource, kind, [r](ResAc& copy) {
                    try {
                        r->bytes = readAll(copy);
                        r->whole = true;
                    } catch (const BodyTooBig&) {
                        r->tooBig = true;
                    } catch (const std::exception&) {
                    }
                });
                // When no background fetch could be made, control falls through and the content is
                // read on this thread below.
                if (fetch) {
                    ++load.servers[m_server].fetching;
                    fetched = std::move(r);
                    return wait(now, delivered, load);
                }
            }
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure && !ready)
            return wait(now, delivered, load); // the cache's download pool fetches it meanwhile
        if (!failure) {
            // Stored, local or held content: read here without waiting.
            try {
                bytes = readAll(*resource);
                complete = true;
            } catch (const BodyTooBig&) {
                tooBig = true;
            } catch (const std::exception&) {
            }
        }
    }
    // An answer of either kind frees the job's place before the script is called.
    stopWaiting(load);
    // A tracked job outlives a failure: the script hears nothing, and the job asks again when the
    // resource next reports a change. A one-time job reports the failure and ends.
    if (failure) {
        if (track)
            return false;
        success = false;
        delivered = deliverURLJob(this, now, true);
        return true;
    }
    if (complete)
        success = true;
    if (tooBig && document)
        networkAlert(document, failureText(*this, BodyTooBig()));
    try {
        resource->close();
    } catch (const std::exception&) {
    }
    // A tracked re-read that failed part way waits for the next change.
    if (!deliveredOnce || complete) {
        setContent(bytes, resource->getContentType());
        delivered = deliverURLJob(this, now, !track);
        if (!track)
            return true;
        deliveredOnce = true;
    }
    return false;
}

// Frees what the queue still owns, wherever a request stands. It runs only once no worker will
// call run or done again: see done and Container::deleteDOMAsyncJob.
DOMAsyncJob::~DOMAsyncJob()
{
    for (URLRequest* r : pending)
        delete r;
    for (URLRequest* r : completed)
        delete r;
    delete current;
}

// Takes ownership of the request in every case. queued is true while a worker is due or busy, so
// the queue is handed to the pool once and later requests just join the list.
void DOMAsyncJob::queueRequest(URLRequest* request)
{
    std::unique_lock<QOVMutex> hold(*this);
    if (pending.size() < kMaxPending) {
        pending.push_back(request);
        if (!queued) {
            queued = true;
            if (pool) {
                // Released before the pool is told, because a worker may begin at once and needs
                // this lock in run.
                hold.unlock();
                if (!pool->queue(this, QOVThread::High, 3)) {
                    std::lock_guard<QOVMutex> again(*this);
                    queued = false;
                }
            } else {
                hold.unlock();
                // Without a pool the requests run here, before the call returns. Their callbacks
                // still wait for dispatchOperationComplete, so a script sees the same order of
                // events in both cases.
                do
                    run();
                while (!done());
            }
        }
        return;
    }
    hold.unlock();
    QOVLOG_WARN(s_pScriptLogger, "%s request skipped because the queue is full: %s", request->getName(),
                request->getURIString().c_str());
    // The script is told of the refusal at once, inside its own call to the request function, with
    // success false.
    deliverURLJob(request, ms_cx.time, true);
    delete request;
}

// Handles one request per call. The lock is held only to move the request between lists, never
// during the transfer, so the script thread can add requests or close the document meanwhile.
void DOMAsyncJob::run()
{
    URLRequest* request = nullptr;
    {
        std::lock_guard<QOVMutex> hold(*this);
        if (!deleted && !pending.empty()) {
            current = pending.front();
            pending.pop_front();
        }
        request = current;
    }
    if (request)
        request->run();
    std::lock_guard<QOVMutex> hold(*this);
    // Finished requests are appended in the order they ran, which is the order their callbacks
    // will come in.
    if (current)
        completed.push_back(current);
    current = nullptr;
}

// Decides, after each run, whether there is more to do. The decision and the change of queued
// share one lock, so a request added just before is seen here and one added just after makes
// queueRequest start the queue anew.
bool DOMAsyncJob::done()
{
    std::unique_lock<QOVMutex> hold(*this);
    if (deleted) {
        // The lock belongs to the object being deleted, so it must be released first. After a true
        // result from here the queue no longer exists and must not be touched.
        hold.unlock();
        delete this;
        return true;
    }
    queued = !pending.empty();
    return !queued;
}

// Counts finished requests too, since their callbacks have still to be made. The const_cast is
// needed only to take the lock.
bool domAsyncJobPending(const DOMAsyncJob* queue)
{
    if (!queue)
        return false;
    std::lock_guard<QOVMutex> hold(const_cast<DOMAsyncJob&>(*queue));
    return queue->queued || !queue->completed.empty();
}

// Returns true when the callback was called, even if it threw, and false when there was nothing to
// call or no result object could be made. dropOnFailure releases the callback only in that last
// case.
bool deliverURLJob(URLJob* job, const ClockValue& time, bool dropOnFailure)
{
    Container* document = job->document;
    JSContext* cx = document ? document->scriptContextOf() : nullptr;
    if (!cx || !jsa::refObject(job->callback))
        return false;
    // Rooted before anything here allocates: a collection the result's objects set off moves a
    // young callback, and a bare pointer to it would be left at its old place.
    JS::RootedObject callback(cx, jsa::refObject(job->callback));
    JS::RootedObject global(cx, jsa::documentGlobal(document));
    if (!global)
        return false;
    ScriptCallScope scope(document, time);
    JSAutoRealm realm(cx, global);
    JS::RootedObject result(cx, JS_NewPlainObject(cx));
    if (!result) {
        JS_ClearPendingException(cx);
        if (dropOnFailure)
            job->dropCallback();
        return false;
    }
    constexpr unsigned kAttrs = JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT;
    JS::RootedValue success(cx, JS::BooleanValue(job->success));
    JS_DefineProperty(cx, result, "success", success, kAttrs);
    // Virtual: plain jobs define the text as content, while a WebDAV listing defines an array.
    job->defineResult(cx, result);
    JS::RootedValue type(cx, JS::NullValue());
    if (!job->contentType.fullText().empty())
        jsa::utf8Value(cx, job->contentType.mimeType(), &type);
    JS_DefineProperty(cx, result, "contentType", type, kAttrs);
    // A property that could not be made is simply missing or null; the callback is still made, and
    // must not start with an old exception pending.
    JS_ClearPendingException(cx);
    JS::RootedValue function(cx, JS::ObjectValue(*callback));
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*result);
    JS::RootedValue rval(cx);
    // A function is called directly. Any other object is expected to have an operationComplete
    // method, which is called with the object as this.
    if (JS::IsCallable(callback))
        jsa::callInDocument(cx, document, time, function, function, args, &rval);
    else
        jsa::callInDocument(cx, document, time, function, function, args, &rval, "operationComplete");
    JS_ClearPendingException(cx);
    return true;
}

// --- the document's side ---------------------------------------------------------------------

DOMAsyncJob* Container::createDOMAsyncJob()
{
    if (m_pDOMAsyncJob)
        return m_pDOMAsyncJob;
    ResourceFactory* factory = m_pResource ? m_pResource->factory() : nullptr;
    if (!factory)
        return nullptr;
    bool hasManager = false;
    QOVThreadPool* pool = XMLHttpRequest::poolOf(factory, hasManager);
    // A manager without a pool means no requests can be served, so no queue is made and callers
    // drop the request. Where there is no manager at all, the queue is made without demanding a
    // pool.
    if (hasManager && !pool)
        return nullptr;
    m_pDOMAsyncJob = new DOMAsyncJob(pool);
    return m_pDOMAsyncJob;
}

namespace {

bool previewLocal(const URI& uri)
{
    const std::string& scheme = uri.getScheme();
    return scheme == "file" || scheme == "project" ||
           (scheme.empty() && (uri.getPath().hasSegments() || uri.getPath().isDirectory()));
}

// Compares each segment up to its first dot: "rss.xml" matches as "rss", whereas "rss2.xml" and
// "news.rss" do not.
bool hasRSSSegment(const URI& uri)
{
    for (const std::string& segment : uri.getPath().getSegments())
        if (segment.substr(0, segment.find('.')) == "rss")
            return true;
    return false;
}

} // namespace

// Bit 1 of flags selects a polled job instead of the queue; bits 2 (keep following changes) and 4
// (fixed freshness) matter only together with it. So 3 polls and keeps reporting changes under
// HTTP freshness rules, and 5 reports once with the fixed freshness time.
void Container::getURL(JSContext* cx, const URI& uri, const URI& initiator, int32_t line, ScriptRef* callback,
                       int32_t flags)
{
    (void)cx;
    // In these preview modes nothing remote is fetched. A URI that looks like a feed gets the
    // sample through a job without a resource; for others the callback is never made.
    if (m_pTopLevel && m_pTopLevel->previewMode() >= 2 && !previewLocal(uri)) {
        if (hasRSSSegment(uri))
            m_vResAcJobs.push_back(new ResAcJob(this, callback, nullptr, false));
        return;
    }
    const bool trusted = isTrusted();
    // The scheme test needs the absolute form, since a relative reference takes its scheme from
    // the document. The requests themselves are still given the URI as the script wrote it.
    URI target = uri;
    if (target.getScheme().empty() && m_pResource)
        target.resolve(m_pResource->baseURI());
    if (!schemeAllowed(target, trusted)) {
        networkAlert(this, "getURL of \"" + uri.toUserString(false) + "\" refused: the document " +
                               resourceUserString() + " may not read the device's resources");
        return;
    }
    if (flags & 1) {
        if (!m_pResource)
            return;
        ResourceOptions options;
        if (flags & 4) {
            options.freshness = ResourceOptions::FRESHNESS_FIXED;
            options.freshnessTime = 10000000000LL;
        } else {
            options.freshness = ResourceOptions::FRESHNESS_HTTP;
        }
        // Through the disk cache (when the player has one): its download pool fetches while
        // the job polls each frame, so a server that never answers holds no frame back.
        options.usage = ResourceOptions::USAGE_DATA;
        std::shared_ptr<ResAc> child;
        try {
            child = m_pResource->newChild(uri, initiator, line, options);
        } catch (const std::exception&) {
            return;
        }
        if (child)
            m_vResAcJobs.push_back(new ResAcJob(this, callback, child, (flags & 2) != 0));
        return;
    }
    DOMAsyncJob* queue = createDOMAsyncJob();
    if (queue)
        queue->queueRequest(new GetURLRequest(this, callback, uri, initiator, line));
}

void Container::postURL(JSContext*, const URI& uri, const URI& initiator, int32_t line, const std::string& body,
                        ScriptRef* callback, const std::string& contentType)
{
    if (m_pTopLevel && m_pTopLevel->previewMode() >= 2)
        return;
    DOMAsyncJob* queue = createDOMAsyncJob();
    if (queue)
        queue->queueRequest(new PostURLRequest(this, callback, uri, initiator, line, body, contentType));
}

void Container::propFindURL(JSContext*, const URI& uri, const URI& initiator, int32_t line, ScriptRef* callback,
                            int32_t depth)
{
    if (m_pTopLevel && m_pTopLevel->previewMode() >= 2)
        return;
    DOMAsyncJob* queue = createDOMAsyncJob();
    if (queue)
        queue->queueRequest(new PropFindURLRequest(this, callback, uri, initiator, line, depth));
}

// Delivers finished requests on the script thread until none are left. The result is that of the
// last delivery only.
bool Container::dispatchOperationComplete(const ClockValue& now, DOMAsyncJob* queue)
{
    bool last = false;
    for (;;) {
        URLRequest* request = nullptr;
        {
            std::lock_guard<QOVMutex> hold(*queue);
            if (queue->completed.empty())
                break;
            request = queue->completed.front();
            // Taken off the list under the lock, then delivered without it: the callback may
            // itself queue a request, which takes the same lock.
            queue->completed.pop_front();
        }
        getJSContext();
        if (!request->alertText.empty())
            networkAlert(this, request->alertText);
        last = deliverURLJob(request, now, true);
        delete request;
        // Compares pointers only, because the queue may already be freed by the time the callback
        // returns.
        if (m_pDOMAsyncJob != queue)
            break; // the callback closed the document
    }
    return last;
}

bool Container::dispatchResAcJobs(const ClockValue& now)
{
    bool any = false;
    std::vector<ResAcJob*> jobs;
    // The list is emptied first, so a callback that calls getURL adds to a fresh vector instead of
    // changing the one being walked.
    jobs.swap(m_vResAcJobs);
    // The counts are made anew from the jobs at each pass, then kept up to date by the jobs as
    // they are polled in turn.
    ResAcJob::Load load;
    for (const ResAcJob* job : jobs) {
        ResAcJob::Load::OfServer& server = load.servers[job->server()];
        load.waiting += job->waitingFirst() ? 1 : 0;
        server.waiting += job->waitingFirst() ? 1 : 0;
        server.fetching += job->fetching() ? 1 : 0;
    }
    std::vector<ResAcJob*> kept;
    for (size_t i = 0; i < jobs.size(); ++i) {
        bool delivered = false;
        if (jobs[i]->dispatch(now, delivered, load)) {
            // Said once until nothing waits: a poll of a silent server would say it each time.
            if (load.refused && !m_bResAcJobsFullSaid) {
                m_bResAcJobsFullSaid = true;
                networkAlert(this, strfmt("getURL of \"%s\" failed at once: %zu getURL requests are waiting for "
                                          "their servers, %zu for its own; later ones fail so until one is "
                                          "answered",
                                          jobs[i]->getURIString().c_str(), load.waiting,
                                          load.servers[jobs[i]->server()].waiting));
            }
            delete jobs[i];
        } else {
            kept.push_back(jobs[i]);
        }
        any |= delivered;
    }
    if (load.waiting == 0)
        m_bResAcJobsFullSaid = false;
    // Jobs a callback made meanwhile come after the older ones.
    kept.insert(kept.end(), m_vResAcJobs.begin(), m_vResAcJobs.end());
    m_vResAcJobs.swap(kept);
    return any;
}

// Ends the queue from the script thread without waiting for a transfer under way. Requests are
// detached here, while the script context may still be alive, because their destructors may run
// later on a worker.
void Container::deleteDOMAsyncJob()
{
    DOMAsyncJob* queue = m_pDOMAsyncJob;
    if (!queue)
        return;
    m_pDOMAsyncJob = nullptr;
    std::unique_lock<QOVMutex> hold(*queue);
    for (URLRequest* r : queue->pending) {
        // Must come before the document pointer is cleared: dropCallback needs the document to
        // remove the root, and without it the callback would stay rooted.
        r->dropCallback();
        r->document = nullptr;
    }
    for (URLRequest* r : queue->completed) {
        r->dropCallback();
        r->document = nullptr;
    }
    // The running request cannot be deleted under the worker. It is only detached; run then moves
    // it to completed, and the queue's destructor frees it.
    if (queue->current) {
        queue->current->dropCallback();
        queue->current->document = nullptr;
    }
    if (queue->queued) {
        queue->deleted = true; // the worker's done frees it
        return;
    }
    hold.unlock();
    delete queue;
}

void Container::deleteResAcJobs()
{
    std::vector<ResAcJob*> jobs;
    jobs.swap(m_vResAcJobs);
    m_bResAcJobsFullSaid = false;
    for (ResAcJob* job : jobs)
        delete job;
}

// --- natives ---------------------------------------------------------------------------------

namespace {

// A value that cannot be turned into text gives false with the exception cleared, so the natives
// using this do nothing quietly instead of throwing.
bool urlArgument(JSContext* cx, JS::HandleValue value, URI& uri)
{
    std::string text;
    if (!jsa::toUTF8(cx, value, text)) {
        JS_ClearPendingException(cx);
        return false;
    }
    uri = URI::fromString(text);
    return true;
}

// Accepts any object, not just functions, because deliverURLJob can call a method of it. Null
// means no callback, and the natives then start no request.
ScriptRef* callbackArgument(JSContext* cx, JS::HandleValue value)
{
    if (!value.isObject())
        return nullptr;
    return jsa::refFor(cx, &value.toObject());
}

bool getURLFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    URI uri;
    if (args.length() < 2 || !container || !urlArgument(cx, args[0], uri))
        return true;
    ScriptRef* callback = callbackArgument(cx, args[1]);
    if (!callback)
        return true;
    int32_t flags = 0;
    // A usable third argument is taken as given. Otherwise the scheme decides: http and https get
    // 0, the queued request, while others, among them relative references with their empty scheme,
    // get 1 and are polled.
    if (args.length() >= 3 && JS_ValueToInt(cx, args[2], &flags)) {
    } else {
        const std::string& scheme = uri.getScheme();
        flags = (scheme != "http" && scheme != "https") ? 1 : 0;
    }
    JS_ClearPendingException(cx);
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    container->getURL(cx, uri, initiator, line, callback, flags);
    container->setTouchedByScripts();
    return true;
}

bool postURLFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    URI uri;
    std::string body, type = "text/plain";
    if (args.length() < 3 || !container || !urlArgument(cx, args[0], uri) || !jsa::toUTF8(cx, args[1], body)) {
        JS_ClearPendingException(cx);
        return true;
    }
    ScriptRef* callback = callbackArgument(cx, args[2]);
    if (!callback)
        return true;
    // An unusable content type falls back to the default rather than cancelling the post, unlike
    // an unusable URI or body.
    if (args.length() >= 4 && !jsa::toUTF8(cx, args[3], type))
        type = "text/plain";
    JS_ClearPendingException(cx);
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    container->postURL(cx, uri, initiator, line, body, callback, type);
    container->setTouchedByScripts();
    return true;
}

// --- serial ports ----------------------------------------------------------------------------

bool sendComPort(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    std::string port, command;
    if (args.length() < 2 || !container || !jsa::toUTF8(cx, args[0], port) || !jsa::toUTF8(cx, args[1], command)) {
        JS_ClearPendingException(cx);
        return true;
    }
    std::vector<std::string> parameters;
    for (unsigned i = 2; i < args.length(); ++i) {
        std::string text;
        // Stops at the first argument that has no text form; those before it are still sent.
        if (!jsa::toUTF8(cx, args[i], text))
            break;
        parameters.push_back(std::move(text));
    }
    JS_ClearPendingException(cx);
    // Checked after the arguments are converted, so a malformed call is ignored without an alert.
    if (!container->isTrusted()) {
        networkAlert(container, "sendComPort refused: the document " + container->resourceUserString() +
                                    " may not drive the device's ports");
        return true;
    }
    container->addAuxCommand(ms_cx.time, port, command, parameters);
    return true;
}

// The bytes writeCOMPort sends for a value; false when nothing is to be sent (a pending error
// when `failed`).
bool comBytes(JSContext* cx, JS::HandleValue data, std::string& bytes, bool& failed)
{
    failed = false;
    if (data.isObject()) {
        JS::RootedObject object(cx, &data.toObject());
        uint8_t* b = nullptr;
        int32_t n = 0;
        if (getBufferData(cx, object, b, n)) {
            bytes.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(std::max(n, 0)));
            return true;
        }
        JS_ClearPendingException(cx);
        // Looks through wrappers, so a buffer from another global is recognised too.
        JSObject* unwrapped = js::CheckedUnwrapStatic(object);
        if (unwrapped) {
            bool shared = false;
            // The data pointers are good only while no collection can run, so the bytes are copied
            // inside this scope and nothing in it may allocate script objects.
            JS::AutoCheckCannotGC nogc;
            if (JS_IsArrayBufferViewObject(unwrapped)) {
                const size_t length = JS_GetArrayBufferViewByteLength(unwrapped);
                const char* p = static_cast<const char*>(JS_GetArrayBufferViewData(unwrapped, &shared, nogc));
                if (length > 0 && p) {
                    bytes.assign(p, length);
                    return true;
                }
            } else if (JS::IsArrayBufferObject(unwrapped)) {
                const size_t length = JS::GetArrayBufferByteLength(unwrapped);
                const char* p = reinterpret_cast<const char*>(JS::GetArrayBufferData(unwrapped, &shared, nogc));
                if (length > 0 && p) {
                    bytes.assign(p, length);
                    return true;
                }
            }
        }
        bool isArray = false;
        if (JS::IsArrayObject(cx, object, &isArray) && isArray) {
            uint32_t length = 0;
            if (!JS::GetArrayLength(cx, object, &length)) {
                failed = true;
                return false;
            }
            // Filled with zeros first, so an element that cannot be converted still holds its
            // place as a 0 byte. Only the low eight bits of a number are sent: 300 goes out as 44.
            bytes.assign(length, '\0');
            for (uint32_t i = 0; i < length; ++i) {
                JS::RootedValue element(cx);
                int32_t v = 0;
                if (JS_GetElement(cx, object, i, &element) && JS_ValueToInt(cx, element, &v))
                    bytes[i] = static_cast<char>(v & 0xFF);
                JS_ClearPendingException(cx);
            }
            return true;
        }
        JS_ClearPendingException(cx);
    }
    JS::RootedString s(cx, JS::ToString(cx, data));
    if (!s) {
        JS_ClearPendingException(cx);
        return false;
    }
    const size_t length = JS_GetStringLength(s);
    std::vector<char16_t> units(length);
    if (JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), length), s)) {
        // One byte per UTF-16 unit, keeping the low half: "A" is sent as 0x41 and the euro sign,
        // U+20AC, as 0xAC. Scripts can therefore write raw bytes as characters up to U+00FF.
        bytes.resize(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(units[i] & 0xFF);
    }
    JS_ClearPendingException(cx);
    return true;
}

bool writeCOMPort(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (args.length() == 0)
        return true;
    int32_t port = 0;
    JS::RootedValue data(cx, args[0]);
    // With one argument it is the data, for port 0; with two the port comes first. A negative or
    // unusable port number becomes 0.
    if (args.length() >= 2) {
        if (!JS_ValueToInt(cx, args[0], &port) || port < 0)
            port = 0;
        JS_ClearPendingException(cx);
        data = args[1];
    }
    if (data.isNull())
        return true;
    std::string bytes;
    bool failed = false;
    // When failed is set an exception is pending, and returning false passes it on to the script.
    // Otherwise there is just nothing to send.
    if (!comBytes(cx, data, bytes, failed))
        return !failed;
    Container* container = ms_cx.container;
    TopLevel* root = ms_cx.topLevel ? ms_cx.topLevel : (container ? container->topLevel() : nullptr);
    if (!root)
        return true;
    if (!container || !container->isTrusted()) {
        networkAlert(container, "writeCOMPort refused: the document " +
                                    (container ? container->resourceUserString() : std::string()) +
                                    " may not drive the device's ports");
        return true;
    }
    root->pushOutgoingReport(
        std::make_shared<COMReport>(OrderedReport::COM_SENT, UTCClockValue(0), port, std::move(bytes)));
    return true;
}

bool propFindURLFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Container* container = ms_cx.container;
    URI uri;
    if (args.length() < 2 || !container || !urlArgument(cx, args[0], uri))
        return true;
    ScriptRef* callback = callbackArgument(cx, args[1]);
    if (!callback)
        return true;
    int32_t depth = 1;
    if (args.length() >= 3) {
        // Infinity, the WebDAV word for a whole tree, becomes depth 2. Only 0 and 1 are kept as
        // numbers, and any other value means 1; a plain 2 thus lists one level, not the tree.
        if (args[2].isNumber() && std::isinf(args[2].toNumber()))
            depth = 2;
        else if (!JS_ValueToInt(cx, args[2], &depth) || (depth != 0 && depth != 1))
            depth = 1;
    }
    JS_ClearPendingException(cx);
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    container->propFindURL(cx, uri, initiator, line, callback, depth);
    container->setTouchedByScripts();
    return true;
}

const JSFunctionSpec kRequestFunctions[] = {JS_FN("getURL", getURLFunction, 2, 0),
                                            JS_FN("propFindURL", propFindURLFunction, 2, 0),
                                            JS_FN("postURL", postURLFunction, 3, 0),
                                            JS_FN("sendComPort", sendComPort, 2, 0),
                                            JS_FN("writeCOMPort", writeCOMPort, 1, 0), JS_FS_END};

} // namespace

bool defineRequestFunctions(JSContext* cx, JS::HandleObject global)
{
    return JS_DefineFunctions(cx, global, kRequestFunctions);
}

} // namespace svg

// --- WebDAV listings -------------------------------------------------------------------------

namespace svg {

PropFindURLRequest::PropFindURLRequest(Container* d, ScriptRef* c, URI u, URI i, int32_t line, int32_t dp)
    : URLRequest(d, c, std::move(u), std::move(i), line), depth(dp)
{
    // Set at once and not from an answer, so the result carries this type even when the listing
    // fails.
    contentType = ContentType("application/json");
}

void PropFindURLRequest::run()
{
    try {
        ResourceFactory* factory = resource ? resource->factory() : nullptr;
        if (!factory)
            throw QOVError(QOVError::INPUT_BAD_STATE, "No resource factory");
        const URI& documentURI = resource->baseURI();
        URI target;
        // A URI with neither scheme nor path means the folder that holds the document itself.
        if (!uri.getScheme().empty() || uri.getPath().hasSegments() || uri.getPath().isDirectory()) {
            target = uri;
            target.resolve(documentURI);
        } else {
            target = URI(documentURI.getOrigin(), documentURI.getPath().resourceDir());
        }
        // Listing members needs a folder, so the path is marked as one even if the script left out
        // the final slash. With depth 0 the path stays as given, since it may name a file.
        if (depth != 0) {
            URI::Path path = target.getPath();
            path.setDirectory(true);
            target.setPath(path);
        }
        // An untrusted document lists its own origin only, over http(s): the store clients use
        // the device's stored credentials and reach local folders.
        if (!trusted && (!(target.getOrigin() == documentURI.getOrigin()) ||
                         (target.getScheme() != "http" && target.getScheme() != "https")))
            throw QOVError(QOVError::INPUT_NOT_VALID,
                           "the document may list only its own origin, not " + target.toUserString(false));
        // Decides how each href will look in defineResult: a full URI when the origin or the user
        // part differs from the document's, and just a path otherwise.
        if (!(target.getOrigin() == documentURI.getOrigin()) || target.getUserInfo() != documentURI.getUserInfo())
            base = target;
        else
            base = URI(target.getPath());
        std::shared_ptr<ResourceManager> manager = factory->newResourceManager(target, initiator, initiatorLine);
        const LstXMLName names{XMLName(ResourceManager::CreationDate, XMLNamespaces::WEBDAV),
                               XMLName(ResourceManager::GetContentLength, XMLNamespaces::WEBDAV),
                               XMLName(ResourceManager::GetETag, XMLNamespaces::WEBDAV),
                               XMLName(ResourceManager::GetLastModified, XMLNamespaces::WEBDAV),
                               XMLName(ResourceManager::ResourceType, XMLNamespaces::WEBDAV)};
        manager->propFind(URI::Path(), names, result, static_cast<ResourceManager::Depth>(depth), nullptr, 0.0, 1.0);
        success = true;
    } catch (const std::exception& e) {
        alertText = strfmt("Error while listing URI \"%s\": %s", uri.toUserString(false).c_str(), e.what());
    }
}

namespace {

// A property's value when its status is 2xx; null otherwise.
const ResourceManager::DavProperties* present(const ResourceManager::MapNameProperty& props, const Quark& name)
{
    // A server answers per property, so a listing may succeed while one property has status 404;
    // that one is then given as null.
    auto it = props.find(XMLName(name, XMLNamespaces::WEBDAV));
    if (it == props.end() || it->second.status < 200 || it->second.status > 299)
        return nullptr;
    return &it->second;
}

// Without a value, or if the Date cannot be made, the property is still set, to null, so each
// entry has the same set of names.
bool setDate(JSContext* cx, JS::HandleObject entry, const char* name, bool has, double ms)
{
    JS::RootedValue v(cx, JS::NullValue());
    if (has) {
        JSObject* date = JS::NewDateObject(cx, JS::TimeClip(ms));
        if (date)
            v.setObject(*date);
    }
    return JS_SetProperty(cx, entry, name, v);
}

} // namespace

// Replaces the text content with an array of entries. A failed listing gives an empty array, and
// null appears only when the array itself could not be made, so scripts should look at success.
bool PropFindURLRequest::defineResult(JSContext* cx, JSObject* resultObject)
{
    JS::RootedObject out(cx, resultObject);
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    JS::RootedValue content(cx, JS::ObjectOrNullValue(array));
    JS_ClearPendingException(cx);
    if (array && success) {
        uint32_t index = 0;
        bool first = true;
        for (const auto& [path, props] : result) {
            // Below a folder the first entry is taken for the folder itself and left out. With
            // depth 0 it is the thing asked about, so it is kept, with a null filename.
            if (first && depth != 0) {
                first = false;
                continue;
            }
            first = false;
            JS::RootedObject entry(cx, JS_NewPlainObject(cx));
            if (!entry)
                break;
            JS::RootedValue v(cx, JS::NullValue());
            if (depth != 0)
                jsa::utf8Value(cx, path.resourceName().toString(), &v);
            JS_SetProperty(cx, entry, "filename", v);
            // The entry's path is relative to the listed one and is appended to it; the other
            // parts of the base, if it has any, carry over to each href.
            URI href = base;
            URI::Path full = base.getPath();
            full.append(path);
            href.setPath(full);
            jsa::utf8Value(cx, href.toString(), &v);
            JS_SetProperty(cx, entry, "href", v);
            const auto* p = present(props, ResourceManager::CreationDate);
            int64_t seconds = 0;
            setDate(cx, entry, "creationdate", p && ical::parseISO8601(p->value, seconds), double(seconds) * 1000.0);
            p = present(props, ResourceManager::GetContentLength);
            long length = -1;
            v.setNull();
            // Text that is not a number, or a negative one, leaves null: "1024" gives 1024 and
            // "-5" gives null.
            if (p && std::sscanf(p->value.c_str(), "%ld", &length) == 1 && length >= 0)
                v.setNumber(static_cast<double>(length));
            JS_SetProperty(cx, entry, "getcontentlength", v);
            p = present(props, ResourceManager::GetETag);
            v.setNull();
            if (p)
                jsa::utf8Value(cx, p->value, &v);
            JS_SetProperty(cx, entry, "getetag", v);
            p = present(props, ResourceManager::GetLastModified);
            // A missing or unreadable date ends as 0, and values below 1 become null. The division
            // turns nanoseconds into the milliseconds of a script Date: 1500000000 gives 1500.
            const int64_t ns = p ? UTCClockValue::parse_http_date(p->value).count() : 0;
            setDate(cx, entry, "getlastmodified", ns >= 1, double(ns / 1000000));
            p = present(props, ResourceManager::ResourceType);
            v.setNull();
            if (p)
                jsa::utf8Value(cx, is_resource_type_collection(p->value) ? "collection" : "file", &v);
            JS_SetProperty(cx, entry, "resourcetype", v);
            // Errors are cleared for each entry, so one bad property does not spoil the entries
            // after it.
            JS_ClearPendingException(cx);
            JS_SetElement(cx, array, index++, entry);
        }
    }
    JS_ClearPendingException(cx);
    return JS_DefineProperty(cx, out, "content", content, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT);
}

} // namespace svg
