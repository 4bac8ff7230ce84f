// svg::GLDevice: the OpenGL ES 3.2 paint device. It resolves its entry points by name through
// the derived device's getProcAddress, turns scene programs into shader programs and draws
// scenes into GL framebuffers. Abstract: a window-system device supplies the context. Every
// GL call runs on the thread that holds the context (setCurrent records it); other threads
// only hand GL objects back through recycle.
#pragma once

#include "device/svglib/paint/PaintCtxScene.h"
#include "device/svglib/paint/PaintDeviceGPU.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace svg {

class ColorSpec;
class DisplayInfo;
class GLSurface;
struct GLFunctions;

class GLDevice : public PaintDeviceGPU {
public:
    enum class GeoPipe : unsigned { None = 0, Wrap = 1, Fill = 2, Stroke = 3 };

    // A reference and a pixel buffer released by another thread, freed on the GL thread.
    struct GarbageCan {
        std::shared_ptr<GLSurface> surface;
        unsigned pbo = 0;
    };

    static constexpr unsigned kMaxTextureUnits = 64;
    static constexpr unsigned kMinTextureUnits = 8;
    static constexpr unsigned kMaxUniforms = 32;     // "ArgBlock" slots
    static constexpr unsigned kBatchRects = 64;      // rectangles or points per vertex upload
    static constexpr unsigned kMaxTriangleIndices = 48;

    GLDevice(RenderingMode mode, const std::shared_ptr<DisplayInfo>& displayInfo);
    ~GLDevice() override;
    GLDevice(const GLDevice&) = delete;
    GLDevice& operator=(const GLDevice&) = delete;

    // Window-system side. makeCurrent must call setCurrent.
    virtual bool makeCurrent(bool current) = 0;
    virtual bool swapBuffers() = 0;
    virtual void* getProcAddress(const char* name) = 0;

    // Once, with a context: false leaves the device unusable (each reason logged).
    bool init();
    // Deletes the device's GL objects; only after a successful init, context current.
    void uninit();
    void setCurrent(bool current);
    bool isGLThread() const;
    // Drains up to 8 GL errors, each logged ("%s failed: %s"); true when none was pending.
    bool logAndClearErrors(const char* operation);
    void addExtensions(const std::string& list);
    bool hasExtension(const std::string& name) const { return m_aExtensions.count(name) != 0; }
    bool startTimer();
    bool endTimer(int64_t& microseconds);

    bool gpuBeginFrame() override;
    bool gpuEndFrame() override;

    // Programs. The fragment text is empty for a program that cannot be translated.
    std::string writeFragmentShader(const PaintCtxScene::Program& program) const;
    static std::string writeFillVertexShader();
    static std::string writeStrokeVertexShader();
    static std::string writeStrokeGeometryShader();
    static std::string writeRawVertexShader(unsigned textures);
    static std::string writeFillGeometryShader(unsigned textures);
    unsigned getFillVertexShader();
    unsigned getStrokeVertexShader();
    unsigned getStrokeGeometryShader();
    unsigned getRawVertexShader(unsigned textures);
    unsigned getFillGeometryShader(unsigned textures);
    unsigned compileVertexShader(const char* name, const std::string& source);
    unsigned compileGeometryShader(const char* name, const std::string& source);
    unsigned compileFragmentShader(const char* name, const std::string& source);
    unsigned linkProgram(const char* name, unsigned vertex, unsigned geometry, unsigned fragment);
    unsigned getProgram(const PaintCtxScene::Program& program);
    unsigned getStrokeProgram();
    unsigned getWrapProgram();
    // True when the caller may draw; on false, skip says whether to pass the draw over.
    bool useProgram(const PaintCtxScene::Program& program, GeoPipe pipe, bool& skip);
    // The five bytes of the wrap pipe's single texture read for this rendering mode.
    PaintCtxScene::Program wrapSamplerProgram() const;

    // Drawing, GL thread, inside a frame.
    bool setTarget(unsigned framebuffer, int width, int height, unsigned* previousFramebuffer = nullptr,
                   int* previousWidth = nullptr, int* previousHeight = nullptr);
    bool gpuFillRects(const PaintCtxScene::Shader& shader, const std::vector<Region>& rects) override;
    bool gpuStrokeRects(const PaintCtxScene::vec4& colour, const std::vector<Region>& rects) override;
    bool gpuFillTrianglesWrapU(const Point* points, unsigned pointCount, const short* indices, unsigned triangleCount,
                               Surface3D* texture) override;

    // Surfaces and contexts.
    PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) override;
    PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) override;
    RasterSurface* createRasterSurface(SurfaceType type, int width, int height, unsigned flags) override;
    // Any thread: released now on the GL thread, else queued for collectGarbage.
    void recycle(std::shared_ptr<GLSurface>&& surface, unsigned pbo);
    void collectGarbage();
    void deletePBO(unsigned pbo);
    size_t pendingGarbage();

    // GPU filters: the 3D paint context's statics with this device and no context. This device's
    // contexts are scene contexts, not 3D contexts, so each logs and answers null.
    std::shared_ptr<GLSurface> filterGaussian(int x, int y, const std::shared_ptr<GLSurface>& src, const Region& area,
                                              float stdDevX, float stdDevY, Region& resultArea, bool keepOpaque);
    std::shared_ptr<GLSurface> filterComposition(const Region& clip, SurfaceType type, PaintCtx::CompositeOperation op,
                                                 int x1, int y1, const std::shared_ptr<GLSurface>& in1,
                                                 const Region& area1, const ColorSpec& colour1, float opacity1, int x2,
                                                 int y2, const std::shared_ptr<GLSurface>& in2, const Region& area2,
                                                 const ColorSpec& colour2, float opacity2, Region& resultArea,
                                                 float& resultOpacity);
    std::shared_ptr<GLSurface> filterColorMatrix(int x, int y, const std::shared_ptr<GLSurface>& src,
                                                 const Region& area, const float matrix[4][5]);
    std::shared_ptr<GLSurface> resize(const std::shared_ptr<GLSurface>& src, int width, int height, SurfaceType type);

    // State read by the surfaces, contexts and tests.
    const GLFunctions& gl() const { return *m_pGL; }
    bool initialised() const { return m_bInitialised; }
    unsigned textureUnits() const { return m_nTextureUnits; }
    int timerBits() const { return m_nTimerBits; }
    // The GL is a software rasterizer (its renderer string names one): every draw is CPU time.
    bool drawsOnCPU() const { return m_bDrawsOnCPU; }
    static bool isSoftwareRenderer(const std::string& renderer);
    int majorVersion() const { return m_nMajor; }
    int minorVersion() const { return m_nMinor; }
    int64_t lastGPUFrameTime() const { return m_nLastGPUFrameTime; }
    unsigned frameBufferTableEntries() const { return m_nFBTableEntries; }
    size_t cachedPrograms();
    unsigned currentFramebuffer() const { return m_nTarget; }
    int targetWidth() const { return m_nTargetWidth; }
    int targetHeight() const { return m_nTargetHeight; }
    bool buildsLookUpTables() const;

    // The clock of the rate-limited warnings, nanoseconds; tests replace it.
    std::function<int64_t()> clock;

private:
    friend class GLPaintCtx2;

    struct TextureBinding;
    bool resolveAll();
    void buildLookUpTables();
    unsigned compileShader(unsigned type, const char* kind, const char* name, const std::string& source);
    unsigned linkFillProgram(const PaintCtxScene::Program& program);
    bool rateLimited(int64_t& stamp);
    void uploadRects(const std::vector<Region>& rects);
    unsigned samplersNeeded(const PaintCtxScene::Program& program, bool& pq, bool& hlg, bool& fb) const;
    void ensureVertexBuffer();

    std::thread::id m_idGLThread; // guarded by m_garbageLock
    int m_nMajor = 0, m_nMinor = 0;
    unsigned m_nTextureUnits = kMinTextureUnits;
    std::unique_ptr<GLFunctions> m_pGL;
    std::deque<unsigned> m_aPendingQueries;
    bool m_bInitialised = false;
    unsigned m_nSpareQuery = 0;
    int m_nTimerBits = 0;
    bool m_bDrawsOnCPU = false;

    // Attribute locations, read from the first program of each kind.
    int m_nWrapPointCoord = -1, m_nWrapViewport = -1, m_nFillRect = -1, m_nFillViewport = -1, m_nStrokeRect = -1,
        m_nStrokeViewport = -1;
    std::array<int, kMaxTextureUnits> m_aWrapTexture;

    std::mutex m_programLock; // guards the shader and program caches and the stroke and wrap programs
    unsigned m_nFillVertexShader = 0, m_nStrokeVertexShader = 0, m_nStrokeGeometryShader = 0;
    std::array<unsigned, kMaxTextureUnits + 1> m_aRawVertexShaders{};
    std::array<unsigned, kMaxTextureUnits + 1> m_aFillGeometryShaders{};
    std::map<PaintCtxScene::Program, unsigned> m_aPrograms;
    unsigned m_nStrokeProgram = 0, m_nWrapProgram = 0;

    PaintCtxScene::Program m_oCurrentProgram;
    GeoPipe m_eCurrentPipe = GeoPipe::None;

    unsigned m_nFillVAO = 0, m_nStrokeVAO = 0, m_nWrapVAO = 0;
    unsigned m_nVertexBuffer = 0, m_nIndexBuffer = 0, m_nArgBlock = 0, m_nMatrixBlock = 0;
    unsigned m_aLUTBuffers[3] = {0, 0, 0}; // PQ, HLG, frame buffer
    unsigned m_aLUTTextures[3] = {0, 0, 0};
    unsigned m_nFBTableEntries = 0;

    unsigned m_nTarget = 0;
    int m_nTargetWidth = 0, m_nTargetHeight = 0;
    int64_t m_nLastGPUFrameTime = 0;
    int64_t m_nLastTextureWarning = 0, m_nLastUniformWarning = 0;

    mutable std::mutex m_garbageLock; // guards m_aGarbage and m_idGLThread
    std::vector<GarbageCan> m_aGarbage;

    std::set<std::string> m_aExtensions;
};

// Receiver in the form of GL's debug-output callback; logs on the GL paint logger.
void glDebugCallback(unsigned source, unsigned type, unsigned id, unsigned severity, int length, const char* message,
                     const void* userParam);

} // namespace svg
