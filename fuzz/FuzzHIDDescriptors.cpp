// Descriptor tables of any shape (collections with levels and usages; reports of the three
// types with items of any flags, ranges, counts, usages and collection indexes) read by
// LinuxHIDDev::open, then one output send and one feature query on what was made.
#include "device/comportfsm/LinuxHIDDev.h"
#include "device/comportfsm/testing/FakeHiddev.h"

#include <cstddef>
#include <cstdint>

namespace {

// Yields zeros once the input runs out, so a short input still builds a complete table: counts
// read past the end become 0 and their loops stop.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        // The first byte ends up highest: 00 09 00 01 reads as 0x00090001.
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    auto d = std::make_shared<comport::sim::FakeHiddev::Device>();
    const unsigned collections = in.byte() % 8;
    for (unsigned c = 0; c < collections; ++c) {
        const uint8_t kind = in.byte();
        // Bit 0 of kind confines the usage to 0xff000000 to 0xff0000ff, the same range item usages
        // draw from, so the two can coincide; otherwise any 32-bit usage may appear.
        const uint32_t usage = kind & 1 ? 0xff000000u | in.byte() : in.u32();
        d->collections.push_back({c, kind & 2 ? 0u : 1u, usage, static_cast<uint32_t>(in.byte() % 4)});
    }
    const unsigned reports = in.byte() % 6;
    for (unsigned r = 0; r < reports; ++r) {
        comport::sim::FakeHiddev::Report rep;
        rep.type = 1 + in.byte() % 3;
        rep.id = in.byte();
        const unsigned items = in.byte() % 5;
        for (unsigned i = 0; i < items; ++i) {
            comport::sim::FakeHiddev::Item item;
            item.flags = in.byte();
            item.reportCount = 1 + in.byte() % 40;
            // The limits are read independently, so the minimum may exceed the maximum.
            item.logicalMin = static_cast<int32_t>(in.u32());
            item.logicalMax = static_cast<int32_t>(in.u32());
            const unsigned usages = in.byte() % 64;
            // An odd byte gives usage 0 and consumes nothing more; an even one takes a second byte
            // for the low part. The number of usages is independent of reportCount and may be
            // smaller or larger.
            for (unsigned u = 0; u < usages; ++u)
                item.usages.push_back(in.byte() & 1 ? 0 : 0xff000000u | in.byte());
            // The remainder keeps its sign, giving -9 to 9: byte 0xf5 is -11 and becomes -1. With
            // at most 7 collections, indexes can fall outside the table on both sides.
            item.collection = static_cast<int8_t>(in.byte()) % 10;
            for (unsigned v = 0; v < item.reportCount; ++v)
                item.values.push_back(static_cast<int8_t>(in.byte()));
            rep.items.push_back(item);
        }
        d->reports.push_back(rep);
    }
    auto io = std::make_shared<comport::sim::FakeHiddev>();
    comport::sim::FakeHiddev::Node node;
    node.device = d;
    io->addNode("/dev/usb/hiddev0", node);
    auto dev = std::make_shared<comport::LinuxHIDDev>(io);
    comport::Automaton::HIDDeviceVector made;
    if (dev->open("/dev/usb/hiddev0", made) == 1) {
        for (const auto& h : made) {
            for (const auto& [id, fields] : h->outputReports) {
                std::map<int32_t, int32_t> values;
                // Goes two past the report's fields, so unknown field numbers are sent too: 2
                // fields give keys 0 to 3 with values 0, 1, 2, 0.
                for (size_t f = 0; f < fields.size() + 2; ++f)
                    values[static_cast<int32_t>(f)] = static_cast<int32_t>(f % 3);
                auto r = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_OUTPUT, svg::UTCClockValue(0), h, id,
                                                          values);
                (void)dev->sendReport(r, h->number);
            }
            // Results are ignored here and for the sends, since a refusal is an acceptable
            // outcome.
            for (const auto& [id, fields] : h->featureReports)
                (void)dev->queryReport(svg::OrderedReport::HID_FEATURE, id, h->number);
        }
    }
    return 0;
}
