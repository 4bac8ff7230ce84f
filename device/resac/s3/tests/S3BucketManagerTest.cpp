/*
 * Checks an S3 bucket store through its blocking and asynchronous operations, first without a
 * server (addresses, missing keys, property bits, parsing of one listing page) and then against a
 * fake HTTPS endpoint. The endpoint tests run inside RUN_WITH_FAKE_S3, whose body joins outcomes,
 * request logs and writer counters into one string that is compared after the body has returned.
 * Small helpers run one operation in either form and turn a handler's error back into a throw, so
 * the two forms can share one expected text. Scripted answers are used before stored objects, so
 * the order in which they are set up matters, and a request log read by position or count has to
 * be cleared at the start of a round.
 */
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/DigestCalculator.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/tests/FakeS3.h"
#include "device/resac/tests/FakeStore.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/tests/StorePaths.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using storetest::rel;

// Names given to the test CA of the endpoint tests. In a TLS host name the star stands for exactly
// one label, so the buckets media and other fit, while a bucket name with a dot in it would not.
// The region has to agree with the one in the URLs the tests expect.
const std::vector<std::string> kEndpointNames{"*.s3.dualstack.eu-west-1.localhost"};

// Runs body inside a private network with the fake endpoint `s3` up and a `store` for `url` made
// by the factory of `c`; skips where that cannot be had.
#define RUN_WITH_FAKE_S3(out, url, ...)                                                            \
    qovtest::TestCA ca(kEndpointNames);                                                            \
    std::string out = qovtest::inTrustingNetwork(ca, [&]() -> std::string {                        \
        try {                                                                                      \
            s3test::FakeS3 s3(ca);                                                                 \
            s3test::Client c;                                                                      \
            std::shared_ptr<S3BucketManager> store = c.store(url);                                 \
            __VA_ARGS__                                                                            \
        } catch (const std::exception& e) {                                                        \
            return std::string("escaped: ") + e.what();                                            \
        }                                                                                          \
    });                                                                                            \
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)                                                      \
        GTEST_SKIP() << out;

// The fake itself: its object store keeps what is put, scripted answers come first and are
// used up, and the log shows what was sent.
TEST(FakeS3Test, scriptedAnswersComeBeforeTheObjectStore)
{
    // The body becomes a lambda returning std::string, so gtest's ASSERT macros, which return
    // nothing, do not compile in it; findings are added to a string instead. An exception that
    // leaves the body comes out as "escaped: ..." and fails the comparison, and a result starting
    // with the skip marker ends the test before the comparison is reached.
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        auto rq = c.factory->newHttpRequest(URI::Empty, URI::Empty, -1);
        rq->setCredentials(std::make_shared<s3test::TestKeys>());
        std::string got, body;
        URI uri = URI::fromString("https://media.s3.dualstack.eu-west-1.localhost/a/b.txt");
        {
            AutoHttpRequest put(rq, uri, "PUT", URI(), -1);
            got += std::to_string(put->perform(body, std::string("hello"), "text/plain", nullptr, 1.0)) + " ";
            got += put->responseHeader("ETag") + " ";
        }
        s3.answer(s3test::Answer("GET", "/a/b").withStatus(503).withHeader("X-Sum", "{md5}").withBody("busy"));
        for (int i = 0; i < 2; ++i) {
            // The first round meets the scripted 503, set for /a/b and matching /a/b.txt by its
            // beginning. That answer is then used up, so the second round gets the stored hello
            // with no X-Sum header. The {md5} in the header comes back as the MD5 of empty input,
            // so it is not the digest of the answer's text "busy".
            AutoHttpRequest get(rq, uri, "GET", URI(), -1);
            // Emptied before each get so that text from one answer cannot be taken for part of the
            // next.
            body.clear();
            got += std::to_string(get->perform(body, nullptr, 1.0)) + ":" + body;
            got += ":" + get->responseHeader("X-Sum") + " ";
        }
        for (const s3test::Request& q : s3.requests())
            got += q.method + (q.auth ? "+auth" : "") + " " + q.header("content-type") + " " +
                   std::to_string(q.bodyLength) + ";";
        return got;
    })
    EXPECT_EQ(out, "200 \"5d41402abc4b2a76b9719d911017c592\" 503:busy:d41d8cd98f00b204e9800998ecf8427e 200:hello: "
                   "PUT+auth text/plain 5;GET+auth  0;GET+auth  0;");
}

// --- helpers ---

std::string md5Of(const std::string& text)
{
    MD5Digest d;
    d.update(text.data(), text.size());
    return toBase16(d.final());
}

// The double quotes belong to the ETag value in HTTP, so the bare digest is a different tag. The
// "not quoted" case further down depends on that difference.
std::string quotedMD5(const std::string& text)
{
    return "\"" + md5Of(text) + "\"";
}

// "ok", or "error <code> <detail>" of what the call threw.
std::string outcome(const std::function<void()>& f)
{
    // The error text may start with the code's own description and " : "; that part is cut off so
    // that expectations hold just the number and the detail, as in "error 49 Can't get an S3
    // folder". A text without that start is left whole. Other standard exceptions give "error "
    // with no number.
    try {
        f();
        return "ok";
    } catch (const QOVError& e) {
        std::string what = e.what();
        std::string description = QOVError::toString(e.code()) + " : ";
        if (what.rfind(description, 0) == 0)
            what.erase(0, description.size());
        return "error " + std::to_string(e.code()) + " " + what;
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

// Selects which of the two interfaces a helper uses. Tests loop over both values and usually
// expect the same line twice, so a difference between the forms shows up as a failed comparison.
enum class Form { Blocking, Async };
const char* formName(Form f)
{
    return f == Form::Blocking ? "blocking" : "async";
}

// Starts an asynchronous operation with a handler that counts its calls, flushes the store and
// throws what the handler got; a handler called other than once fails the test.
void awaitAsync(S3BucketManager& store, const std::function<void(ResourceManager::CompletionCallback)>& start)
{
    // Both locals are captured by reference, so the flush has to happen before this function
    // returns. If start itself throws, the exception passes straight to the caller, and the flush
    // and the count check are skipped.
    int calls = 0;
    std::exception_ptr got;
    start([&](std::exception_ptr e) {
        ++calls;
        got = e;
    });
    store.asyncFlush();
    // Without this check a handler that was never called would leave got null and the operation
    // would look like a success.
    EXPECT_EQ(calls, 1);
    if (got)
        std::rethrow_exception(got);
}

// The writer is handed over as a plain pointer and has to live until the transfer has ended. In
// the asynchronous form that holds because awaitAsync flushes the store before it returns.
void getIn(Form f, S3BucketManager& store, const std::string& path, ResourceManager::Writer& w)
{
    if (f == Form::Blocking)
        store.getResource(rel(path), &w, nullptr, 0, 1);
    else
        awaitAsync(store, [&](auto h) { store.getResourceAsync(h, rel(path), &w, nullptr, 1.0); });
}

// Throws on failure in both forms, directly or through awaitAsync, so a caller can wrap it in
// outcome() without caring which form ran.
void deleteIn(Form f, S3BucketManager& store, const std::string& path)
{
    if (f == Form::Blocking)
        store.deleteResource(rel(path), false, nullptr, 0, 1);
    else
        awaitAsync(store, [&](auto h) { store.deleteResourceAsync(h, rel(path), false, nullptr, 1.0); });
}

// The path may be given without a trailing slash: "a/b" is expected to reach the server as /a/b/.
void makeCollectionIn(Form f, S3BucketManager& store, const std::string& path)
{
    if (f == Form::Blocking)
        store.makeCollection(rel(path), false);
    else
        awaitAsync(store, [&](auto h) { store.makeCollectionAsync(h, rel(path), false); });
}

// Returns the entries or throws, so entries read before a failure are lost to the caller. A test
// that wants to see those has to call propFind or propFindAsync itself.
ResourceManager::MapSrcProperties listIn(Form f, S3BucketManager& store, const std::string& path,
                                         const LstXMLName& names, ResourceManager::Depth depth)
{
    ResourceManager::MapSrcProperties result;
    if (f == Form::Blocking) {
        store.propFind(rel(path), names, result, depth, nullptr, 0, 1);
        return result;
    }
    // awaitAsync does not fit here because this handler receives the map along with the error, so
    // the same steps are written out: count the calls, flush, then rethrow.
    int calls = 0;
    std::exception_ptr got;
    store.propFindAsync(
        [&](ResourceManager::MapSrcProperties&& m, std::exception_ptr e) {
            ++calls;
            result = std::move(m);
            got = e;
        },
        rel(path), names, depth, nullptr, 1.0);
    store.asyncFlush();
    EXPECT_EQ(calls, 1);
    if (got)
        std::rethrow_exception(got);
    return result;
}

// The namespace is part of the name: the same word under MORVANEL is another XMLName and can
// select a different property.
XMLName davName(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}

// Every entry as "path{name=value/status,...}" in path order, properties by name ("own:" marks
// the system's namespace, DAV names go bare).
std::string describe(const ResourceManager::MapSrcProperties& m)
{
    // An entry reads like "a{displayname=/404,getcontentlength=42/200}". An empty value with 404
    // is a property that was asked for and not found, while "resourcetype=/200" is a property that
    // was found and is empty, as for a plain object.
    std::string out;
    for (const auto& [path, props] : m) {
        // Sorting by the printed name makes the text independent of the order in which the
        // property map keeps its names. A MORVANEL name sorts with its "own:" in front, so
        // "own:etag" comes after the get... names.
        std::map<std::string, std::string> sorted;
        for (const auto& [name, p] : props)
            sorted[std::string(name.ns == XMLNamespaces::MORVANEL ? "own:" : "") + name.name.str()] =
                p.value + "/" + std::to_string(p.status);
        out += path.toString() + "{";
        for (auto it = sorted.begin(); it != sorted.end(); ++it)
            out += (it == sorted.begin() ? "" : ",") + it->first + "=" + it->second;
        out += "} ";
    }
    return out;
}

// Digests what a resumed download had kept, as a file writer does when it resumes.
class ResumingWriter : public KeepingWriter {
public:
    // The base gets the length of the kept text as the resume position and the text itself as the
    // bytes already held, so the two always agree.
    ResumingWriter(const std::string& sourceTag, const std::string& kept)
        : KeepingWriter(sourceTag, static_cast<int64_t>(kept.size()), kept)
    {
    }
    bool checkResume(int64_t& offset) override
    {
        // The digest must cover the whole object, not just the part still to come. With
        // "0123456789" kept and "abcdef" received, it spans all 16 bytes and can be compared with
        // the object's ETag. The reset keeps a repeated call from counting the kept bytes twice.
        digest.reset();
        digest.update(bytes.data(), bytes.size());
        return KeepingWriter::checkResume(offset);
    }
};

// --- addressing and credentials (no server) ---

TEST(S3BucketManagerTest, endpointIsTheBucketsDualStackHostInTheKeysRegion)
{
    // The bucket name becomes the first label of the host and the region comes from the keys, here
    // the default eu-west-1 of the test client.
    s3test::Client c;
    auto store = c.store("s3://media/");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getFullURI(rel("a/b.mp4")).toString(),
              "https://media.s3.dualstack.eu-west-1.localhost/a/b.mp4");
    // The work directory is placed between the host and the relative path: "c" now gives /sub/c.
    store->setWorkDir(rel("sub/"));
    EXPECT_EQ(store->getFullURI(rel("c")).toString(), "https://media.s3.dualstack.eu-west-1.localhost/sub/c");
    ResourceManager::ServerCapabilities caps = store->getServerCapabilities();
    EXPECT_TRUE(caps.read && caps.write && caps.propFind);
    EXPECT_FALSE(caps.copyMove || caps.davClass1 || caps.davClass2);
}

// Without keys for "s3" nothing is sent: every operation fails before a request is made.
TEST(S3BucketManagerTest, keysForAnotherServiceAreNoKeys)
{
    // Two ways of having no usable keys: a client for media whose keys are for another service,
    // and a client with an empty bucket list and an empty service name.
    for (const std::string service : {"execute-api", ""}) {
        SCOPED_TRACE(service);
        s3test::Client c(service.empty() ? std::vector<std::string>{} : std::vector<std::string>{"media"}, service);
        auto store = c.store("s3://media/");
        ASSERT_TRUE(store);
        // Without usable keys no region is known, so the address stays in its s3: form instead of
        // becoming an https endpoint.
        EXPECT_EQ(store->getFullURI(rel("a")).toString(), "s3://media/a");
        KeepingWriter w;
        const std::string noKeys = "error 49 Could not find IAM credentials for this bucket";
        EXPECT_EQ(outcome([&] { getIn(Form::Blocking, *store, "a", w); }), noKeys);
        // The handler can be null here because the refusal is expected as a throw from the call
        // itself. The same goes for makeCollectionAsync below.
        EXPECT_EQ(outcome([&] { store->getResourceAsync(nullptr, rel("a"), &w, nullptr, 1.0); }), noKeys);
        EXPECT_EQ(outcome([&] { deleteIn(Form::Blocking, *store, "a"); }), noKeys);
        EXPECT_EQ(outcome([&] { store->makeCollectionAsync(nullptr, rel("a"), false); }), noKeys);
        ResourceManager::MapSrcProperties m;
        EXPECT_EQ(outcome([&] { store->propFind(rel("a/"), {}, m, ResourceManager::Depth1, nullptr, 0, 1); }), noKeys);
        // Credentials for the wrong service are refused when they are set, with a message of their
        // own, and the store still accepts proper ones afterwards.
        EXPECT_EQ(outcome([&] { store->setCredentials(std::make_shared<s3test::TestKeys>(s3test::kRegion, "sqs")); }),
                  "error 49 Bucket needs IAM credentials");
        // Keys set later are used at once.
        store->setCredentials(std::make_shared<s3test::TestKeys>("us-east-2"));
        // The host follows the region of the new keys, not the client's default, so the address is
        // not fixed when the store is made.
        EXPECT_EQ(store->getFullURI(rel("a")).toString(), "https://media.s3.dualstack.us-east-2.localhost/a");
    }
}

// Refusals found before anything is sent are thrown by both forms; their handlers never run.
TEST(S3BucketManagerTest, folderGetAndBucketDeleteAreRefusedBeforeSending)
{
    s3test::Client c;
    auto store = c.store("s3://media/");
    for (Form f : {Form::Blocking, Form::Async}) {
        SCOPED_TRACE(formName(f));
        KeepingWriter w;
        int calls = 0;
        // This counter lives outside the calls so that zero can be checked after the throw.
        // awaitAsync would be left by the same throw without looking at its own count.
        auto count = [&](std::exception_ptr) { ++calls; };
        auto get = [&] {
            if (f == Form::Blocking)
                store->getResource(rel("folder/"), &w, nullptr, 0, 1);
            else
                store->getResourceAsync(count, rel("folder/"), &w, nullptr, 1.0);
        };
        // The trailing slash alone makes the path a folder; nothing has to exist on a server for
        // the refusal.
        EXPECT_EQ(outcome(get), "error 49 Can't get an S3 folder");
        auto del = [&] {
            if (f == Form::Blocking)
                store->deleteResource(rel(""), false, nullptr, 0, 1);
            else
                store->deleteResourceAsync(count, rel(""), false, nullptr, 1.0);
        };
        // An empty path on a store whose base is the bucket root means the bucket itself. The code
        // differs from that of the folder refusal, 42 instead of 49, so callers can tell them
        // apart.
        EXPECT_EQ(outcome(del), "error 42 Can't delete the bucket itself");
        EXPECT_EQ(calls, 0);
        // The writer must not be touched by a refused get: neither a fresh start nor a resume may
        // be reported to it.
        EXPECT_EQ(w.starts + w.resumes, 0);
    }
    // The bucket root is a folder that always exists: making it sends nothing, and the
    // asynchronous form answers at once.
    EXPECT_EQ(outcome([&] { store->makeCollection(rel(""), false); }), "ok");
    int calls = 0;
    // A success adds 1 and an error adds 100, so a sum of 1 means one call without an error. No
    // flush stands between the call and the check, which is what shows that the handler ran before
    // the call returned.
    store->makeCollectionAsync([&](std::exception_ptr e) { calls += e ? 100 : 1; }, rel(""), false);
    EXPECT_EQ(calls, 1);
}

// --- property sets and bucket-root properties (no server) ---

TEST(S3BucketManagerTest, requestedNamesSelectPropertyBits)
{
    s3test::Client c; // interns the names
    // An empty list of names asks for everything and gives PropAll, while a list holding just
    // names that select nothing gives 0; the two must not be confused. ETag selects its bit in
    // either namespace, GetContentType in the DAV namespace only, and the DAV name GetETag selects
    // none.
    struct Case {
        LstXMLName names;
        uint32_t bits;
    } cases[] = {
        {{}, S3BucketManager::PropAll},
        {{davName(ResourceManager::ResourceType)}, S3BucketManager::PropResourceType},
        {{davName(ResourceManager::GetLastModified), davName(ResourceManager::GetContentLength)},
         S3BucketManager::PropLastModified | S3BucketManager::PropContentLength},
        {{davName(ResourceManager::ETag)}, S3BucketManager::PropETag},
        {{XMLName(ResourceManager::ETag, XMLNamespaces::MORVANEL)}, S3BucketManager::PropETag},
        {{davName(ResourceManager::GetETag), davName(ResourceManager::CreationDate),
          davName(ResourceManager::DisplayName)},
         0},
        {{XMLName(ResourceManager::GetContentType, XMLNamespaces::MORVANEL)}, 0},
        {{davName(ResourceManager::GetContentType)}, S3BucketManager::PropContentType},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(S3BucketManager::getPropSet(cases[i].names), cases[i].bits) << "case " << i;

    // A bucket root has a type but no length. The length was asked for by name, so it still
    // appears, empty and with 404, instead of being left out.
    ResourceManager::MapNameProperty root;
    LstXMLName asked{davName(ResourceManager::ResourceType), davName(ResourceManager::GetContentLength)};
    S3BucketManager::setBucketProps(asked, S3BucketManager::getPropSet(asked), root);
    EXPECT_EQ(describe({{rel(""), root}}), "{getcontentlength=/404,resourcetype=<collection/>/200} ");
}

// --- listing pages (no server) ---

const char* const kNS = "http://s3.amazonaws.com/doc/2006-03-01/";

// The inner text is pasted in as it is and must already be well-formed XML. The namespace can be
// replaced to build a page that is not from S3.
std::string page(const std::string& inner, const std::string& ns = kNS)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"" + ns + "\">" + inner +
           "</ListBucketResult>";
}

// The key goes in unescaped, so it must not contain & or <. The ETag is derived from the key and
// its quotes are written as entities: the key shows/ yields the tag "e-shows/" including the
// quotes, which shows that the parser resolves entities.
std::string object(const std::string& key, const std::string& size = "3",
                   const std::string& modified = "2024-03-05T10:15:30.000Z")
{
    return "<Contents><Key>" + key + "</Key><LastModified>" + modified + "</LastModified><ETag>&quot;e-" + key +
           "&quot;</ETag><Size>" + size + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
}

// A common prefix carries no size, date or ETag, so the folder entry made from it can have nothing
// but a resource type.
std::string commonPrefix(const std::string& prefix)
{
    return "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
}

// Parses single pages with a store whose base path is shows/, so keys must lose that prefix to
// become paths. The request object serves the parser as context and is never performed by these
// tests.
class S3ListPageTest : public testing::Test {
protected:
    S3ListPageTest() : store(c.store("s3://media/shows/")), request(c.factory->newHttpRequest(URI::Empty, URI::Empty, -1))
    {
    }
    // The page's entries as describe() gives them, or the error.
    std::string parse(const std::string& body, const LstXMLName& names = {})
    {
        // The returned text is "ok" or the error; the entries are left in result and the
        // continuation token in token for the test to look at. Clearing makes each parse stand
        // alone, although the parser itself adds to what is there.
        result.clear();
        // A value no page contains: if the parser left the token alone on a last page, "stale"
        // would remain and the comparisons with an empty token would fail.
        token = "stale";
        return outcome([&] {
            store->parseListBucketResult(request.get(), body, result, token, names,
                                         S3BucketManager::getPropSet(names));
        });
    }

    // Must stay declared before store and request. Members are initialised in the order of their
    // declaration, and both of those are made from this client.
    s3test::Client c;
    std::shared_ptr<S3BucketManager> store;
    std::unique_ptr<HttpRequestSimple> request;
    ResourceManager::MapSrcProperties result;
    std::string token;
};

// Keys under the base path become paths below it; the folder's marker is the empty folder path;
// keys outside give nothing. Sizes, dates and ETags come from the page itself.
TEST_F(S3ListPageTest, keysBecomePathsBelowTheBasePath)
{
    ASSERT_EQ(parse(page("<Name>media</Name><Prefix>shows/</Prefix><KeyCount>4</KeyCount>" + object("shows/", "0") +
                         object("shows/2024/clip.mp4", "00042") + object("other/b.mp4") +
                         commonPrefix("shows/2024/") + "<IsTruncated>false</IsTruncated>")),
              "ok");
    // With no names asked for, just the properties that were found appear, so 2024/ shows its type
    // and no 404 for a size. The marker shows/ becomes "./", the size 00042 is printed as 42, and
    // other/b.mp4 is missing because it lies outside the base path.
    EXPECT_EQ(describe(result),
              "./{getcontentlength=0/200,getetag=\"e-shows/\"/200,getlastmodified=Tue, 05 Mar 2024 10:15:30 GMT/200,"
              "resourcetype=<collection/>/200} "
              "2024/{resourcetype=<collection/>/200} "
              "2024/clip.mp4{getcontentlength=42/200,getetag=\"e-shows/2024/clip.mp4\"/200,"
              "getlastmodified=Tue, 05 Mar 2024 10:15:30 GMT/200,resourcetype=/200} ");
    // A page marked as not truncated has to empty the token, since a caller would otherwise ask
    // for another page.
    EXPECT_EQ(token, "");
}

// Requested names that S3 cannot answer stay at 404, as do values that do not read.
TEST_F(S3ListPageTest, unreadableValuesStayNotFound)
{
    LstXMLName names{davName(ResourceManager::GetContentLength), davName(ResourceManager::GetLastModified),
                     davName(ResourceManager::GetETag), davName(ResourceManager::DisplayName)};
    const std::string date = "Tue, 05 Mar 2024 10:15:30 GMT/200";
    // A size must be a whole unsigned 64-bit number: 18446744073709551615 is the largest that
    // fits, and one more is not found instead of wrapping to 0. "-1" and "12a" are refused as
    // well, leading zeros are dropped and blanks around the digits are ignored. A bad date does
    // not disturb the rest of the entry.
    struct Case {
        const char* size;
        const char* modified;
        std::string length, lastModified;
    } cases[] = {
        {"00042", "2024-03-05T10:15:30Z", "42/200", date},
        {"12a", "yesterday", "/404", "/404"},
        {"-1", "", "/404", "/404"},
        {"18446744073709551615", "2024-03-05T10:15:30Z", "18446744073709551615/200", date},
        {"18446744073709551616", "2024-03-05T10:15:30Z", "/404", date},
        {" 7 ", "2024-03-05T10:15:30Z", "7/200", date},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        ASSERT_EQ(parse(page(object("shows/a", k.size, k.modified)), names), "ok");
        // getetag is a DAV name S3 listings do not select: asked for, it stays at 404.
        EXPECT_EQ(describe(result), "a{displayname=/404,getcontentlength=" + k.length +
                                        ",getetag=/404,getlastmodified=" + k.lastModified + "} ");
    }
}

// The first entry of a path stays; an object a and a prefix a/ are two paths.
TEST_F(S3ListPageTest, firstEntryOfAPathStays)
{
    // The page names the path a twice with sizes 1 and 2, and then the folder a/. The trailing
    // slash keeps the folder apart, so two entries remain.
    ASSERT_EQ(parse(page(object("shows/a", "1") + object("shows/a", "2") + commonPrefix("shows/a/"))), "ok");
    EXPECT_EQ(result.size(), 2u);
    // The object a is expected to sort before a/. If the size were missing, the lookup would add
    // an empty property, and the comparison with "1" would still fail.
    EXPECT_EQ(result.begin()->second[davName(ResourceManager::GetContentLength)].value, "1");
}

// A key whose segments would be resolved away is no path of this folder: it gives no entry,
// and a warning says which key was left out.
TEST_F(S3ListPageTest, keysWithDotSegmentsGiveNoEntry)
{
    // The capture has to exist before the page is parsed, or the warnings would not be in it.
    StoreLogCapture log;
    // Five objects and two prefixes are left out: a segment of "..", a segment of "." or an empty
    // one as in c//d is enough. That makes the seven warnings checked below, and just shows/ok
    // gives an entry.
    ASSERT_EQ(parse(page(object("shows/../secret") + object("shows/a/../../../etc/passwd") + object("shows/./b") +
                         object("shows/c//d") + object("shows/..") + commonPrefix("shows/../") +
                         commonPrefix("shows/x/./") + object("shows/ok"))),
              "ok");
    EXPECT_EQ(describe(result).substr(0, 3), "ok{");
    EXPECT_EQ(result.size(), 1u);
    std::vector<std::string> warnings = log.at("WARN");
    // Fatal on a wrong count, because the next line indexes into the list. Warnings come in page
    // order, so index 1 belongs to the second key.
    ASSERT_EQ(warnings.size(), 7u);
    EXPECT_NE(warnings[1].find("shows/a/../../../etc/passwd"), std::string::npos) << warnings[1];
}

// A token counts only on a page whose IsTruncated is exactly "true"; in another spelling, or
// without the element, the page is the last one and the token stays empty. A truncated page
// without a token is an error, since ending there quietly would pass off a partial listing as
// complete.
TEST_F(S3ListPageTest, truncationNeedsAToken)
{
    struct Case {
        std::string inner;
        std::string outcome;
        std::string token;
    } cases[] = {
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>",
         "ok", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="},
        {"<IsTruncated>true</IsTruncated>", "error 34 Missing continuation token in truncated ListBucketResult", ""},
        {"<IsTruncated>false</IsTruncated><NextContinuationToken>t</NextContinuationToken>", "ok", ""},
        {"<IsTruncated>TRUE</IsTruncated><NextContinuationToken>t</NextContinuationToken>", "ok", ""},
        {"<NextContinuationToken>t</NextContinuationToken>", "ok", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.inner);
        EXPECT_EQ(parse(page(object("shows/a") + k.inner)), k.outcome);
        // Checked after a failed parse too: the error case must also leave the token empty instead
        // of "stale".
        EXPECT_EQ(token, k.token);
    }
}

// Only a ListBucketResult of the S3 namespace is a page; a body that is not (whole) XML is
// code 13 with the request's address.
TEST_F(S3ListPageTest, otherDocumentsAreRefused)
{
    const std::string notTop = "error 34 ListBucketResult is not toplevel element of ListBucketResult";
    // The expected outcome is compared as a beginning, because the text after "error 13 " varies
    // with the input. Cutting the page to 90 characters ends it inside the namespace value of the
    // opening tag, so not even the top element is complete.
    struct Case {
        std::string body;
        std::string outcome;
    } cases[] = {
        {page(object("shows/a"), "http://example.com/other"), notTop},
        {"<ListBucketResult>" + object("shows/a") + "</ListBucketResult>", notTop},
        {"<Other xmlns=\"" + std::string(kNS) + "\"/><!-- -->", "ok"},
        {"not xml at all", "error 13 "},
        {page(object("shows/a")).substr(0, 90), "error 13 "},
        {"", "error 13 "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        EXPECT_EQ(parse(k.body).substr(0, k.outcome.size()), k.outcome);
    }
    // Entries of a page cut short are kept, as the pages before it are.
    std::string two = page(object("shows/a") + object("shows/b"));
    // The cut falls before the size of the second object, whose Contents element is therefore
    // still open. The first object was closed before that and stays in the result, although the
    // parse ends with an error.
    EXPECT_EQ(parse(two.substr(0, two.rfind("<Size>"))).substr(0, 9), "error 13 ");
    EXPECT_EQ(pathsOf(result), std::vector<std::string>{"a"});
}


// --- against the fake endpoint ---

// What S3 says about an object's ETag decides whether it is compared with the bytes: only a
// plain MD5 of an unencrypted or S3-managed-key object is; a multipart ETag or one of a
// KMS or customer-key object says nothing about the bytes and must not fail the transfer.
TEST(S3BucketManagerFakeTest, onlyPlainMD5ETagsAreCompared)
{
    struct Case {
        const char* name;
        std::string etag; // "{good}" is the body's quoted MD5
        std::vector<std::pair<std::string, std::string>> headers;
        bool ok;
    };
    // Quoted and 32 hex digits long, so it looks like a plain MD5 and matches none of the bodies.
    // The same digits with -2 after them have the multipart form and must not be compared.
    const std::string wrong = "\"0123456789abcdef0123456789abcdef\"";
    // "{good}" and "{GOOD}" are filled in for each body, since its digest is not known here. The
    // "chunked" entry is no header: it makes the fake send the body in chunks and so without a
    // length.
    const std::vector<Case> cases = {
        {"right MD5", "{good}", {}, true},
        {"right MD5 in upper case", "{GOOD}", {}, true},
        {"wrong MD5", wrong, {}, false},
        {"wrong MD5 with S3-managed keys", wrong, {{"x-amz-server-side-encryption", "AES256"}}, false},
        {"multipart", "\"0123456789abcdef0123456789abcdef-2\"", {}, true},
        {"KMS", wrong, {{"x-amz-server-side-encryption", "aws:kms"}}, true},
        {"dual-layer KMS", wrong, {{"x-amz-server-side-encryption", "aws:kms:dsse"}}, true},
        {"customer key", wrong, {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}}, true},
        {"no ETag", "", {}, true},
        {"not quoted", md5Of("x"), {}, true},
        {"no length, right MD5", "{good}", {{"chunked", ""}}, true},
        {"no length, wrong MD5", wrong, {{"chunked", ""}}, false},
        {"no length, no ETag", "", {{"chunked", ""}}, true},
    };
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            for (size_t i = 0; i < cases.size(); ++i) {
                const Case& k = cases[i];
                std::string body = "body of case " + std::to_string(i);
                std::string etag = k.etag == "{good}" ? quotedMD5(body) : k.etag;
                // The assignment inside the loop header fills etag and then walks over that same
                // string, so the change is made in place. Quotes and digits are not affected by
                // toupper, and the cast to unsigned char is needed because toupper is undefined
                // for negative values.
                if (k.etag == "{GOOD}")
                    for (char& ch : etag = quotedMD5(body))
                        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                // Targets are matched by their beginning, so /f1 would also fit /f10. Scripting
                // one answer at a time, and using it up with the get below, keeps the cases apart.
                s3test::Answer a("GET", "/f" + std::to_string(i));
                a.withBody(body);
                // An empty tag means that no ETag header is sent at all, which is not the same as
                // a header with an empty value.
                if (!etag.empty())
                    a.withHeader("ETag", etag);
                for (const auto& h : k.headers) {
                    if (h.first == "chunked")
                        a.inChunks();
                    else
                        a.withHeader(h.first, h.second);
                }
                s3.answer(a);
                KeepingWriter w;
                std::string result = outcome([&] { getIn(f, *store, "f" + std::to_string(i), w); });
                // A good transfer has to complete exactly once with the right bytes. A refused one
                // has to cancel exactly once and never complete, so that a writer does not keep
                // bytes that failed the check.
                bool completed = w.completions == 1 && w.cancels == 0 && w.bytes == body;
                bool refused = result == "error 8 GET: Invalid checksum" && w.cancels == 1 && w.completions == 0;
                // Only deviations are written down, with the form and the name of the case, so the
                // expected text is empty and a failure says which case broke.
                if (k.ok ? !completed : !refused)
                    got += std::string(formName(f)) + " " + k.name + ": " + result + "; ";
                // -1 stands for an unknown length. A chunked answer has no Content-Length, so the
                // writer must not be told one.
                if (a.chunked && w.announced != -1)
                    got += std::string(formName(f)) + " " + k.name + ": a length was announced; ";
            }
        }
        return got;
    })
    EXPECT_EQ(out, "");
}

// Bodies longer than one 16 MiB digest part: a plain MD5 ETag is still checked against the
// whole body, not against the writer's part-wise ETag.
TEST(S3BucketManagerFakeTest, aPlainMD5OfALongBodyIsCheckedWhole)
{
    // The body is one byte longer than a part and its last byte differs from the rest, so the
    // second part holds just that "y". A digest of the first part alone, or one made of part
    // digests, cannot equal the MD5 of the whole.
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        std::string body(static_cast<size_t>(S3BucketManager::kPartSize) + 1, 'x');
        body.back() = 'y';
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            s3.putObject("media", "long", body); // answers the quoted MD5 of the whole body
            // Stored with the tag of other content: the bytes arrive complete, and the mismatch
            // can be noticed only by comparing the digest at the end.
            s3.putObject("media", "bad", body, "application/octet-stream", quotedMD5("other"));
            KeepingWriter good, bad;
            got += outcome([&] { getIn(f, *store, "long", good); });
            got += " " + std::to_string(good.bytes == body) + " ";
            got += outcome([&] { getIn(f, *store, "bad", bad); });
            got += " " + std::to_string(bad.cancels) + "; ";
        }
        return got;
    })
    EXPECT_EQ(out, "ok 1 error 8 GET: Invalid checksum 1; ok 1 error 8 GET: Invalid checksum 1; ");
}

// A writer that kept part of the object resumes it with a conditional ranged request; an answer
// that is not the range (200) or a failed condition (412) cancels the writer.
TEST(S3BucketManagerFakeTest, resumeAsksForTheRestOfTheSameObject)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        const std::string body = "0123456789abcdef";
        const std::string etag = quotedMD5(body);
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // Emptied in each round so that the request read at position 0 below is the one sent
            // by this round's first get.
            s3.clearLog();
            s3.putObject("media", "clip.mp4", body);
            // Ten of the sixteen bytes are kept, so the request must ask for "bytes=10-" and carry
            // the kept tag in If-Match. The result starts=0 resumes=1 whole=1 means that the rest
            // was appended and nothing was started over.
            ResumingWriter resumed(etag, body.substr(0, 10));
            got += outcome([&] { getIn(f, *store, "clip.mp4", resumed); });
            got += " starts=" + std::to_string(resumed.starts) + " resumes=" + std::to_string(resumed.resumes) +
                   " whole=" + std::to_string(resumed.bytes == body);
            s3test::Request q = s3.requests().at(0);
            got += " [" + q.header("if-match") + " " + q.header("range") + " " + q.header("accept-ranges") + "]";

            // A plain 200 brings the object from byte 0, and adding it at offset 10 would spoil
            // the file. The writer is expected to be cancelled without a start, even though the
            // tag matches.
            s3.answer(s3test::Answer("GET", "/clip.mp4").withBody(body).withHeader("ETag", etag));
            ResumingWriter full(etag, body.substr(0, 10));
            got += " | " + outcome([&] { getIn(f, *store, "clip.mp4", full); });
            got += " starts=" + std::to_string(full.starts) + " cancels=" + std::to_string(full.cancels);

            // The kept part carries the tag of different content, so the If-Match condition fails
            // against the stored object. Just the first seven characters, "error 9", are compared,
            // which leaves the rest of the text free.
            ResumingWriter changed(quotedMD5("older content"), body.substr(0, 10));
            std::string failed = outcome([&] { getIn(f, *store, "clip.mp4", changed); });
            got += " | " + failed.substr(0, 7) + " cancels=" + std::to_string(changed.cancels) + "\n";
        }
        return got;
    })
    const std::string line = "ok starts=0 resumes=1 whole=1 [\"" + md5Of("0123456789abcdef") +
                             "\" bytes=10- bytes] | error 9 GET: Did not get range success code starts=0 cancels=1"
                             " | error 9 cancels=1\n";
    EXPECT_EQ(out, line + line);
}


// Delete removes exactly the object of the path (a folder's marker only); a failing status
// carries the S3 error document's code and message.
TEST(S3BucketManagerFakeTest, deleteAndFolderMarkers)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        const std::string denied = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                                   "<Message>Access Denied</Message><RequestId>1</RequestId></Error>";
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // The log text built below must hold this round's two requests and none from the form
            // tested before.
            s3.clearLog();
            got += outcome([&] { makeCollectionIn(f, *store, "a/b"); }) + " ";
            // The folder a/b/ made just before lies below a/, yet the expected log has a single
            // DELETE for /a/, with no listing and no request for a member. No object a/ was ever
            // stored, and the delete still counts as done.
            got += outcome([&] { deleteIn(f, *store, "a/"); }) + " ";
            // Read before the scripted failures, whose requests would otherwise appear in this
            // text as well.
            for (const s3test::Request& q : s3.requests())
                got += q.method + " " + q.target + " " + q.header("content-type") + " " +
                       std::to_string(q.bodyLength) + (q.auth ? " signed" : "") + ", ";
            s3.answer(s3test::Answer("DELETE", "/x").withStatus(403).withBody(denied));
            std::string e = outcome([&] { deleteIn(f, *store, "x"); });
            // The first nine characters are "error 41 ", and "full" is added if both code and
            // message were found. Otherwise the whole error text is added, so a failed comparison
            // shows what came instead.
            got += e.substr(0, 9) + (e.find("S3 Error AccessDenied (Access Denied)") != std::string::npos ? "full" : e);
            // An error document with a code but no message must not leave empty parentheses behind
            // the code.
            s3.answer(s3test::Answer("PUT", "/y/").withStatus(403).withBody("<Error><Code>AccessDenied</Code></Error>"));
            e = outcome([&] { makeCollectionIn(f, *store, "y"); });
            got += e.find("S3 Error AccessDenied") != std::string::npos && e.find("(") == std::string::npos ? " code"
                                                                                                             : " " + e;
            // A 404 without a body has no document to quote: the delete still fails, but without
            // the words "S3 Error". A missing object is therefore not taken as already deleted
            // when the server reports it this way.
            s3.answer(s3test::Answer("DELETE", "/z").withStatus(404));
            e = outcome([&] { deleteIn(f, *store, "z"); });
            got += e.find("S3 Error") == std::string::npos && e.rfind("error ", 0) == 0 ? " plain\n" : " " + e + "\n";
        }
        return got;
    })
    const std::string line = "ok ok PUT /a/b/ application/x-directory 0 signed, DELETE /a/  0 signed, error 41 full code plain\n";
    EXPECT_EQ(out, line + line);
}

// Depth 0 is one HEAD whose headers give the properties; the bucket root costs no request.
TEST(S3BucketManagerFakeTest, depthZeroReadsTheObjectsHeaders)
{
    RUN_WITH_FAKE_S3(out, "s3://media/shows/", {
        s3.putObject("media", "shows/a.txt", "hello", "text/plain", "", 1709633730);
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // The log is printed as part of the result, so it has to start empty for each form.
            s3.clearLog();
            got += describe(listIn(f, *store, "a.txt", {}, ResourceManager::Depth0));
            LstXMLName asked{davName(ResourceManager::ResourceType), davName(ResourceManager::GetContentLength)};
            // A second store based at the bucket root, where the empty path is the bucket. The
            // summary below has no HEAD for it, so its type and the 404 for its length come
            // without asking the server.
            got += describe(listIn(f, *c.store("s3://media/"), "", asked, ResourceManager::Depth0));
            // An object that does not exist is an error, code 30, and not an empty result.
            got += outcome([&] { listIn(f, *store, "missing", {}, ResourceManager::Depth0); }).substr(0, 8);
            got += "|" + s3.summary();
        }
        return got;
    })
    const std::string line =
        "a.txt{getcontentlength=5/200,getcontenttype=text/plain/200,getlastmodified=Tue, 05 Mar 2024 10:15:30 GMT/200,"
        "own:etag=\"5d41402abc4b2a76b9719d911017c592\"/200,resourcetype=/200} "
        "./{getcontentlength=/404,resourcetype=<collection/>/200} error 30|HEAD /shows/a.txt\nHEAD /shows/missing\n";
    EXPECT_EQ(out, line + line);
}

// A folder is listed by ListObjectsV2 pages on the bucket root, one request per page, each with
// the token of the one before; members, sub-folders and the marker become entries.
TEST(S3BucketManagerFakeTest, listingFollowsContinuationTokens)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        for (const char* key : {"a/", "a/x.txt", "a/y.txt", "a/sub/one", "a/sub/two", "a/z/", "b.txt", "nomarker/m"})
            s3.putObject("media", key, "data");
        s3.configure({{"page_size", 2}, {"require_auth", 1}});
        LstXMLName asked{davName(ResourceManager::ResourceType), davName(ResourceManager::GetContentLength)};
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            s3.clearLog();
            // Under a/ there are five items: the marker, sub/, x.txt, y.txt and z/. With two to a
            // page that takes three requests. The two members of sub/ are folded into one prefix,
            // and z/ also arrives as a prefix although it is an object, which is why its length is
            // 404.
            got += describe(listIn(f, *store, "a/", asked, ResourceManager::Depth1)) + "\n";
            std::vector<s3test::Request> pages = s3.requests();
            // The query parameters are expected in name order, with the slash of the prefix
            // escaped as %2F. The second request repeats the first one's parameters and adds the
            // token.
            got += std::to_string(pages.size()) + " pages: " + pages.at(0).target + " " + pages.at(1).target + "\n";
            // No object is stored for the folder itself, so the listing holds its member and no
            // entry for nomarker/.
            got += describe(listIn(f, *store, "nomarker/", {davName(ResourceManager::ResourceType)},
                                   ResourceManager::Depth1)) + "\n";
            std::vector<std::string> all;
            // Infinite depth lists the stored keys themselves, so a/sub/one and a/sub/two appear
            // but no a/sub/, which is not an object. The eight keys and the bucket root make nine
            // entries.
            for (const auto& e : listIn(f, *store, "", {}, ResourceManager::DepthInfinity))
                all.push_back(e.first.toString());
            for (const std::string& p : all)
                got += p + " ";
            got += "\n";
        }
        return got;
    })
    const std::string listing =
        "a/{getcontentlength=4/200,resourcetype=<collection/>/200} a/sub/{getcontentlength=/404,resourcetype=<collection/>/200} "
        "a/x.txt{getcontentlength=4/200,resourcetype=/200} a/y.txt{getcontentlength=4/200,resourcetype=/200} "
        "a/z/{getcontentlength=/404,resourcetype=<collection/>/200} \n"
        "3 pages: /?delimiter=%2F&list-type=2&prefix=a%2F /?continuation-token=YS9zdWIv&delimiter=%2F&list-type=2&prefix=a%2F\n"
        "nomarker/m{resourcetype=/200} \n"
        "./ a/ a/sub/one a/sub/two a/x.txt a/y.txt a/z/ b.txt nomarker/m \n";
    EXPECT_EQ(out, listing + listing);
}

// A server that hands back a token it gave before would keep a listing going for ever: the same
// token twice in a row, or two tokens taking turns.
TEST(S3BucketManagerFakeTest, aRepeatedContinuationTokenEndsTheListing)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        auto truncatedPage = [](const std::string& key, const std::string& token) {
            // Each such page claims that more will follow, so nothing in the pages themselves
            // would ever end the listing.
            return page(object(key) + "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
                        "</NextContinuationToken>");
        };
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            s3.clearLog();
            // The first page's token leads to a second request, whose answer brings the same token
            // again; the listing must stop there, after 2 requests.
            s3.answer(s3test::Answer("GET", "/?").withBody(truncatedPage("k1", "same")).usedTimes(2));
            got += outcome([&] { listIn(f, *store, "", {}, ResourceManager::Depth1); });
            got += " after " + std::to_string(s3.requests().size()) + "\n";
            s3.clearLog();
            // The third page repeats the token of the first, with B in between. Comparing just
            // with the token before would miss this, so the store has to remember those it has
            // already followed; the listing ends after 3 requests.
            for (const char* token : {"A", "B", "A"})
                s3.answer(s3test::Answer("GET", "/?").withBody(truncatedPage(std::string("k") + token, token)));
            got += outcome([&] { listIn(f, *store, "", {}, ResourceManager::Depth1); });
            got += " after " + std::to_string(s3.requests().size()) + "\n";
        }
        return got;
    })
    const std::string line = "error 34 Repeated continuation token in ListBucketResult after 2\n"
                             "error 34 Repeated continuation token in ListBucketResult after 3\n";
    EXPECT_EQ(out, line + line);
}

// Listing failures: the S3 error document's text, and an answer that is no listing.
TEST(S3BucketManagerFakeTest, listingFailuresCarryTheServersReason)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // The message has to come through whole and in parentheses after the code. Text that
            // does not contain it is added to the result as it is, which makes a failure readable.
            s3.answer(s3test::Answer("GET", "/?").withStatus(403).withBody(
                "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not "
                "match</Message></Error>"));
            std::string e = outcome([&] { listIn(f, *store, "", {}, ResourceManager::Depth1); });
            got += e.find("S3 Error SignatureDoesNotMatch (The request signature we calculated does not match)") !=
                           std::string::npos
                       ? "signature "
                       : e + " ";
            // A success status does not make an answer a listing. A login page must give an error,
            // since taking it for an empty folder would hide that the bucket was never read.
            s3.answer(s3test::Answer("GET", "/?").withBody("<html>proxy login</html>"));
            got += outcome([&] { listIn(f, *store, "", {}, ResourceManager::Depth1); }) + "\n";
        }
        return got;
    })
    const std::string line = "signature error 34 ListBucketResult is not toplevel element of ListBucketResult\n";
    EXPECT_EQ(out, line + line);
}

// Signatures go to the bucket endpoint only: a redirect to another host is followed unsigned.
TEST(S3BucketManagerFakeTest, aRedirectElsewhereIsNotSigned)
{
    // The two hosts differ just in the bucket label, so comparing the region or the domain would
    // not tell them apart. The object is stored in the other bucket and the get ends with ok, so
    // the redirect is followed to its end and only the signature is left out.
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        s3.putObject("other", "x", "elsewhere");
        s3.answer(s3test::Answer("GET", "/x").withStatus(307).withHeader(
            "Location", "https://other.s3.dualstack.eu-west-1.localhost/x"));
        KeepingWriter w;
        std::string got = outcome([&] { getIn(Form::Blocking, *store, "x", w); });
        for (const s3test::Request& q : s3.requests())
            got += " | " + q.host + (q.auth ? " signed" : " unsigned");
        return got;
    })
    EXPECT_EQ(out, "ok | media.s3.dualstack.eu-west-1.localhost signed | other.s3.dualstack.eu-west-1.localhost unsigned");
}


// A body cut short is a failed get: the writer is cancelled, never completed.
TEST(S3BucketManagerFakeTest, aBodyCutShortCancelsTheWriter)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // Of 4000 bytes only 1000 arrive. What follows "error " is not compared, so the check
            // rests on the counters: one cancel and no completion.
            s3.answer(s3test::Answer("GET", "/cut").withBody(std::string(4000, 'c')).cutAfter(1000));
            KeepingWriter w;
            std::string e = outcome([&] { getIn(f, *store, "cut", w); });
            got += e.substr(0, 6) + " cancels=" + std::to_string(w.cancels) +
                   " completions=" + std::to_string(w.completions) + "\n";
        }
        return got;
    })
    EXPECT_EQ(out, "error  cancels=1 completions=0\nerror  cancels=1 completions=0\n");
}

// More gets than the pool has slots: every one completes, each handler once.
TEST(S3BucketManagerFakeTest, asyncGetsBeyondThePoolSizeAllComplete)
{
    // All gets are started before the single flush, so more of them are waiting than can run at
    // once. Calls, failures and writers are read only after the flush, when the handlers have run.
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        const int count = 25;
        std::vector<std::unique_ptr<KeepingWriter>> writers;
        std::vector<int> calls(count, 0);
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            s3.putObject("media", "o" + std::to_string(i), "object " + std::to_string(i));
            // Each writer is allocated on its own, so the pointers given to the store stay valid
            // even though the vector grows, and they must live until the flush is over.
            writers.push_back(std::make_unique<KeepingWriter>());
        }
        for (int i = 0; i < count; ++i)
            store->getResourceAsync(
                [&, i](std::exception_ptr e) {
                    // The index is captured by value because the loop variable has gone by the
                    // time a handler runs. Counting by index shows a handler called twice, which a
                    // plain total could hide behind one that was never called.
                    ++calls[i];
                    failures += e ? 1 : 0;
                },
                rel("o" + std::to_string(i)), writers[i].get(), nullptr, 1.0);
        store->asyncFlush();
        std::string got = "failures=" + std::to_string(failures);
        for (int i = 0; i < count; ++i)
            if (calls[i] != 1 || writers[i]->bytes != "object " + std::to_string(i))
                got += " bad " + std::to_string(i);
        return got;
    })
    EXPECT_EQ(out, "failures=0");
}

// A listing that fails on a later page reports the failure with the entries read before it.
TEST(S3BucketManagerFakeTest, aFailedPageKeepsTheEntriesBeforeIt)
{
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        for (const char* key : {"a", "b", "c"})
            s3.putObject("media", key, "data");
        s3.configure({{"page_size", 1}});
        std::string got;
        for (Form f : {Form::Blocking, Form::Async}) {
            // The answer applies only to a request that carries a continuation token. The first
            // page therefore comes from the object store with the key a, and with one key to a
            // page the second request meets the 500. It is used up in each round, so it is set
            // again for the next form.
            s3.answer(s3test::Answer("GET", "/?").containing("continuation-token").withStatus(500).withBody(
                "<Error><Code>InternalError</Code><Message>We encountered an internal error</Message></Error>"));
            ResourceManager::MapSrcProperties result;
            std::exception_ptr error;
            // The calls are written out here instead of using listIn, which would throw and drop
            // the entries this test is about. In the blocking form the map passed by reference has
            // to keep them despite the throw.
            if (f == Form::Blocking) {
                try {
                    store->propFind(rel(""), {}, result, ResourceManager::Depth1, nullptr, 0, 1);
                } catch (const std::exception&) {
                    error = std::current_exception();
                }
            } else {
                store->propFindAsync(
                    [&](ResourceManager::MapSrcProperties&& m, std::exception_ptr e) {
                        // The handler receives the entries and the error in the same call, so both
                        // are kept and looked at after the flush.
                        result = std::move(m);
                        error = e;
                    },
                    rel(""), {}, ResourceManager::Depth1, nullptr, 1.0);
                store->asyncFlush();
            }
            for (const std::string& p : pathsOf(result))
                got += p + " ";
            // The error is thrown again inside outcome() to get it as text. If there was none,
            // outcome() gives "ok", the search finds nothing and the round ends with "?".
            got += outcome([&] {
                if (error)
                    std::rethrow_exception(error);
            }).find("S3 Error InternalError (We encountered an internal error)") != std::string::npos
                       ? "failed\n"
                       : "?\n";
        }
        return got;
    })
    EXPECT_EQ(out, "./ a failed\n./ a failed\n");
}


// The store's trace shows each exchange but never the keys or the signature made from them.
TEST(S3BucketManagerFakeTest, theTraceKeepsKeysAndSignaturesOut)
{
    // The capture is set up before the two gets so that both exchanges are in it. Finding "GET /a"
    // first proves that something was traced; without it, an empty log would pass the search for
    // the four strings below it. A string that is found is named in the result.
    RUN_WITH_FAKE_S3(out, "s3://media/", {
        s3.putObject("media", "a", "content");
        StoreLogCapture log;
        KeepingWriter w1, w2;
        std::string got = outcome([&] { getIn(Form::Blocking, *store, "a", w1); });
        got += outcome([&] { getIn(Form::Async, *store, "a", w2); });
        std::string all = log.all();
        got += all.find("GET /a") != std::string::npos ? " traced" : " untraced";
        for (const char* secret : {"s3-test-secret-key", "AKIDS3TEST", "AWS4-HMAC-SHA256", "Signature="})
            if (all.find(secret) != std::string::npos)
                got += std::string(" leaks ") + secret;
        return got;
    })
    EXPECT_EQ(out, "okok traced");
}

} // namespace
