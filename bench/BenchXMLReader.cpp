// XMLReader walking every element and attribute of a 5 MB SVG document (generated
// deterministically) beside a bare libxml2 xmlTextReader loop over the same bytes. The wrapper's
// run reports "cost_vs_bare": its time over the bare loop's (1.0 means no overhead).
#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

std::string makeSvg(size_t targetBytes)
{
    // The seed is fixed, so runs of the same build parse the same document and their times can be
    // compared.
    std::mt19937 rng(20261216);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.2\" "
        "baseProfile=\"tiny\" width=\"1920\" height=\"1080\" viewBox=\"0 0 1920 1080\">\n";
    char buf[1024];
    // The generator's result type may be wider than 32 bits, while %u and %06x read an unsigned
    // int, so each draw is cast before it goes through the varargs call.
    auto r = [&rng] { return static_cast<unsigned>(rng()); };
    // The size is tested before a group is added, so the document passes the target by at most one
    // group plus the closing tag and is never cut inside an element.
    for (int i = 0; out.size() < targetBytes; ++i) {
        // One group adds 5 elements with 22 attributes (3 on g, 6 on rect, 4 on path, 4 on text, 5
        // on image). The entity and the two-byte character in the text make the parser decode more
        // than plain ASCII.
        snprintf(buf, sizeof buf,
                 "<g id=\"g%d\" transform=\"translate(%u,%u)\" opacity=\"0.%u\">\n"
                 " <rect x=\"%u\" y=\"%u\" width=\"%u\" height=\"%u\" fill=\"#%06x\" stroke=\"none\"/>\n"
                 " <path d=\"M%u %u L%u %u Q%u %u %u %uZ\" fill=\"none\" stroke=\"#%06x\" stroke-width=\"%u\"/>\n"
                 " <text x=\"%u\" y=\"%u\" font-size=\"%u\" fill=\"black\">Item %d &amp; caf\xc3\xa9</text>\n"
                 " <image x=\"0\" y=\"0\" width=\"64\" height=\"64\" xlink:href=\"img/%u.png\"/>\n"
                 "</g>\n",
                 i, r() % 1920, r() % 1080, r() % 10, r() % 500, r() % 500, r() % 300, r() % 300,
                 r() & 0xffffff, r() % 100, r() % 100, r() % 100, r() % 100, r() % 100, r() % 100,
                 r() % 100, r() % 100, r() & 0xffffff, r() % 5, r() % 800, r() % 600, 10 + r() % 40, i,
                 r() % 1000);
        out += buf;
    }
    out += "</svg>\n";
    return out;
}

const std::string& svg()
{
    // Built on the first call and kept until exit. Both benchmarks call svg() before their timed
    // loop, so generation is not measured.
    static const std::string doc = makeSvg(5 * 1024 * 1024);
    return doc;
}

// Written by BM_BareTextReader and read by BM_XMLReaderWalk. It stays 0 when the bare loop has not
// run, for example when a filter leaves it out, and then no ratio is reported.
double g_bareNsPerIter = 0;

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const
    {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
};

// The loop a user of libxml2 would write: every node, every attribute's names and value.
void BM_BareTextReader(benchmark::State& state)
{
    const std::string& doc = svg();
    XMLUtils::init();
    size_t attributes = 0;
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        // The API takes the length as an int, which the 5 MB document fits easily.
        xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                                XML_PARSE_NSCLEAN | XML_PARSE_COMPACT | XML_PARSE_NONET);
        // Read returns 1 for a node, 0 at the end and -1 on a parse error, so an error ends the
        // walk just as the end does.
        while (xmlTextReaderRead(r) == 1) {
            if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
                continue;
            benchmark::DoNotOptimize(xmlTextReaderConstLocalName(r));
            benchmark::DoNotOptimize(xmlTextReaderConstNamespaceUri(r));
            // This moves the cursor onto the attributes. The next Read goes on from the element
            // that owns them, so no step back is needed.
            while (xmlTextReaderMoveToNextAttribute(r) == 1) {
                benchmark::DoNotOptimize(xmlTextReaderConstLocalName(r));
                benchmark::DoNotOptimize(xmlTextReaderConstNamespaceUri(r));
                benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
                ++attributes;
            }
        }
        xmlFreeTextReader(r);
        ns += t.ns();
    }
    // The library may call this function several times with growing iteration counts; the last
    // call's average is the one that stays.
    g_bareNsPerIter = ns / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["attributes"] = static_cast<double>(attributes / state.iterations());
}

// The same walk through XMLReader: element names and attributes as quarks in an XMLAttributeMap.
void BM_XMLReaderWalk(benchmark::State& state)
{
    const std::string& doc = svg();
    XMLUtils::init();
    size_t attributes = 0;
    double ns = 0;
    for (auto _ : state) {
        Timer t;
        XMLReader r;
        r.init(std::make_unique<XMLConstCharInput>(doc.data(), doc.size()));
        XMLName name;
        bool empty = false;
        XMLAttributeMap attrs;
        // 0 ends the walk, and 1 is the value libxml2 gives an element's start, so text and end
        // tags are skipped.
        for (int type; (type = r.readNode()) != 0;) {
            if (type != 1)
                continue;
            r.readElement(name, empty, attrs);
            attributes += static_cast<size_t>(attrs.size());
        }
        benchmark::DoNotOptimize(attrs);
        ns += t.ns();
    }
    const double perIter = ns / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["attributes"] = static_cast<double>(attributes / state.iterations());
    // With 20 ms for the bare loop and 30 ms here, the counter shows 1.5.
    if (g_bareNsPerIter > 0) {
        state.counters["cost_vs_bare"] = perIter / g_bareNsPerIter;
        printf("XMLReader walk / bare xmlTextReader loop: %.2f\n", perIter / g_bareNsPerIter);
    }
}

} // namespace

// Benchmarks run in the order they are registered, so the bare loop must stay first for the ratio
// to have its divisor.
BENCHMARK(BM_BareTextReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLReaderWalk)->Unit(benchmark::kMillisecond);
