// Document parsing of a 5 MB SVG (generated deterministically): a fresh parse into a document
// with the element factory, a parse-cache hit (the deep copy of the cached tree that a hit
// makes), beside a bare libxml2 text-reader pass and `xmllint --stream --noout` over the same
// bytes (the reader loop twice: with the options a user would pass, and with the document
// parser's own). Each row reports "vs_fresh": its time over the fresh parse's; the last row
// alternates the parse and the bare pass and reports their ratio.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLInput.h"
#include "utils/XMLUtils.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string makeSvg(size_t targetBytes)
{
    std::mt19937 rng(20261217);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "version=\"1.2\" baseProfile=\"tiny\" viewBox=\"0 0 1920 1080\">\n";
    char buf[1024];
    auto r = [&rng] { return static_cast<unsigned>(rng()); };
    for (int i = 0; out.size() < targetBytes; ++i) {
        snprintf(buf, sizeof buf,
                 "<g id=\"g%d\" transform=\"translate(%u,%u)\" onclick=\"go(%d)\">\n"
                 " <rect x=\"%u\" y=\"%u\" width=\"%u\" height=\"%u\" fill=\"#%06x\"/>\n"
                 " <text x=\"%u\" y=\"%u\" font-size=\"%u\">Item %d &amp; caf\xc3\xa9</text>\n"
                 " <image width=\"64\" height=\"64\" xlink:href=\"img/%u.png\"/>\n"
                 "</g>\n",
                 i, r() % 1920, r() % 1080, i, r() % 500, r() % 500, r() % 300, r() % 300, r() & 0xffffff, r() % 800,
                 r() % 600, 10 + r() % 40, i, r() % 1000);
        out += buf;
    }
    out += "</svg>\n";
    return out;
}

const std::string& doc()
{
    static const std::string text = makeSvg(5 * 1024 * 1024);
    return text;
}

void setUp()
{
    static bool ready = [] {
        svg::init(false);
        log4cxx::Logger::getLogger("qov.svglib")->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
}

double g_freshNs = 0;

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const
    {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
};

void report(benchmark::State& state, double ns, bool fresh)
{
    double per = ns / static_cast<double>(state.iterations());
    if (fresh)
        g_freshNs = per;
    state.counters["vs_fresh"] = g_freshNs > 0 ? per / g_freshNs : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc().size()));
}

void freshParse()
{
    svg::XMLDocument d;
    int line, column;
    unsigned elements;
    d.parse(std::make_unique<XMLConstCharInput>(doc().data(), doc().size()), line, column, elements, false);
    benchmark::DoNotOptimize(d.documentElement());
}

void BM_FreshParse(benchmark::State& state)
{
    setUp();
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        freshParse();
        ns += t.ns();
    }
    report(state, ns, true);
}

void BM_CacheHitCopy(benchmark::State& state)
{
    setUp();
    int line, column;
    unsigned elements, text, attributes;
    std::string generator;
    svg::XMLElement* cached = nullptr;
    svg::XMLDocument::parse(std::make_unique<XMLConstCharInput>(doc().data(), doc().size()), line, column, nullptr,
                            cached, elements, text, attributes, generator, false);
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        svg::XMLDocument d;
        d.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &d, nullptr)));
        benchmark::DoNotOptimize(d.documentElement());
        ns += t.ns();
    }
    delete cached;
    report(state, ns, false);
}

// What a user of libxml2 would write: every node with its names, attributes and text.
void bareTextReaderPass(int options)
{
    xmlTextReaderPtr r = xmlReaderForMemory(doc().data(), static_cast<int>(doc().size()), nullptr, nullptr, options);
    while (xmlTextReaderRead(r) == 1) {
        benchmark::DoNotOptimize(xmlTextReaderConstLocalName(r));
        benchmark::DoNotOptimize(xmlTextReaderConstNamespaceUri(r));
        if (xmlTextReaderNodeType(r) == XML_READER_TYPE_TEXT)
            benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
        while (xmlTextReaderMoveToNextAttribute(r) == 1)
            benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
    }
    xmlFreeTextReader(r);
}

constexpr int kUserOptions = XML_PARSE_NSCLEAN | XML_PARSE_COMPACT | XML_PARSE_NONET;
// The options the document parser reads with (recover mode, entity substitution, DTD loading
// and attribute defaults).
constexpr int kDocumentOptions =
    kUserOptions | XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;

void bareTextReader(benchmark::State& state, int options)
{
    setUp();
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        bareTextReaderPass(options);
        ns += t.ns();
    }
    report(state, ns, false);
}

void BM_BareTextReader(benchmark::State& state)
{
    bareTextReader(state, kUserOptions);
}

// The same loop with the document parser's options, so that the tree's ratio to it compares
// like reading.
void BM_BareTextReaderDocumentOptions(benchmark::State& state)
{
    bareTextReader(state, kDocumentOptions);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A fresh parse and the bare reader pass (both sets of options) in turn, each iteration: the
// machine's drift between rows does not reach their ratio. "tree_over_reader" is the median of
// the iterations' parse time over the bare pass's (user options), "..._document_options" the
// same over the pass with the document parser's options; the time is the parse's.
void BM_TreeOverReader(benchmark::State& state)
{
    setUp();
    std::vector<double> overReader, overDocumentReader;
    double ns = 0;
    for (auto _ : state) {
        Timer tree;
        freshParse();
        double treeNs = tree.ns();
        Timer reader;
        bareTextReaderPass(kUserOptions);
        double readerNs = reader.ns();
        Timer documentReader;
        bareTextReaderPass(kDocumentOptions);
        double documentReaderNs = documentReader.ns();
        overReader.push_back(treeNs / readerNs);
        overDocumentReader.push_back(treeNs / documentReaderNs);
        ns += treeNs;
    }
    report(state, ns, false);
    state.counters["tree_over_reader"] = median(overReader);
    state.counters["tree_over_reader_document_options"] = median(overDocumentReader);
}

void BM_XmllintStream(benchmark::State& state)
{
    setUp();
    std::string path = qovbench::tempPath("bench-svgparse-") + std::to_string(getpid()) + ".svg";
    std::ofstream(path, std::ios::binary) << doc();
    std::string cmd = "xmllint --stream --noout '" + path + "'";
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("xmllint failed");
        ns += t.ns();
    }
    std::remove(path.c_str());
    report(state, ns, false);
}

} // namespace

BENCHMARK(BM_FreshParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheHitCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTextReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTextReaderDocumentOptions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeOverReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
