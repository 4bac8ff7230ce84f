// Sequential read of a 256 MiB page-cached file through ResAcFile beside read(2) of the same
// file, both in 64 KiB blocks; the ratio counter is ResAcFile's throughput over read(2)'s
// (1 means no overhead; the accessor should stay at 0.9 or above).
#include "device/resac/ResAcFile.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times two ways of reading one temporary file, the plain system call and the accessor, with the
// same block size and a fresh open and close in each pass. A function-local static owns the file,
// so the benchmarks share it and it is deleted at normal exit. Each benchmark fetches that object
// before its timed loop, which keeps creating the file out of the measurement. The first two
// report absolute throughput, while the third times both readers itself and derives the ratio.
constexpr size_t kFileSize = 256u << 20;
// Must divide kFileSize evenly, because the file is written in whole blocks: 256 MiB / 64 KiB =
// 4,096. Otherwise the file would be longer than the size used for the rates.
constexpr size_t kBlock = 64u << 10;

// Made in /tmp on first use, read once to bring it into the page cache, removed at exit.
class BenchFile {
public:
    BenchFile()
    {
        std::string templ = qovbench::tempPath("bench-resacfile-XXXXXX");
        int fd = mkstemp(templ.data());
        // mkstemp replaces the six X characters in place, so it needs the string's writable data,
        // and the final name is known only after the call.
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        m_path = templ;
        std::vector<char> block(kBlock);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        // A short write counts as a failure too, since a smaller file would falsify every rate
        // computed from kFileSize.
        for (size_t done = 0; done < kFileSize; done += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                std::perror("write");
                std::exit(1);
            }
        close(fd);
        readWithSyscall();
    }
    ~BenchFile() { unlink(m_path.c_str()); }

    const std::string& path() const { return m_path; }

    size_t readWithSyscall() const
    {
        int fd = open(m_path.c_str(), O_RDONLY);
        std::vector<char> buf(kBlock);
        size_t total = 0;
        // n is signed, so both end of file (0) and an error (-1) stop the loop.
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
            total += static_cast<size_t>(n);
        close(fd);
        return total;
    }

    // Builds the accessor directly, without a factory, so its construction, get() and close() are
    // part of the measured cost, as open and close are on the other side. get() has to come before
    // the first read.
    size_t readWithAccessor() const
    {
        ResAcFile f(nullptr, URI::fromFileName(m_path), URI(), -1, ResAcConfig());
        f.get(ResAc::GET_DEFAULT);
        std::vector<char> buf(kBlock);
        size_t total = 0;
        for (size_t n; (n = f.read(buf.data(), buf.size(), false)) > 0;)
            total += n;
        f.close();
        return total;
    }

private:
    std::string m_path;
};

const BenchFile& benchFile()
{
    // Built on the first call and handed out as const, so no benchmark can change the file under
    // another.
    static BenchFile s_file;
    return s_file;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ReadSyscall(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(file.readWithSyscall());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_ReadResAcFile(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(file.readWithAccessor());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Alternating passes, so that both see the same cache and frequency state.
void BM_ReadRatio(benchmark::State& state)
{
    const BenchFile& file = benchFile();
    double sys = 0, acc = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // DoNotOptimize uses the returned total, so the compiler cannot drop the pass as unused
        // work.
        benchmark::DoNotOptimize(file.readWithSyscall());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(file.readWithAccessor());
        auto t2 = std::chrono::steady_clock::now();
        sys += seconds(t1 - t0);
        acc += seconds(t2 - t1);
    }
    // 256 MiB times 8 iterations is 2,048 MiB for each reader. With 0.50 s for read(2) and 0.53 s
    // for the accessor, the ratio below is about 0.94. The checks for zero avoid a division by an
    // empty time.
    const double mib = static_cast<double>(kFileSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["read2_MiBps"] = sys > 0 ? mib / sys : 0;
    state.counters["resac_MiBps"] = acc > 0 ? mib / acc : 0;
    state.counters["resac_over_read2"] = acc > 0 ? sys / acc : 0;
}

} // namespace

BENCHMARK(BM_ReadSyscall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadResAcFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count of 8 gives eight pairs of passes to sum, however long one pair takes.
BENCHMARK(BM_ReadRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
