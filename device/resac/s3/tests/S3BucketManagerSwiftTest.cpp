// The S3 store against a service that checks every signature: the object store's s3api in the
// test's own network namespace (SwiftPeer.h), with boto3 as the second client that sets buckets
// up and reads back what was stored. One Swift start serves every case (SwiftCases.h); the large
// uploads are in S3BucketManagerSwiftSlowTest.cpp.
#include "device/resac/s3/tests/SwiftCases.h"

#include <sys/mount.h>

using namespace s3test;
using storetest::rel;

namespace {

// Listing pages hold at most this many keys, so a few dozen keys give several pages.
constexpr int kListingLimit = 7;

// The bucket "media": folder markers shows/ and shows/2024/, a folder without a marker, keys
// beside the base path /shows/ that no listing of it may report, and keys with dot segments.
const char* kMediaSetup = "mb media\n"
                          "put media shows/ 0 0\n"
                          "put media shows/a.txt 100 1\n"
                          "put media shows/2024/ 0 0\n"
                          "put media shows/2024/clip.mp4 300 2\n"
                          "put media shows/2024/deep/x.bin 10 3\n"
                          "put media shows/nomarker/y.txt 5 4\n"
                          "put media showsx.txt 7 5\n"
                          "put media other/b.txt 9 6\n"
                          "fill media shows/many/k 25\n"
                          "upload media shows/boto-multipart.bin 12582912 7 5242880\n"
                          "put media shows/del/ 0 0\n"
                          "put media shows/del/keep.txt 3 1\n"
                          "put media shows/gone.txt 3 1\n"
                          "put media shows/odd/ok.txt 3 1\n"
                          "put media shows/odd/x/../../../escaped.txt 3 1\n"
                          "put media shows/odd/./dot.txt 3 1";

// Control case for the ones that follow. The second argument replaces the secret boto3 signs with,
// and the reply must start with the service's error code. If the peer let this listing through, a
// store that signs badly would pass the other cases too.
void peerRefusesAWrongSecret(Env& env, Checks& c)
{
    std::string out = env.swift.s3("keys media", "not-the-secret");
    c.that(out.rfind("ERROR SignatureDoesNotMatch", 0) == 0, "boto3 with a wrong secret: " + out);
}

// The same refusal seen through the store: the exception text must carry the S3 error code and the
// HTTP status, but not the secret used for signing.
void wrongSecretIsSignatureDoesNotMatch(Env& env, Checks& c)
{
    auto store = env.store("s3://media/shows/", "not-the-secret");
    ResourceManager::MapSrcProperties m;
    std::string err = errorOf([&] { store->propFind(rel(""), {}, m, ResourceManager::Depth1, nullptr, 0, 1); });
    // The opening bracket is part of the match, so the code must be followed by the bracketed part
    // of the message and not merely occur somewhere in the text.
    c.that(err.find("S3 Error SignatureDoesNotMatch (") != std::string::npos, "listing error: " + err);
    c.that(err.find("403") != std::string::npos, "the status 403 in: " + err);
    c.that(err.find("not-the-secret") == std::string::npos, "the secret in the error text: " + err);
}

// The setup makes no bucket of this name, so the service answers with an error document. Its code
// and its message text must both reach the caller, in the form "S3 Error code (message".
void errorDocumentBecomesTheMessage(Env& env, Checks& c)
{
    auto store = env.store("s3://nosuchbucket/");
    std::string err = errorOf([&] { store->makeCollection(rel("x"), false); });
    c.that(err.find("S3 Error NoSuchBucket (The specified bucket does not exist") != std::string::npos,
           "make collection in a missing bucket: " + err);
}

void listingDepths(Env& env, Checks& c)
{
    auto store = env.store("s3://media/shows/");
    // Two commands go in one call and their replies come back in order: the first line belongs to
    // head and starts with the ETag, the remaining lines are the bucket's keys.
    std::string seen = env.swift.s3("head media shows/a.txt\nkeys media");
    const std::string aETag = seen.substr(0, seen.find(' '));
    // Checks the ground for the two "odd/" rows below. With a newline on both sides the whole key
    // must match; had the service normalised or dropped these keys, the rows would pass without
    // testing how the store treats them.
    c.that(seen.find("\nshows/odd/x/../../../escaped.txt\n") != std::string::npos &&
               seen.find("\nshows/odd/./dot.txt\n") != std::string::npos,
           "the service keeps keys with dot segments: " + seen);
    // Paths are relative to the base /shows/, and "./" is the base itself. A folder has an entry
    // of its own if a marker object exists: "2024/" lists itself, "nomarker/" does not. Depth 1
    // cuts a key at the next slash, so 2024/deep/x.bin shows up as "2024/deep/", while infinity
    // gives the key and no entry for the folder between. The same cut turns
    // odd/x/../../../escaped.txt into the valid path "odd/x/". The first row has nine entries,
    // more than one page of seven.
    struct Case {
        const char* path;
        ResourceManager::Depth depth;
        std::vector<std::string> paths;
    } cases[] = {
        {"",
         ResourceManager::Depth1,
         {"./", "2024/", "a.txt", "boto-multipart.bin", "del/", "gone.txt", "many/", "nomarker/", "odd/"}},
        {"2024/", ResourceManager::Depth1, {"2024/", "2024/clip.mp4", "2024/deep/"}},
        {"nomarker/", ResourceManager::Depth1, {"nomarker/y.txt"}},
        {"2024/", ResourceManager::DepthInfinity, {"2024/", "2024/clip.mp4", "2024/deep/x.bin"}},
        {"a.txt", ResourceManager::Depth0, {"a.txt"}},
        {"", ResourceManager::Depth0, {"./"}},
        // Keys with "." or ".." segments name no store path: no entry (and a warning).
        {"odd/", ResourceManager::DepthInfinity, {"odd/ok.txt"}},
        {"odd/", ResourceManager::Depth1, {"odd/ok.txt", "odd/x/"}},
    };
    for (const Case& k : cases) {
        // A map for each row, so that the comparison cannot pick up entries of an earlier row.
        ResourceManager::MapSrcProperties m;
        std::string what = std::string("\"") + k.path + "\" depth " + std::to_string(static_cast<int>(k.depth));
        // errorOf turns an exception into its text and gives an empty string when nothing was
        // thrown, so a failing row is reported under its path and depth and the loop goes on.
        std::string err = errorOf([&] { store->propFind(rel(k.path), {}, m, k.depth, nullptr, 0, 1); });
        c.eq(err, "", what + " throws");
        c.eq(lines(pathsOf(m)), lines(k.paths), what + " paths");
    }

    ResourceManager::MapSrcProperties list, head;
    store->propFind(rel(""), {}, list, ResourceManager::Depth1, nullptr, 0, 1);
    c.eq(propText(list, "", dav(ResourceManager::ResourceType)), "<collection/>", "the marker shows/ is the folder");
    // No marker object exists for many/; it is a folder just because keys lie below it.
    c.eq(propText(list, "many/", dav(ResourceManager::ResourceType)), "<collection/>", "a common prefix");
    // "(absent)" means the property is missing from the entry. That differs from the empty text
    // expected for the type of a.txt below, where the property is there but has no value.
    c.eq(propText(list, "many/", dav(ResourceManager::GetContentLength)), "(absent)", "a prefix has no length");
    c.eq(propText(list, "a.txt", dav(ResourceManager::ResourceType)), "", "a key is no collection");
    c.eq(propText(list, "a.txt", dav(ResourceManager::GetContentLength)), "100", "listed length");
    c.eq(propText(list, "a.txt", dav(ResourceManager::GetETag)), aETag, "listed ETag is boto3's");
    // The time of the upload varies from run to run, so the check looks for the zone of an HTTP
    // date and not for a value.
    c.that(propText(list, "a.txt", dav(ResourceManager::GetLastModified)).find("GMT") != std::string::npos,
           "listed date: " + propText(list, "a.txt", dav(ResourceManager::GetLastModified)));

    // Depth 0 on a key is answered from a HEAD request instead of a listing, and the properties
    // differ: the ETag comes under the store's own name and not as DAV getetag, and there is a
    // content type.
    store->propFind(rel("a.txt"), {}, head, ResourceManager::Depth0, nullptr, 0, 1);
    c.eq(propText(head, "a.txt", own(ResourceManager::ETag)), aETag, "HEAD ETag is boto3's");
    c.eq(propText(head, "a.txt", dav(ResourceManager::GetContentLength)), "100", "HEAD length");
    c.eq(propText(head, "a.txt", dav(ResourceManager::GetETag)), "(absent)", "HEAD gives no DAV getetag");
    // The setup's put names no content type, so this is the default for objects stored without
    // one.
    c.eq(propText(head, "a.txt", dav(ResourceManager::GetContentType)), "binary/octet-stream", "HEAD content type");
}

void listingPages(Env& env, Checks& c)
{
    // 25 keys at 7 a page: four pages, in the blocking and in the asynchronous form.
    auto store = env.store("s3://media/shows/");
    ResourceManager::MapSrcProperties sync;
    store->propFind(rel("many/"), {dav(ResourceManager::GetContentLength)}, sync, ResourceManager::Depth1, nullptr, 0,
                    1);
    // The pages hold 7 + 7 + 7 + 4 keys. A store that stopped after the first page would report 7.
    c.eq(static_cast<int64_t>(sync.size()), 25, "keys over all pages");
    // The keys are numbered from k00000, so k00024 is the 25th and lies on the fourth page.
    c.eq(propText(sync, "many/k00024", dav(ResourceManager::GetContentLength)), "3", "a key of the last page");
    ResourceManager::MapSrcProperties async;
    AsyncResult result;
    // The callback receives either the finished map or an exception. It captures async and result
    // by reference, so both must outlive the request, and they are read only after asyncFlush().
    store->propFindAsync(
        [&](ResourceManager::MapSrcProperties&& m, std::exception_ptr e) {
            async = std::move(m);
            result.handler()(e);
        },
        rel("many/"), {dav(ResourceManager::GetContentLength)}, ResourceManager::Depth1, nullptr, 1.0);
    store->asyncFlush();
    c.eq(result.text, "", "asynchronous listing");
    c.eq(lines(pathsOf(async)), lines(pathsOf(sync)), "asynchronous listing paths");
    // Taken before the bucket root is listed below, as that listing sends requests of the same
    // kind and would raise the count above 8.
    std::vector<std::string> pages = env.requests("list-type=2");
    c.eq(static_cast<int64_t>(pages.size()), 8, "listing requests (4 pages, twice)");
    // Three follow-up pages in each of the two forms. A first page with a token, or a later one
    // without, changes this number.
    c.eq(Env::count(pages, "continuation-token="), 6, "pages after the first carry the token");

    // The bucket root: its own entry, and keys beside /shows/ too.
    auto root = env.store("s3://media/");
    ResourceManager::MapSrcProperties all;
    root->propFind(rel(""), {}, all, ResourceManager::Depth1, nullptr, 0, 1);
    c.eq(lines(pathsOf(all)), lines({"./", "other/", "shows/", "showsx.txt"}), "bucket root depth 1");
}

void getWithResume(Env& env, Checks& c)
{
    auto store = env.store("s3://media/shows/");
    // Length and seed are those of the put line for clip.mp4 in kMediaSetup; pattern() yields the
    // same bytes here, so the two places must change together.
    const std::string full = pattern(300, 2);
    const std::string etag = botoETag(env.swift, "media", "shows/2024/clip.mp4");

    MemoryWriter whole;
    c.eq(errorOf([&] { store->getResource(rel("2024/clip.mp4"), &whole, nullptr, 0, 1); }), "", "get");
    c.that(whole.bytes == full, "got the object's bytes");
    c.eq(whole.completions, 1, "writer completed");

    // This writer starts with the first 40 of 300 bytes and the ETag they came with, so the store
    // has 260 bytes left to fetch. Since the ETag still matches, the writer must be resumed and
    // not started afresh, which the two counters below tell apart.
    MemoryWriter resumed(full.substr(0, 40), etag);
    c.eq(errorOf([&] { store->getResource(rel("2024/clip.mp4"), &resumed, nullptr, 0, 1); }), "", "resumed get");
    c.that(resumed.bytes == full, "resumed bytes");
    c.eq(resumed.resumes, 1, "resume() called");
    c.eq(resumed.starts, 0, "start() not called");
    // Counted before the stale download below, which asks for the same key again.
    std::vector<std::string> gets = env.requests("clip.mp4");
    c.eq(static_cast<int64_t>(gets.size()), 2, "two GETs");

    // The object changed since the partial download: the precondition fails, nothing is kept.
    MemoryWriter stale(full.substr(0, 40), "\"0123456789abcdef0123456789abcdef\"");
    std::string err = errorOf([&] { store->getResource(rel("2024/clip.mp4"), &stale, nullptr, 0, 1); });
    c.that(!err.empty(), "a stale ETag fails");
    // A failed download has to end in cancel and not in completion, otherwise the writer would
    // keep 40 old bytes as if they were the finished object.
    c.eq(stale.cancels, 1, "stale: writer cancelled");
    c.eq(stale.completions, 0, "stale: writer not completed");

    // boto3's own multipart upload (5 MiB parts) has an ETag "…-3", which is no MD5 of the bytes.
    MemoryWriter multi;
    // 12582912 bytes in parts of 5242880 make two full parts and one of 2097152, hence the 3 in
    // the ETag. Comparing the MD5 of the received body with such an ETag would reject a good
    // download.
    c.eq(errorOf([&] { store->getResource(rel("boto-multipart.bin"), &multi, nullptr, 0, 1); }), "",
         "get of a multipart object");
    c.that(multi.bytes == pattern(12582912, 7), "multipart object's bytes");

    MemoryWriter async;
    AsyncResult result;
    // The store writes through the pointer to the local writer while the request runs, so the
    // flush must come before the bytes are looked at and before the writer goes out of scope.
    store->getResourceAsync(result.handler(), rel("a.txt"), &async, nullptr, 1.0);
    store->asyncFlush();
    c.eq(result.text, "", "asynchronous get");
    c.that(async.bytes == pattern(100, 1), "asynchronous get's bytes");

    MemoryWriter folder;
    // The error text starts with its number and a space; rfind with position 0 tests just that
    // prefix. A path ending in a slash is refused although a marker object exists under that key.
    c.that(errorOf([&] { store->getResource(rel("2024/"), &folder, nullptr, 0, 1); }).rfind("49 ", 0) == 0,
           "a folder cannot be got");
}

// Works on the shared bucket and removes gone.txt and the marker del/, both of which listingDepths
// expects to find, so this case has to run after that one.
void deleteAndMakeCollection(Env& env, Checks& c)
{
    auto store = env.store("s3://media/shows/");
    auto root = env.store("s3://media/");
    c.eq(errorOf([&] { store->deleteResource(rel("gone.txt"), false, nullptr, 0, 1); }), "", "delete");
    // Removes the marker object alone. The key del/keep.txt below it must survive, which the third
    // head reply confirms.
    c.eq(errorOf([&] { store->deleteResource(rel("del/"), false, nullptr, 0, 1); }), "", "delete a folder");
    c.that(errorOf([&] { root->deleteResource(rel(""), false, nullptr, 0, 1); }).rfind("42 ", 0) == 0,
           "the bucket itself is not deleted");
    // The path has no trailing slash, yet the object made is the marker "shows/made/", as the
    // fourth head command shows.
    c.eq(errorOf([&] { store->makeCollection(rel("made"), false); }), "", "make collection");
    c.eq(errorOf([&] { root->makeCollection(rel(""), false); }), "", "the bucket root exists already");

    // boto3 looks at the result, independently of the store. Four commands give four reply lines
    // in the same order, so the reads below must keep that order.
    std::istringstream heads(env.swift.s3("head media shows/gone.txt\nhead media shows/del/\n"
                                          "head media shows/del/keep.txt\nhead media shows/made/"));
    std::string gone, marker, kept, made;
    std::getline(heads, gone);
    std::getline(heads, marker);
    std::getline(heads, kept);
    std::getline(heads, made);
    c.that(gone.rfind("ERROR", 0) == 0, "the key is gone: " + gone);
    c.that(marker.rfind("ERROR", 0) == 0, "the marker is gone: " + marker);
    // A head reply is ETag, length and content type, separated by spaces; cutting at the first
    // space leaves the last two for comparison.
    c.eq(kept.substr(kept.find(' ') + 1), "3 binary/octet-stream", "what lay under the marker stays");
    c.eq(made.substr(made.find(' ') + 1), "0 application/x-directory", "the new marker object");
}

void checkKeepsTheLastListed(Env& env, Checks& c)
{
    // The five upload ids come first, then boto3's listing.
    std::string listed = env.swift.s3("mb inc\ninitiate inc base/dup.bin\ninitiate inc base/dup.bin\n"
                                      "initiate inc base/dup.bin\ninitiate inc base/one.bin\n"
                                      "initiate inc elsewhere/z.bin\nuploads inc");
    std::string lastDup, one;
    int dups = 0;
    std::istringstream in(listed);
    std::string skipped;
    for (int i = 0; i < 5; ++i)
        std::getline(in, skipped);
    // The listing is read as pairs of key and id. Overwriting lastDup on each match leaves the id
    // listed last, which is the one the store has to keep.
    for (std::string key, id; in >> key >> id;) {
        if (key == "base/dup.bin") {
            lastDup = id;
            ++dups;
        }
        if (key == "base/one.bin")
            one = id;
    }
    c.eq(dups, 3, "boto3 lists three uploads of one key: " + listed);

    auto store = env.store("s3://inc/base/");
    auto* s3 = dynamic_cast<S3BucketManager*>(store.get());
    AsyncResult result;
    // The check finds three uploads of dup.bin, one of one.bin and one outside the base folder. It
    // remembers one upload for each key under the base and aborts the surplus ones.
    store->checkForIncompleteUploadsAsync(result.handler());
    store->asyncFlush();
    c.eq(result.text, "", "asynchronous check");
    std::string kept;
    for (const auto& [path, id] : s3->resumableUploads())
        kept += path.toString() + "=" + id + " ";
    // The remembered paths are relative to the store's base, so base/dup.bin appears as dup.bin,
    // and elsewhere/z.bin must not appear at all.
    c.eq(kept, "dup.bin=" + lastDup + " one.bin=" + one + " ", "remembered uploads");
    std::string after = env.swift.s3("uploads inc");
    // The id of z.bin was not kept above, so it is cut from the end of the reply itself. The
    // comparison thus covers its key and its place as the last line.
    c.eq(after,
         "base/dup.bin " + lastDup + "\nbase/one.bin " + one + "\nelsewhere/z.bin " +
             after.substr(after.rfind(' ') + 1),
         "all but the last of a key aborted, nothing outside the folder touched");
    // Three uploads of dup.bin less the one kept make two; one.bin has a single upload and needs
    // no abort.
    c.eq(Env::count(env.requests(), "DELETE "), 2, "two aborts");

    // The blocking check finds the same, and abort-all removes what it remembers only.
    c.eq(errorOf([&] { store->checkForIncompleteUploads(); }), "", "blocking check");
    c.eq(static_cast<int64_t>(s3->resumableUploads().size()), 2, "blocking check remembers two");
    store->abortAllIncompleteUploads();
    c.eq(static_cast<int64_t>(s3->resumableUploads().size()), 0, "abort-all forgets");
    after = env.swift.s3("uploads inc");
    // The right beginning and no line break together mean that one upload is left, the one outside
    // the base folder.
    c.that(after.rfind("elsewhere/z.bin ", 0) == 0 && after.find('\n') == std::string::npos,
           "abort-all leaves the upload outside the folder only: " + after);
}

// The redirect target of a bucket endpoint is another origin: the HTTP layer must not hand it the
// signature. A second endpoint domain, "redirect.test", names 127.0.0.2 in this namespace's hosts
// file; its https peer answers 307 to https://localhost:8443/landed, which records what it gets.
void signaturesStayWithTheBucket(Env& first, Checks& c)
{
    SwiftPeer& swift = first.swift;
    const std::string dir = swift.dir();
    // This file replaces the whole hosts file, so it must repeat the localhost names: the redirect
    // leads to localhost. The last line is the host name the store forms from bucket, region and
    // domain.
    qovtest::writeFile(dir + "/hosts", "127.0.0.1 localhost\n::1 localhost\n127.0.0.2 media.s3.dualstack.eu-west-1." +
                                           std::string(kRedirectDomain) + "\n");
    // The bind mount lays the new file over /etc/hosts without changing the file beneath. It has
    // to be in place before the store looks up the redirect domain.
    if (mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        c.that(false, "no private /etc/hosts");
        return;
    }
    const qovtest::TestCA& ca = swift.ca();
    qovtest::ChildProcess redirector, target;
    const std::string script = swiftData("redirector.py");
    redirector.start({qovtest::kPython3, script, ca.certFile(), ca.keyFile(), "127.0.0.2", "443",
                      "https://localhost:8443/landed", dir + "/redirector.log", dir + "/redirector.ready"},
                     dir + "/redirector.out");
    // The same script with "-" in place of a URL only records the request. Host and port both
    // differ from the redirector's, so this is another origin.
    target.start({qovtest::kPython3, script, ca.certFile(), ca.keyFile(), "127.0.0.1", "8443", "-", dir + "/target.log",
                  dir + "/target.ready"},
                 dir + "/target.out");
    // Both peers must be listening before the store sends its request. A port of 0 means that a
    // peer did not come up, and the output of both then goes into the message.
    c.that(redirector.waitForPortFile(dir + "/redirector.ready") && target.waitForPortFile(dir + "/target.ready"),
           "redirect peers did not start: " + qovtest::tail(dir + "/redirector.out") +
               qovtest::tail(dir + "/target.out"));

    // An Env with the second domain makes the store address the redirector instead of the Swift
    // endpoint.
    Env env(swift, first.files(), kRedirectDomain);
    auto store = env.store("s3://media/");
    MemoryWriter w;
    // The outcome of the get is not checked, only quoted below. What counts is what the two peers
    // recorded.
    std::string err = errorOf([&] { store->getResource(rel("x.txt"), &w, nullptr, 0, 1); });
    std::string before = qovtest::fileText(dir + "/redirector.log");
    std::string landed = qovtest::fileText(dir + "/target.log");
    // Without a signature on the first request, its absence on the second would prove nothing.
    // Comparing the whole log also rules out a second request to the redirector.
    c.eq(before, "GET /x.txt auth=AWS4-HMAC-SHA256\n", "the bucket endpoint got the signed request");
    // The request follows the redirect, without the signature.
    c.eq(landed, "GET /landed auth=none\n", "the other origin got no signature (" + err + ")");
    // Uncovers the former hosts file, so that later name lookups in this namespace no longer see
    // the redirect domain.
    umount("/etc/hosts");
}

} // namespace

TEST(S3BucketManagerSwiftTest, everyOperationAgainstASignatureCheckingService)
{
    // The setup runs once and the cases share its buckets, so their order matters. The two-part
    // upload marks the limit from above: 16 MiB + 1 byte needs two parts, while the slow test
    // sends exactly 16 MiB in one PUT. The last argument sets the small listing pages on which the
    // counts in listingPages depend.
    runCases(kMediaSetup,
             {
                 {"peer refuses a wrong secret", peerRefusesAWrongSecret},
                 {"wrong secret: 403 SignatureDoesNotMatch", wrongSecretIsSignatureDoesNotMatch},
                 {"S3 error document in the message", errorDocumentBecomesTheMessage},
                 {"depth 0, 1 and infinity", listingDepths},
                 {"listing pages", listingPages},
                 {"get with resume", getWithResume},
                 {"delete and make collection", deleteAndMakeCollection},
                 {"check keeps the last listed upload", checkKeepsTheLastListed},
                 {"16 MiB + 1 in two parts",
                  [](Env& env, Checks& c) { uploadOf(env, c, "one-more.bin", 16 * kMiB + 1, 2, false); }},
                 {"signatures stay with the bucket", signaturesStayWithTheBucket},
             },
             kListingLimit);
}
