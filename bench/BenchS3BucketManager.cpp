// The S3 store beside the tools a user would otherwise pick, against the object store's s3api
// (device/resac/s3/tests/SwiftPeer.h) in a network namespace of this process's own: a listing
// of a folder of 10,000 keys beside boto3's ListObjectsV2 paginator (timed inside Python, without
// the interpreter's start), and a GET of a 100 MB object into a writer beside `curl` of a
// presigned URL. The counters x_boto3 and x_curl are the tool's time divided by ours (above 1: we
// are faster); the Python service bounds both. Needs root (the namespace, port 443).
#define QOV_TEST_DATA QOV_SOURCE_DIR "/device/resac/tests/data"

#include "bench/StoreBench.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/s3/tests/SwiftPeer.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>

#include <memory>
#include <sstream>

namespace {

using storebench::nowNs;
using storebench::report;
using storebench::shell;

constexpr int kKeys = 10000;
constexpr int64_t kBigSize = 100LL * 1000 * 1000;

// Before main, while the process has one thread: a private mount namespace (for the trusted CA)
// and a network of its own, where the peer can take port 443.
const bool g_privateNetwork = [] {
    return geteuid() == 0 && unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && std::system("ip link set lo up") == 0;
}();

struct Peer {
    Peer() : ca({std::string("*.") + s3test::kStorageDomain}), dir(qovtest::makeTempDir("bench-swift"))
    {
        if (!g_privateNetwork) {
            error = "needs root for a private network namespace";
            return;
        }
        if (mount(ca.certDir().c_str(), qovtest::kSystemCertDir, nullptr, MS_BIND, nullptr) != 0) {
            error = "cannot trust the test CA";
            return;
        }
        swift = std::make_unique<s3test::SwiftPeer>(ca, dir, 1000);
        if (!swift->error().empty()) {
            error = swift->error();
            return;
        }
        std::string made = swift->s3("mb bench\nfill bench many/k " + std::to_string(kKeys) + "\nput bench big.bin " +
                                     std::to_string(kBigSize) + " 1");
        if (made.find("ERROR") != std::string::npos)
            error = "setup: " + made;
        ResourceFactoryConfig cfg;
        cfg.s3ServiceDomain = s3test::kServiceDomain;
        factory = std::make_unique<ResourceFactory>(&cfg, "bench");
        factory->addCredentials(std::make_shared<s3test::StaticS3Credentials>(s3test::kAccessKey, s3test::kSecret),
                                URI(URI::fromString("s3://bench/").getOrigin()));
    }
    ~Peer()
    {
        factory.reset();
        swift.reset();
        qovtest::removeTree(dir);
    }

    qovtest::TestCA ca;
    std::string dir;
    std::unique_ptr<s3test::SwiftPeer> swift;
    std::unique_ptr<ResourceFactory> factory;
    std::string error;
};

Peer& peer()
{
    storebench::factory(); // names interned, logging as on a player
    static Peer p;
    return p;
}

std::shared_ptr<ResourceManager> store()
{
    return peer().factory->newResourceManager(URI::fromString("s3://bench/"), URI(), -1);
}

class Counting : public ResourceManager::Writer {
public:
    void start(int64_t) override { isStarted = true; }
    void write(const void* data, size_t n) override { Writer::write(data, n); }
    void complete() override {}
};

void Boto3List(benchmark::State& state)
{
    if (!peer().error.empty())
        return state.SkipWithError(peer().error.c_str());
    std::istringstream answer(peer().swift->s3("time-list bench many/ 3"));
    int keys = 0;
    double ns = 0;
    if (!(answer >> keys >> ns) || keys != kKeys)
        return state.SkipWithError("boto3 listing failed");
    for (auto _ : state)
        state.SetIterationTime(ns / 1e9);
    report(state, "list", ns * static_cast<double>(state.iterations()), true, "x_boto3");
}

void StoreList(benchmark::State& state)
{
    if (!peer().error.empty())
        return state.SkipWithError(peer().error.c_str());
    auto s = store();
    URI::Path folder("many", true);
    double total = 0;
    for (auto _ : state) {
        double start = nowNs();
        ResourceManager::MapSrcProperties m;
        try {
            s->propFind(folder, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
        double ns = nowNs() - start;
        total += ns;
        state.SetIterationTime(ns / 1e9);
        if (m.size() != static_cast<size_t>(kKeys))
            state.SkipWithError("wrong listing");
    }
    report(state, "list", total, false, "x_boto3");
}

void CurlPresignedGET(benchmark::State& state)
{
    if (!peer().error.empty())
        return state.SkipWithError(peer().error.c_str());
    std::string url = peer().swift->s3("presign bench big.bin");
    std::string cmd = "curl -sf --cacert '" + peer().ca.caFile() + "' -o /dev/null '" + url + "'";
    double start = nowNs();
    for (auto _ : state)
        shell(state, cmd);
    report(state, "get", nowNs() - start, true, "x_curl");
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

void StoreGET(benchmark::State& state)
{
    if (!peer().error.empty())
        return state.SkipWithError(peer().error.c_str());
    auto s = store();
    URI::Path path("big.bin", false);
    double start = nowNs();
    for (auto _ : state) {
        Counting w;
        try {
            s->getResource(path, &w, nullptr, 0, 1);
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
        if (w.bytesWritten != kBigSize)
            state.SkipWithError("short download");
    }
    report(state, "get", nowNs() - start, false, "x_curl");
    state.SetBytesProcessed(state.iterations() * kBigSize);
}

} // namespace

BENCHMARK(Boto3List)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(StoreList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(CurlPresignedGET)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StoreGET)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
