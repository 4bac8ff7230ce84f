/*
 * Drives an EDID parse and answers questions about the result. init replaces the raw bytes, the
 * parse state and the three text lists, then parse checks the outer format and sends each block
 * through the state. Parser code reports through the free functions in kit, which find the running
 * decoder in a thread-local pointer set for the length of a pass. The query methods read the state
 * afterwards and treat an unparsed decoder as having no capabilities, while the timing formulas
 * work without a parsed EDID.
 */
#include "modeset/EDIDDecoder.h"

#include "modeset/internal/EdidKit.h"
#include "modeset/internal/Limits.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace EDID {

// One per thread, so decoders working on different threads do not receive each other's messages.
thread_local Decoder* Decoder::self = nullptr;

namespace {

// Sets Decoder::self for one pass and puts the previous value back however the pass ends.
class SelfScope {
public:
    explicit SelfScope(Decoder* d) : m_prev(Decoder::self) { Decoder::self = d; }
    ~SelfScope() { Decoder::self = m_prev; }
    SelfScope(const SelfScope&) = delete;
    SelfScope& operator=(const SelfScope&) = delete;

private:
    // Keeping the earlier value lets a pass nest inside another one on the same thread.
    Decoder* m_prev;
};

// Formats into a stack buffer first and allocates only for text of 1024 bytes or more. A
// formatting error gives an empty string.
std::string vformat(const char* format, va_list args)
{
    char buf[1024];
    va_list copy;
    // A va_list can be walked only once, so the first attempt uses a copy and leaves args for the
    // second.
    va_copy(copy, args);
    int n = vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (size_t(n) < sizeof buf)
        return std::string(buf, size_t(n));
    std::string s(size_t(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), format, args);
    s.resize(size_t(n));
    return s;
}

// Timings that are interlaced or work only with 4:2:0 sampling are kept out of the lists offered
// to callers.
bool progressiveUsable(const Timings& t)
{
    return !t.interlaced && !t.ycbcr420Only;
}

void appendUsable(std::vector<Timings>& out, const std::vector<Timings>& in)
{
    for (const auto& t : in) {
        if (progressiveUsable(t))
            out.push_back(t);
    }
}

} // namespace

namespace kit {

void print(const char* format, ...)
{
    // Outside a pass there is no decoder to receive the text, so it is dropped.
    if (!Decoder::self)
        return;
    va_list args;
    va_start(args, format);
    Decoder::self->vprint(format, args);
    va_end(args);
}

void warn(const char* format, ...)
{
    if (!Decoder::self)
        return;
    va_list args;
    va_start(args, format);
    Decoder::self->vmessage(true, format, args);
    va_end(args);
}

void fail(const char* format, ...)
{
    if (!Decoder::self)
        return;
    va_list args;
    va_start(args, format);
    Decoder::self->vmessage(false, format, args);
    va_end(args);
}

} // namespace kit

Decoder::Decoder() : state(std::make_unique<kit::State>()) {}
Decoder::~Decoder() = default;

// Starts from a clean state, so a decoder can be used again and nothing of the previous EDID
// survives, even when the new one fails to parse.
bool Decoder::init(std::vector<uint8_t>&& bytes)
{
    state = std::make_unique<kit::State>();
    data = std::move(bytes);
    dump.clear();
    warnings.clear();
    failures.clear();
    dumpContinues = warningsContinue = failuresContinue = false;
    m_bParsed = false;
    return parse();
}

bool Decoder::init(const uint8_t* bytes, size_t length)
{
    return init(std::vector<uint8_t>(bytes, bytes + length));
}

bool Decoder::parsed() const
{
    return m_bParsed;
}

// Checks size and header before any block is read. m_bParsed becomes true only at the very end, so
// after an early return the queries still see an unparsed decoder.
bool Decoder::parse()
{
    SelfScope scope(this);
    m_bParsed = false;
    if (data.empty()) {
        message(false, "EDID is empty.\n");
        return false;
    }
    // A buffer longer than a base block and 255 extensions cannot be a valid EDID.
    if (data.size() > modeset::kMaxEdidBlocks * 128) {
        message(false, "EDID length %zu exceeds %zu blocks.\n", data.size(), modeset::kMaxEdidBlocks);
        return false;
    }
    uint32_t length = uint32_t(data.size());
    if (length % 128) {
        message(false, "EDID length %u is not a multiple of %u.\n", length, 128u);
        return false;
    }
    kit::State& s = *state;
    // A bare pointer into data, so data must not be resized or replaced while this state is in
    // use.
    s.edid = data.data();
    s.numBlocks = length / 128;
    static const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (memcmp(data.data(), header, 8) != 0) {
        message(false, "EDID header not found.\n");
        return false;
    }
    // The preparse runs over all blocks before the first real parse, so facts gathered from a
    // later block are available to an earlier one.
    s.preparseBase();
    for (unsigned i = 1; i < s.numBlocks; ++i)
        s.preparseExtension(i);
    s.block = "Base EDID";
    s.blockNr = 0;
    print("Block %u, %s:\n", s.blockNr, s.block.c_str());
    s.parseBase();
    for (unsigned i = 1; i < s.numBlocks; ++i) {
        s.blockNr++;
        print("\n----------------\n");
        s.parseExtension(i);
    }
    s.block.clear();
    // Past the highest possible block index, 255, so later messages are not credited to a real
    // block.
    s.blockNr = 256;
    if (s.hasCta)
        s.resolveCtaSvrs();
    m_bParsed = true;
    return true;
}

// Needs a successful parse to run its checks. Failures counted during the parse still count here,
// so true means that neither pass reported one.
bool Decoder::check()
{
    SelfScope scope(this);
    if (m_bParsed) {
        state->checkBase();
        if (state->hasCta)
            state->checkCta();
        if (state->hasDisplayId)
            state->checkDisplayId();
    }
    return state->failures == 0;
}

unsigned Decoder::numWarnings() const
{
    return state->warnings;
}

unsigned Decoder::numErrors() const
{
    return state->failures;
}

bool Decoder::supportsGTF() const
{
    return m_bParsed && state->supportsGtf;
}

bool Decoder::supportsCVT() const
{
    return m_bParsed && state->supportsCvt;
}

// OVT is inferred from CVT support and the EDID version: 1.3 is refused, 1.4 and 2.0 pass.
bool Decoder::supportsOVT() const
{
    return supportsCVT() && (state->version > 1 || (state->version == 1 && state->revision >= 4));
}

// Takes the first source with an answer: the two native timing lists, then the DisplayID size,
// then the first detailed timing if it is marked native. The outputs stay untouched when the
// result is false.
bool Decoder::getNativeResolution(unsigned& width, unsigned& height) const
{
    if (!m_bParsed)
        return false;
    const kit::State& s = *state;
    for (const auto* list : {&s.nvrdb, &s.ctaNative}) {
        for (const auto& t : *list) {
            if (!t.interlaced) {
                width = t.hActive;
                height = t.vActive;
                return true;
            }
        }
    }
    if (s.dispidNativeW) {
        width = s.dispidNativeW;
        height = s.dispidNativeH;
        return true;
    }
    if (s.hasDtd0 && s.dtd0.hActive && !s.dtd0.interlaced && s.preferredIsNative) {
        width = s.dtd0.hActive;
        height = s.dtd0.vActive;
        return true;
    }
    return false;
}

// The sources are ranked, not merged: the first that leaves a usable timing wins. The first
// detailed timing leads the last group, which is consulted only when a CTA block exists.
std::vector<Timings> Decoder::getPreferredTimings() const
{
    std::vector<Timings> out;
    if (!m_bParsed)
        return out;
    const kit::State& s = *state;
    appendUsable(out, s.vfpdb);
    if (!out.empty())
        return out;
    appendUsable(out, s.dispidPreferred);
    if (!out.empty())
        return out;
    if (s.hasCta) {
        std::vector<Timings> cta;
        if (s.hasDtd0)
            cta.push_back(s.dtd0);
        cta.insert(cta.end(), s.ctaPreferred.begin(), s.ctaPreferred.end());
        appendUsable(out, cta);
    }
    return out;
}

// A native size alone is not enough: a preferred timing of that size must exist too, otherwise the
// result is an empty Timings.
Timings Decoder::getNativeTimings() const
{
    unsigned w = 0, h = 0;
    if (!getNativeResolution(w, h))
        return Timings();
    for (const auto& t : getPreferredTimings()) {
        if (t.hActive == w && t.vActive == h && !t.interlaced)
            return t;
    }
    return Timings();
}

// Preferred timings come first, and callers may rely on that order to settle ties. Nothing removes
// duplicates, so one mode can appear several times.
std::vector<Timings> Decoder::getSupportedTimings() const
{
    std::vector<Timings> out = getPreferredTimings();
    if (!m_bParsed)
        return out;
    const kit::State& s = *state;
    appendUsable(out, s.dtds);
    appendUsable(out, s.dispidInCta);
    appendUsable(out, s.dispidTimings);
    appendUsable(out, s.vicTimings);
    appendUsable(out, s.baseTimings);
    return out;
}

// Maps the variant to a blanking generation, 0 meaning none, and a flag for its alternative form;
// RB2N is generation 2 with the flag set.
Timings Decoder::calcCVTMode(unsigned width, unsigned height, double refresh, ReducedBlanking rb) const
{
    switch (rb) {
    case ReducedBlanking::RB:
        return kit::calcCvt(width, height, refresh, 1, false);
    case ReducedBlanking::RB2:
        return kit::calcCvt(width, height, refresh, 2, false);
    case ReducedBlanking::RB2N:
        return kit::calcCvt(width, height, refresh, 2, true);
    case ReducedBlanking::RB3:
        return kit::calcCvt(width, height, refresh, 3, false);
    case ReducedBlanking::RB3L:
        return kit::calcCvt(width, height, refresh, 3, true);
    default:
        return kit::calcCvt(width, height, refresh, 0, false);
    }
}

Timings Decoder::calcOVTMode(unsigned width, unsigned height, double refresh) const
{
    // The optimized timings are defined for whole rates only.
    if (!(refresh >= 1) || refresh > modeset::kMaxOvtRate)
        return Timings();
    return kit::calcOvt(width, height, unsigned(std::lround(refresh)));
}

// Computes with the default GTF curve first, because the line rate that decides on the secondary
// curve is known only from that result. A clock of 65000 kHz over 1000 pixels is 65 kHz, so a
// start of 60 selects the display's own parameters.
Timings Decoder::calcGTFMode(unsigned width, unsigned height, double refresh) const
{
    const kit::State& s = *state;
    Timings t = kit::calcGtf(width, height, refresh, 40, 600, 128, 20, false);
    if (m_bParsed && s.hasSecondaryGtf) {
        int64_t htotal = int64_t(t.hActive) + t.hFrontPorch + t.hSync + t.hBackPorch;
        if (htotal > 0 && t.pixelClockKHz / htotal >= s.gtfStartKHz)
            t = kit::calcGtf(width, height, refresh, s.gtfC, s.gtfM, s.gtfK, s.gtfJ, true);
    }
    kit::setRatio(t);
    if (t.hFrontPorch < 1) {
        // Called outside any pass: the note goes to this decoder's own list.
        const_cast<Decoder*>(this)->warnings.push_back("GTF INVALID: Hfront <= 0");
        warningsContinue = false;
    }
    return t;
}

// Without a parsed EDID caps is unchanged. sdr and srgb are only ever raised, while the other
// fields are overwritten.
void Decoder::getColorCaps(DeepColorsAndHDR& caps) const
{
    if (!m_bParsed)
        return;
    const kit::State& s = *state;
    if (s.sdr)
        caps.sdr = true;
    caps.hdrGamma = s.hdrGamma;
    caps.pq = s.pq;
    caps.hlg = s.hlg;
    if (s.srgb || s.srgbDefault)
        caps.srgb = true;
    caps.dciP3 = s.dciP3;
    caps.bt2020 = s.bt2020;
    // Each depth implies the lower ones when it comes from bitDepth: 12 sets the 30 and 36 bit
    // flags but not 48.
    caps.deepColor30 = s.bitDepth >= 10 || s.dc30;
    caps.deepColor36 = s.bitDepth >= 12 || s.dc36;
    caps.deepColor48 = s.bitDepth >= 16 || s.dc48;
}

void Decoder::getDisplayInfo(DisplayInfo& info) const
{
    if (!m_bParsed)
        return;
    const kit::State& s = *state;
    float* c[8] = {&info.redX,  &info.redY,  &info.greenX, &info.greenY,
                   &info.blueX, &info.blueY, &info.whiteX, &info.whiteY};
    // Chromaticities are 10-bit fractions: 640 becomes 0.625.
    for (int i = 0; i < 8; ++i)
        *c[i] = float(s.chroma[i]) / 1024.0f;
    if (s.hasHdrStatic) {
        // The codes are logarithmic: 96 gives 50 * 2^3 = 400 cd/m2, and 0 means not stated. The
        // minimum is relative to that maximum, so it must be computed after it: code 51 gives 400
        // * 0.2 * 0.2 / 100 = 0.16.
        info.maxLuminance = s.hdrMaxLum ? float(50.0 * std::pow(2.0, s.hdrMaxLum / 32.0)) : 0.0f;
        info.maxFrameAvgLuminance = s.hdrMaxFall ? float(50.0 * std::pow(2.0, s.hdrMaxFall / 32.0)) : 0.0f;
        double v = s.hdrMinLum / 255.0;
        info.minLuminance = float(info.maxLuminance * v * v / 100.0);
    }
}

bool Decoder::isHdmi(uint8_t physicalAddress[4]) const
{
    bool hdmi = m_bParsed && state->hasHdmi;
    for (int i = 0; i < 4; ++i)
        physicalAddress[i] = hdmi ? state->physAddr[i] : 15;
    return hdmi;
}

// Builds whole entries from partial prints. Text without a final newline leaves the entry open, so
// "a" followed by "b\n" becomes the single entry "ab". A leading newline closes an open entry
// first. The prefix goes only on a new entry, and empty text never creates one.
void Decoder::add(std::vector<std::string>& list, bool& open, const char* prefix, std::string text)
{
    bool complete = false;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
        complete = true;
    }
    size_t lead = 0;
    while (lead < text.size() && text[lead] == '\n') {
        ++lead;
        open = false;
    }
    text.erase(0, lead);
    if (open && !list.empty()) {
        list.back() += text;
    } else if (!text.empty()) {
        list.push_back(prefix ? std::string(prefix) + text : text);
    }
    open = !complete;
}

void Decoder::vprint(const char* format, va_list args)
{
    add(dump, dumpContinues, nullptr, vformat(format, args));
}

void Decoder::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

// The counters rise once per call, even when the text only continues the previous entry, so they
// can exceed the length of the lists.
void Decoder::vmessage(bool warning, const char* format, va_list args)
{
    std::string text = vformat(format, args);
    if (warning)
        state->warnings++;
    else
        state->failures++;
    std::string prefix = "EDID BLOCK #" + std::to_string(state->blockNr) + "  ";
    if (!state->dataBlock.empty())
        prefix += state->dataBlock + ": ";
    if (warning)
        add(warnings, warningsContinue, prefix.c_str(), std::move(text));
    else
        add(failures, failuresContinue, prefix.c_str(), std::move(text));
}

void Decoder::message(bool warning, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage(warning, format, args);
    va_end(args);
}

} // namespace EDID
