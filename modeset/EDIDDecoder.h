// EDID::Decoder: validates an EDID, runs the parser's passes over it and answers what mode choice and
// colour set-up need (timings, formula support, colour capabilities, display information, HDMI
// address). Text, warnings and failures are kept as lines. One thread at a time per decoder;
// different decoders may parse on different threads at once.
#pragma once

#include "modeset/EDIDTimings.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EDID {

namespace kit {
struct State;
}

struct DeepColorsAndHDR {
    bool sdr = true, hdrGamma = false, pq = false, hlg = false;
    bool srgb = true, dciP3 = false, bt2020 = false;
    bool deepColor30 = false, deepColor36 = false, deepColor48 = false;
};

struct DisplayInfo {
    float redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
    float minLuminance = 0, maxLuminance = 0, maxFrameAvgLuminance = 0;
};

class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Takes the bytes, starts from a fresh parser state and empty lists, and parses.
    bool init(std::vector<uint8_t>&& bytes);
    bool init(const uint8_t* bytes, size_t length);
    // Structural validation and the parse passes; true when the EDID was parsed (the parser may
    // still have recorded failures).
    bool parse();
    // Conformity checks; true when no failure was recorded (parse failures count).
    bool check();

    unsigned numWarnings() const;
    unsigned numErrors() const;
    bool supportsGTF() const;
    bool supportsCVT() const;
    bool supportsOVT() const;

    bool getNativeResolution(unsigned& width, unsigned& height) const;
    std::vector<Timings> getPreferredTimings() const;
    std::vector<Timings> getSupportedTimings() const;
    Timings getNativeTimings() const;

    Timings calcGTFMode(unsigned width, unsigned height, double refresh) const;
    Timings calcCVTMode(unsigned width, unsigned height, double refresh, ReducedBlanking rb) const;
    // Whole rates only: a rate below 1 Hz or above the supported maximum gives an all-zero timing.
    Timings calcOVTMode(unsigned width, unsigned height, double refresh) const;

    void getColorCaps(DeepColorsAndHDR& caps) const;
    void getDisplayInfo(DisplayInfo& info) const;
    bool isHdmi(uint8_t physicalAddress[4]) const;

    // Sinks of the parser's messages and text.
    void message(bool warning, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vmessage(bool warning, const char* format, va_list args);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char* format, va_list args);

    const std::vector<std::string>& dumpLines() const { return dump; }
    const std::vector<std::string>& warningLines() const { return warnings; }
    const std::vector<std::string>& failureLines() const { return failures; }

    // The decoder whose pass runs on this thread.
    static thread_local Decoder* self;

private:
    void add(std::vector<std::string>& list, bool& open, const char* prefix, std::string text);
    bool parsed() const;

    std::vector<uint8_t> data;
    std::unique_ptr<kit::State> state;
    std::vector<std::string> dump;
    bool dumpContinues = false;
    std::vector<std::string> warnings;
    mutable bool warningsContinue = false;
    std::vector<std::string> failures;
    bool failuresContinue = false;
    bool m_bParsed = false;
};

} // namespace EDID
