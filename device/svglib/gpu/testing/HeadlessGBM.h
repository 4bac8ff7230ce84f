// svg::HeadlessGBM: the EGL output device's window system without a card, for tests and benches.
// While it lives it fills the device's window-system table: a GBM device and surface of its own,
// EGL's surfaceless display, a pbuffer of the surface's size as window surface, and three memfd
// buffer objects per surface (unless told otherwise) with their user-data slot. Locking the front buffer copies the
// pbuffer (the context must be current on the calling thread) into a free buffer object in the
// scan-out format and stride, rows top first; it fails when all three are locked. With a stand-in
// card the buffer objects are imported into it, so its framebuffers show what was drawn.
//
// llvmpipe cannot import DMA-BUFs: "eglCreateImageKHR" of a DMA-BUF is replaced by an upload of
// the mapped plane into a texture in the fourcc's format (R8, GR88, AR24, RG24, R16, GR32) and a
// real EGL image of that texture; DRM-buffer imports are refused (the surfaceless display has no
// DRM buffers); every other image call stays Mesa's (destroys are recorded on their way). One
// instance at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modeset::testing {
class FakeCard;
}

namespace svg {

class HeadlessGBM {
public:
    struct ImageCall {
        unsigned target = 0;
        std::vector<int32_t> attributes; // up to and without EGL_NONE
    };

    explicit HeadlessGBM(modeset::testing::FakeCard* card = nullptr);
    ~HeadlessGBM();
    HeadlessGBM(const HeadlessGBM&) = delete;
    HeadlessGBM& operator=(const HeadlessGBM&) = delete;

    // What the device asked for.
    std::vector<int32_t> configAttributes; // of the last configuration choice, without EGL_NONE
    uint32_t surfaceWidth = 0, surfaceHeight = 0, surfaceFormat = 0, surfaceUsage = 0;
    bool surfaceWithModifiers = false;
    std::vector<uint64_t> surfaceModifiers;
    unsigned devices = 0, devicesDestroyed = 0, surfaces = 0, surfacesDestroyed = 0, windowSurfaces = 0;
    unsigned locks = 0, releases = 0, userDataDestroyed = 0;
    std::vector<ImageCall> imageCalls;
    std::vector<void*> imagesDestroyed; // in order; Mesa's destroy does the work
    unsigned importsUploaded = 0;

    // Buffer objects of each surface made from now on.
    unsigned bufferObjects = 3;

    // Failures to inject. The EGL ones leave the code EGL gives for them as the last error:
    // EGL_NOT_INITIALIZED, EGL_BAD_PARAMETER and EGL_BAD_MATCH.
    bool failDevice = false, failDisplay = false, failSurface = false, failWindow = false;
    bool failInitialize = false, failBindAPI = false, failContext = false;
    int configCount = -1; // ≥ 0: the count the configuration choice reports
    // No config of the asked depth (llvmpipe has 8-bit ones only): choose the 8-bit one.
    bool fallBackTo8Bit = true;
    // Passes DMA-BUF imports to Mesa, which refuses them.
    bool refuseImports = false;

    // Buffer objects locked now.
    unsigned lockedBuffers() const;

    struct State;

private:
    const void* m_pPrevious;
};

} // namespace svg
