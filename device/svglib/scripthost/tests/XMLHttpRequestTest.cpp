// XMLHttpRequest with its send jobs, validators, responses, Blob and FormData: the validators
// and jobs directly, the script face in a played document, the HTTP side against nginx on
// loopback (same-origin and cross-origin documents, CORS per location, the identity headers and
// credentials the peer saw).
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/internal/FormData.h"
#include "device/svglib/scripthost/XHRSendJob.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "device/svglib/scripthost/XMLHttpRequest.h"
#include "device/svglib/scripthost/tests/ScriptRows.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

using scripttest::ScriptDocument;

// The failing input is streamed into each message, so a broken row names itself. The loops use
// EXPECT, so one bad row does not hide the ones after it.
TEST(XHRSendJob, Validators)
{
    // A token needs at least one character. Separators such as space, tab, slash, colon and braces
    // are refused, and so is DEL (0x7f), but a byte from the upper half such as 0x80 passes.
    struct TokenCase {
        const char* text;
        bool ok;
    } tokens[] = {{"", false},        {"GET", true},   {"a b", false},  {"a/b", false},
                  {"x\x80y", true},   {"a\tb", false}, {"a:b", false},  {"!#$%&'*+-.^_`|~", true},
                  {"\x7f", false},    {"{x}", false}};
    for (const auto& c : tokens)
        EXPECT_EQ(svg::validateToken(c.text), c.ok) << c.text;
    // A line break is accepted only as a fold: CR LF followed by a space or a tab. CR LF before a
    // letter, a bare CR and a bare LF all fail, which keeps a value from starting a new header
    // line. A tab outside a fold fails too, while the empty value and UTF-8 bytes pass.
    struct FieldCase {
        const char* text;
        bool ok;
    } fields[] = {{"", true},          {"plain value", true}, {"a\r\n b", true}, {"a\r\n\tb", true},
                  {"a\rb", false},     {"a\tb", false},       {"a\r\nb", false}, {"\x7f", false},
                  {"caf\xc3\xa9", true}, {"a\nb", false}};
    for (const auto& c : fields)
        EXPECT_EQ(svg::validateFieldValue(c.text), c.ok) << c.text;
    // A missing type before the semicolon falls back to text/plain, and a trailing semicolon is
    // allowed. Outer quotes are stripped from a charset, but a doubled quote inside stays doubled.
    // The parameter name must match whole, ignoring case: "charsets=x" is valid and yields no
    // charset.
    struct TypeCase {
        const char* text;
        bool ok;
        const char* mime;
        const char* charset;
    } types[] = {
        {"TEXT/HTML; Charset=\"ISO-8859-1\"", true, "text/html", "ISO-8859-1"},
        {";charset=utf-16", true, "text/plain", "utf-16"},
        {"application/json", true, "application/json", ""},
        {"text/plain;", true, "text/plain", ""},
        {"text/plain; charset=\"a\"\"b\"", true, "text/plain", "a\"\"b"},
        {"text/plain; charset=\"open", false, "text/plain", ""},
        {"noslash", false, "", ""},
        {"text/", false, "", ""},
        {"te xt/plain", false, "", ""},
        {"text/plain; a b=c", false, "text/plain", ""},
        {"text/plain; charset=", false, "text/plain", ""},
        {"text/plain; charsets=x", true, "text/plain", ""},
    };
    // The mime type is compared on failing rows as well, because it is already filled in when a
    // later parameter is bad: 'charset="open' fails and still reports text/plain, whereas "text/"
    // fails and reports nothing. The charset means something only after success, so it is checked
    // only then.
    for (const auto& c : types) {
        std::string mime, charset;
        EXPECT_EQ(svg::validateContentType(c.text, mime, charset), c.ok) << c.text;
        EXPECT_EQ(mime, c.mime) << c.text;
        if (c.ok) {
            EXPECT_EQ(charset, c.charset) << c.text;
        }
    }
}

// A data URL needs no network, so the job that create returns has already finished and its result
// can be read without a frame or an event loop.
TEST(XHRSendJob, DataURLRows)
{
    struct Case {
        const char* method;
        const char* url;
        int status;
        const char* body;
        const char* mime;
        // Without a media type the URL counts as text/plain in US-ASCII; with a type but no
        // charset parameter the row would have to expect an empty charset.
        const char* charset;
    } cases[] = {
        {"GET", "data:text/csv;charset=utf-8,a%2Cb", 200, "a,b", "text/csv", "utf-8"},
        {"POST", "data:text/csv,a", 501, "", "", ""},
        {"get", "data:text/csv,a", 501, "", "", ""}, // methods reach the job upper-cased by open
        {"GET", "data:,plain", 200, "plain", "text/plain", "US-ASCII"},
    };
    for (const auto& c : cases) {
        URI uri = URI::fromString(c.url);
        // The job belongs to the caller, hence the unique_ptr around the raw pointer.
        std::unique_ptr<svg::XHRSendJob> job(
            svg::XHRSendJob::create(nullptr, nullptr, c.method, uri, "", "", false, URI(), -1));
        // ASSERT rather than EXPECT, since the next lines dereference the job.
        ASSERT_TRUE(job) << c.url;
        // A refused method is still a completed job: the 501 rows end in Done with an empty body,
        // not in Failed.
        EXPECT_EQ(job->state, svg::XHRSendJob::Done) << c.url;
        EXPECT_EQ(job->status, c.status) << c.url;
        // responseData may be null when there is no body, and building a std::string from a null
        // pointer is not allowed, so an empty literal stands in for it.
        EXPECT_EQ(std::string(job->responseData ? job->responseData : "", job->responseLength), c.body) << c.url;
        EXPECT_EQ(job->responseMimeType, c.mime) << c.url;
        EXPECT_EQ(job->responseCharset, c.charset) << c.url;
    }
    // For an unsupported scheme or a relative URI there is no job at all: create returns null
    // instead of a job in the Failed state, so callers have to check the pointer.
    EXPECT_EQ(svg::XHRSendJob::create(nullptr, nullptr, "GET", URI::fromString("ftp://h/x"), "", "", false, URI(), -1),
              nullptr);
    EXPECT_EQ(svg::XHRSendJob::create(nullptr, nullptr, "GET", URI::fromString("x.txt"), "", "", false, URI(), -1),
              nullptr);
}

// Every append is checked: 16 MiB is accepted, one byte more fails the job (no wrap in 32 bits,
// no silent drop), and the bytes all jobs hold count against the script memory budget.
TEST(XHRSendJob, EveryAppendIsCheckedAgainstTheLimits)
{
    // The response bytes are fed in by hand through appendResponseBytes, so no server has to
    // answer at this address.
    auto makeJob = [] {
        return std::unique_ptr<svg::XHRSendJob>(svg::XHRSendJob::create(
            nullptr, nullptr, "GET", URI::fromString("http://127.0.0.1:1/x"), "", "", false, URI(), -1));
    };
    // One block is 1 << 20 = 1,048,576 bytes, so sixteen of them make exactly 16,777,216, the 16
    // MiB limit.
    std::string block(1 << 20, 'x');
    {
        // The inner scope destroys this job, and with it the 16 MiB it holds, before the held
        // count is sampled for the budget part below.
        auto job = makeJob();
        for (int i = 0; i < 16; ++i)
            job->appendResponseBytes(block.data(), block.size());
        // The limit is inclusive: reaching it exactly leaves no error behind.
        EXPECT_EQ(job->responseLength, svg::kXHRBodyLimit);
        EXPECT_TRUE(job->errorMessage.empty());
        // The refused append throws, records its message and leaves the stored length as it was.
        // The state turns to Failed when done() finds the error.
        EXPECT_THROW(job->appendResponseBytes("y", 1), QOVError);
        EXPECT_NE(job->errorMessage.find("Response body too big"), std::string::npos) << job->errorMessage;
        EXPECT_EQ(job->responseLength, svg::kXHRBodyLimit);
        job->done();
        EXPECT_EQ(job->state, svg::XHRSendJob::Failed);
    }
    // Bodies of earlier tests' finished requests may still wait for the collector.
    const uint64_t budget = svg::XHRSendJob::ms_uBudget, held = svg::XHRSendJob::ms_uHeld;
    // The budget is a static shared by every job in the process, so it has to be put back on
    // whichever way the test ends, including an exception from an append, or later tests would run
    // with the small one.
    struct Restore {
        uint64_t value;
        ~Restore() { svg::XHRSendJob::ms_uBudget = value; }
    } restore{budget};
    // The budget is set relative to what is already held, leaving room for exactly three blocks
    // whatever earlier tests left behind.
    svg::XHRSendJob::ms_uBudget = held + (3 << 20);
    {
        // The first job takes two blocks and the second takes one, which fills the 3 MiB exactly
        // and is accepted. The fourth block would make 4 MiB, so it throws although the second job
        // alone is far below its own 16 MiB limit.
        auto first = makeJob(), second = makeJob();
        first->appendResponseBytes(block.data(), block.size());
        first->appendResponseBytes(block.data(), block.size());
        // The second job's growth past the budget fails it rather than dropping bytes.
        second->appendResponseBytes(block.data(), block.size());
        EXPECT_THROW(second->appendResponseBytes(block.data(), block.size()), QOVError);
        EXPECT_FALSE(second->errorMessage.empty());
        EXPECT_EQ(second->responseLength, 1u << 20);
    }
    // Both jobs are gone here, so the count must be back at its starting value; a job that kept
    // its share would shrink the budget for all later requests.
    EXPECT_EQ(svg::XHRSendJob::ms_uHeld.load(), held);
}

// --- the script face -------------------------------------------------------------------------

// The event log of a request the script keeps in `log`.
const char* const kLogger = "var log = [];"
                            "function track(x) {"
                            "  ['loadstart','progress','abort','error','load','timeout','loadend'].forEach("
                            "    function (t) { x['on' + t] = function (e) { log.push(t); };"
                            "      x.upload['on' + t] = function (e) { log.push('up-' + t); }; });"
                            "  x.onreadystatechange = function () { log.push('rs' + x.readyState); };"
                            "  return x; }";

// The expected numbers are DOMException codes: 11 is InvalidStateError, 12 SyntaxError, 15
// InvalidAccessError and 18 SecurityError.
TEST(XMLHttpRequest, OpenAndHeaderErrors)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // The rows run in order and share x, so their order matters. The failed open calls leave x
    // unopened, which is why the first setRequestHeader gives 11; after the successful open the
    // same method gets as far as checking its arguments and gives 12. Forbidden headers are
    // dropped without an exception. A timeout of -1 wraps as an unsigned 32-bit number to
    // 4294967295.
    scripttest::expectScriptRows(d, {
        {"var x = new XMLHttpRequest(); [x.readyState, XMLHttpRequest.DONE, x.UNSENT].join()", "0,4,0"},
        {"try { x.open('TRACE', 'http://h/'); 'opened' } catch (e) { e.code }", "18"},
        {"try { x.open('track', 'http://h/'); 'opened' } catch (e) { e.code }", "18"},
        {"try { x.open('GE T', 'http://h/'); 'opened' } catch (e) { e.code }", "12"},
        {"try { x.open('GET', 'http://h/', false); 'opened' } catch (e) { e.code }", "15"},
        {"try { x.open('GET', 'ftp://h/x'); 'opened' } catch (e) { e.code }", "12"},
        {"try { x.open('GET', 'http:///x'); 'opened' } catch (e) { e.code }", "12"},
        {"try { x.open('GET', ''); 'opened' } catch (e) { e.code }", "12"},
        {"try { x.open('GET'); 'opened' } catch (e) { e.code }", "12"},
        {"try { x.setRequestHeader('a', 'b'); 'set' } catch (e) { e.code }", "11"},
        {"x.open('get', 'data:,x'); x.readyState", "1"},
        {"try { x.setRequestHeader('a b', 'c'); 'set' } catch (e) { e.code }", "12"},
        {"try { x.setRequestHeader('a', 'b\\tc'); 'set' } catch (e) { e.code }", "12"},
        {"x.setRequestHeader('Cookie', 'c=1'); x.setRequestHeader('X-Morvanel-Serial', 's'); 'ignored'", "ignored"},
        {"try { x.overrideMimeType('nothing'); 'set' } catch (e) { e.code }", "12"},
        {"x.timeout = -1; x.timeout", "4294967295"},
        {"new XMLHttpRequest({anon: true}).withCredentials", "false"},
        {"try { new XMLHttpRequest({anon: true}).withCredentials = true; 'set' } catch (e) { e.code }", "15"},
        {"try { new XMLHttpRequestUpload(); 'made' } catch (e) { 'refused' }", "refused"},
    });
}

// The point checked is what happens inside send and what waits for the next frame: only loadstart
// is fired synchronously, and everything else follows in one go when the frame runs.
TEST(XMLHttpRequest, DataRequestsFinishInOneFrame)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kLogger);
    // The body passed to a GET is discarded, so no upload events appear in the log.
    EXPECT_EQ(d.eval("var x = track(new XMLHttpRequest()); x.open('GET', 'data:text/plain;charset=utf-8,h%C3%A9');"
                     "x.send('ignored on GET'); log.join()"),
              "rs1,loadstart");
    d.frame(10);
    EXPECT_EQ(d.eval("log.join()"), "rs1,loadstart,rs2,rs3,rs4,progress,load,loadend");
    // The length counts bytes, not characters: "hé" is two characters but three bytes in UTF-8,
    // hence 3. The header is found although the script asks for it in lower case.
    EXPECT_EQ(d.eval("[x.status, x.statusText, x.responseText, x.responseText === x.responseText, "
                     "x.getResponseHeader('content-length'), x.getAllResponseHeaders()].join('|')"),
              "200|OK|hé|true|3|Content-Length: 3\r\nContent-Type: text/plain;charset=utf-8");
    // abort in DONE: UNSENT, no event.
    EXPECT_EQ(d.eval("log = []; x.abort(); [x.readyState, log.length, x.status].join()"), "0,0,0");
    // A POST to a data URL is not implemented; with a body the upload events come first.
    d.eval("log = []; var p = track(new XMLHttpRequest()); p.open('POST', 'data:,x'); p.send('body');");
    d.frame(20);
    // A 501 is an HTTP status, not a transport failure, so the sequence ends in load rather than
    // error. The upload events all come before readyState 2.
    EXPECT_EQ(d.eval("log.join() + '|' + p.status + '|' + p.responseText"),
              "rs1,loadstart,up-loadstart,up-progress,up-load,up-loadend,rs2,rs3,rs4,progress,load,loadend|501|");
    // A body that does not parse as JSON gives null instead of an exception, and an unknown
    // response type also reads as null. The arraybuffer row joins the length 3 to the third byte,
    // 99 for 'c', and so expects "399". A UTF-8 byte order mark overrides the charset declared in
    // the URL.
    struct Case {
        const char* type;
        const char* url;
        const char* read;
        const char* result;
    } cases[] = {
        {"json", "data:application/json,%7B%22a%22%3A%5B1%2C2%5D%7D", "x.response.a[1]", "2"},
        {"json", "data:application/json,%7Bbad", "String(x.response)", "null"},
        {"arraybuffer", "data:,abc", "x.response.byteLength + '' + new Uint8Array(x.response)[2]", "399"},
        {"blob", "data:,abcd", "x.response.size", "4"},
        {"document", "data:text/xml,%3Ca%3E%3Cb%2F%3E%3C%2Fa%3E", "x.response.documentElement.localName + x.responseXML.documentElement.firstElementChild.localName", "ab"},
        {"other", "data:,x", "String(x.response)", "null"},
        {"", "data:text/plain;charset=utf-16be,%00A%00B", "x.response", "AB"},
        {"", "data:text/plain;charset=iso-8859-1,%E9", "x.response", "é"},
        {"", "data:text/plain;charset=utf-16be,%EF%BB%BFok", "x.response", "ok"}, // the mark wins
    };
    // responseType is set between open and send. Every row passes the same frame time, and each
    // request still finishes in its own frame.
    for (const auto& c : cases) {
        d.eval(std::string("x = new XMLHttpRequest(); x.open('GET', '") + c.url + "'); x.responseType = '" + c.type +
               "'; x.send();");
        d.frame(30);
        EXPECT_EQ(d.eval(c.read), c.result) << c.url;
    }
    // responseText is refused for a json request even before the response has arrived, as no frame
    // has run since send.
    EXPECT_EQ(d.eval("x = new XMLHttpRequest(); x.open('GET', 'data:,x'); x.responseType = 'json'; x.send();"
                     "try { x.responseText; 'read' } catch (e) { e.code }"),
              "11");
    // "undefined" is the value of the final send() call, so this line checks that neither the
    // override nor the send throws.
    EXPECT_EQ(d.eval("x = new XMLHttpRequest(); x.open('GET', 'data:text/plain;charset=utf-8,%C3%A9');"
                     "x.overrideMimeType('text/plain; charset=iso-8859-1'); x.send();"),
              "undefined");
    d.frame(40);
    // The override beats the charset in the URL: the bytes C3 A9 are read as two ISO-8859-1
    // characters instead of one "é".
    EXPECT_EQ(d.eval("x.responseText"), "Ã©");
}

// A script that opens again inside a handler stops the rest of that sequence; a handler that
// throws does not stop the others.
TEST(XMLHttpRequest, GenerationStopsAnInterruptedSequence)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kLogger);
    // track installs its own handlers, so onprogress has to be replaced after it. The interruption
    // here is an abort() while the request is already DONE: it fires no abort event, resets
    // readyState to 0, and the pending load and loadend never arrive.
    d.eval("var x = track(new XMLHttpRequest()); x.open('GET', 'data:,a');"
           "x.onprogress = function () { log.push('progress'); x.abort(); }; x.send();");
    d.frame(10);
    EXPECT_EQ(d.eval("log.join() + '|' + x.readyState"), "rs1,loadstart,rs2,rs3,rs4,progress|0");
    // The throwing onload replaces the logging one, so "load" is absent from the log, while
    // loadend shows that the sequence went on.
    d.eval("log = []; x = track(new XMLHttpRequest()); x.onload = function () { throw new Error('boom'); };"
           "x.open('GET', 'data:,a'); x.send();");
    d.frame(20);
    EXPECT_EQ(d.eval("log.join()"), "rs1,loadstart,rs2,rs3,rs4,progress,loadend");
}

TEST(Blob, Rows)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // The rows share b, so their order matters. Strings count as UTF-8 bytes, and numbers,
    // booleans and null add nothing. A type is lower-cased, and one holding a control or non-ASCII
    // character becomes empty. slice clamps its range, so slice(-2) of five bytes starts at 3, and
    // it does not inherit the type. A closed blob reads as empty.
    scripttest::expectScriptRows(d, {
        {"var b = new Blob(); [b.size, '[' + b.type + ']'].join()", "0,[]"},
        {"new Blob(['ab', new Uint8Array([1, 2])]).size", "4"},
        {"new Blob(['\\u00e9']).size", "2"},
        {"new Blob([1, 2, true, null]).size", "0"},
        {"b = new Blob({type: 'Text/Plain'}); [b.size, b.type].join()", "0,text/plain"},
        {"'[' + new Blob(['x'], {type: 'a\\u0001b'}).type + ']'", "[]"},
        {"'[' + new Blob(['x'], {type: 'caf\\u00e9'}).type + ']'", "[]"},
        {"b = new Blob(['hello'], {type: 'text/x'}); b.slice(-2).size", "2"},
        {"b.slice(3, 1).size", "0"},
        {"b.slice(0, 100).size", "5"},
        {"'[' + b.slice(1).type + ']' + b.slice(1, 2, 'A/B').type", "[]a/b"},
        {"new Blob([b, new ArrayBuffer(3)]).size", "8"},
        {"b.close(); [b.size, '[' + b.type + ']', b.slice(0, 3).size].join()", "0,[],0"},
        {"Blob.prototype.slice.call({}) === undefined", "true"},
    });
}

// The body of a FormData with boundary B, through the script class.
std::string encodeForm(ScriptDocument& d, const std::string& script, const char* boundary)
{
    // Failures come back as strings starting with "!", which match no expected body, so the failed
    // comparison shows which step went wrong.
    if (d.eval("var f = new FormData();" + script + " 'ok'") != "ok")
        return "!script";
    JSContext* cx = d.cx();
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    // The script context and the realm must be entered before the JSAPI calls below touch the
    // global object.
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    JSAutoRealm realm(cx, global);
    // The rooted value keeps the script object alive, and known to the collector, while the native
    // form behind it is in use.
    JS::RootedValue f(cx);
    if (!JS_GetProperty(cx, global, "f", &f) || !f.isObject())
        return "!f";
    svg::FormData* form = svg::formDataOfObject(&f.toObject());
    uint32_t length = 0;
    char* bytes = form ? form->encodeMultipart(cx, boundary, length) : nullptr;
    if (!bytes)
        return "!encode";
    // The length is passed explicitly because a multipart body may hold zero bytes. The buffer
    // belongs to the caller and is released with free, not delete.
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

TEST(FormData, EncodingRows)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // In a field name a newline becomes a space and a quote is doubled. A Blob without a name is
    // sent as "blob", and without a type as application/octet-stream. Entries keep the order of
    // the append calls, so the two values of 'a' stay on either side of 'b', and an append with
    // one argument adds nothing.
    struct Case {
        const char* script;
        const char* body;
    } cases[] = {
        {"", "--B--\r\n"},
        {"f.append('a', 1);",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n1\r\n"
         "--B--\r\n"},
        {"f.append('x\\ny\"z', 'v');",
         "--B\r\nContent-Disposition: form-data; name=\"x y\"\"z\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n"
         "v\r\n--B--\r\n"},
        {"f.append('b', new Blob(['hi']));",
         "--B\r\nContent-Disposition: form-data; name=\"b\"; filename=\"blob\"\r\nContent-Type: "
         "application/octet-stream\r\n\r\nhi\r\n--B--\r\n"},
        {"f.append('p', new Blob(['P'], {type: 'image/png'}), 'x.png');",
         "--B\r\nContent-Disposition: form-data; name=\"p\"; filename=\"x.png\"\r\nContent-Type: image/png\r\n\r\nP\r\n"
         "--B--\r\n"},
        {"f.append('a', 'é'); f.append('b', 2); f.append('a', 3); f.append('only');",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n\xc3\xa9\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"b\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n2\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n3\r\n"
         "--B--\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeForm(d, c.script, "B"), c.body) << c.script;
}

// The boundary has the shape of the wall-clock one (16 dashes, 16 letters), but its letters are
// random, and a value that holds a drawn boundary makes it draw again: a value cannot forge a part.
TEST(FormData, BoundaryCannotBeForgedByAValue)
{
    // The low four bits choose a letter from A to P, and the bits above them modify it while also
    // feeding the next letter. For 0x2F, 15 gives 'P', the 2 above moves it ten on to 'Z', and
    // that same 2 makes the second letter 'C'. In 0x10 the 1 turns 'A' into 'a' and gives 'B'
    // next.
    EXPECT_EQ(svg::boundaryLetters(0), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(svg::boundaryLetters(0x10), "aBAAAAAAAAAAAAAA"); // each letter also reads its neighbour's bits
    EXPECT_EQ(svg::boundaryLetters(0x2F), "ZCAAAAAAAAAAAAAA"); // 'P' + 10
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var f = new FormData(); f.append('a', 'x');");
    JSContext* cx = d.cx();
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    JSAutoRealm realm(cx, global);
    JS::RootedValue f(cx);
    ASSERT_TRUE(JS_GetProperty(cx, global, "f", &f) && f.isObject());
    svg::FormData* form = svg::formDataOfObject(&f.toObject());
    ASSERT_TRUE(form);
    std::set<std::string> seen;
    // The same form is asked repeatedly, so any difference between the results comes from the draw
    // and not from the content.
    for (int i = 0; i < 50; ++i) {
        std::string b = form->chooseBoundary(cx);
        ASSERT_EQ(b.size(), 32u);
        EXPECT_EQ(b.substr(0, 16), std::string(16, '-'));
        for (char c : b.substr(16))
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << b;
        seen.insert(b);
    }
    // A few repeats would be tolerated, but a fixed or slowly changing boundary would leave far
    // fewer distinct values among the 50.
    EXPECT_GT(seen.size(), 45u);
}

} // namespace
