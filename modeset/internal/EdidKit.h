// The EDID parser behind EDID::Decoder: decodes the base block, CTA-861 and DisplayID extensions of a
// validated buffer, collecting the timing lists and flags the front end reads, and reports text,
// warnings and failures through the decoder's sinks. Every length is checked against its block.
#pragma once

#include "modeset/EDIDTimings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace EDID::kit {

// Sinks, implemented by the front end for the decoder whose pass runs on this thread.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct State {
    unsigned warnings = 0, failures = 0;
    unsigned blockNr = 0;
    std::string block;     // current block name
    std::string dataBlock; // current data-block name
    bool hasCta = false, hasDisplayId = false;

    const uint8_t* edid = nullptr;
    unsigned numBlocks = 0;

    unsigned version = 0, revision = 0;
    bool supportsGtf = false, supportsCvt = false, preferredIsNative = false;
    bool hasSecondaryGtf = false;
    unsigned gtfStartKHz = 0;
    double gtfC = 40, gtfM = 600, gtfK = 128, gtfJ = 20;
    unsigned bitDepth = 0;
    bool srgbDefault = false;
    uint16_t chroma[8] = {};

    bool hasDtd0 = false;
    Timings dtd0;
    std::vector<Timings> dtds;        // base and CTA detailed timings, in order
    std::vector<Timings> baseTimings; // established, standard and CVT 3-byte codes
    std::vector<Timings> vicTimings;  // every VIC, HDMI VIC and video format timing
    std::vector<Timings> ctaNative;
    std::vector<Timings> ctaPreferred;
    std::vector<Timings> nvrdb; // native video resolution block
    std::vector<Timings> vfpdb; // video format preference block, resolved
    std::vector<uint8_t> vfpdbSvrs, nvrdbSvrs;
    std::vector<uint8_t> svds;
    std::vector<uint8_t> y420Vics;
    std::vector<Timings> dispidTimings, dispidPreferred, dispidInCta;
    unsigned dispidNativeW = 0, dispidNativeH = 0;

    bool sdr = false, hdrGamma = false, pq = false, hlg = false;
    bool srgb = false, dciP3 = false, bt2020 = false;
    bool dc30 = false, dc36 = false, dc48 = false;
    bool hasHdrStatic = false;
    uint8_t hdrMaxLum = 0, hdrMaxFall = 0, hdrMinLum = 0;
    bool hasHdmi = false;
    uint8_t physAddr[4] = {15, 15, 15, 15};

    void preparseBase();
    void preparseExtension(unsigned block);
    void parseBase();
    void parseExtension(unsigned block);
    void resolveCtaSvrs();
    void checkBase();
    void checkCta();
    void checkDisplayId();

private:
    void parseCta(const uint8_t* x);
    void parseCtaDataBlock(const uint8_t* p, unsigned len, unsigned tag);
    void parseDisplayId(const uint8_t* x, bool inCta, unsigned limit);
    void addVic(unsigned vic, bool native, bool preferred);
    void addStandardTiming(uint8_t b0, uint8_t b1);
    void addCvtCode(const uint8_t* code);
    void addFormulaTimings(const uint8_t* d, unsigned len, unsigned size, std::vector<Timings>& out);
    void addInterfaceColours(const uint8_t* p, unsigned len);
    bool svrTiming(uint8_t svr, Timings& t) const;
};

// Parses an 18-byte detailed timing descriptor; false for a zero clock.
bool detailedTiming(const uint8_t* d, Timings& t);
// Aspect ratio of the active size (16:10 for 8:5).
void setRatio(Timings& t);
// The VIC's timing; false for an unknown code.
bool vicTiming(unsigned vic, Timings& t);

// Formula calculators. rb: CVT reduced-blanking version 0..3; alt: 1000/1001 (v2) or 160-pixel
// horizontal blank (v3).
Timings calcCvt(unsigned w, unsigned h, double rate, unsigned rb, bool alt);
// CTA optimized video timing for a whole-number rate.
Timings calcOvt(unsigned w, unsigned h, unsigned rate);
Timings calcGtf(unsigned w, unsigned h, double rate, double C, double M, double K, double J, bool secondary);

} // namespace EDID::kit
