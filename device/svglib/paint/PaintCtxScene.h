// svg::PaintCtxScene: the paint context that records a frame or a layer as a scene, a list of
// non-overlapping rectangular zones each computed by a small byte-code shader, instead of
// rasterising it; with the shader model (op codes, folding, ordering) and the scene's zone
// operations. One thread at a time records; getSurface hands the scene out under the context's
// mutex. Scenes and shaders are shared by reference count; a shared shader is never changed.
#pragma once

#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/Surface.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace svg {

class DisplayInfo;

class PaintCtxScene : public PaintCtx {
public:
    // A premultiplied colour in the working space (or four uniform values).
    struct vec4 {
        float x = 0, y = 0, z = 0, w = 0;
        bool operator==(const vec4&) const = default;
    };

    enum OpCode : uint8_t {
        OpColor = 0x80,
        OpAlpha = 0x81,
        OpTexAlpha = 0x82,
        OpTexColor = 0x83,
        OpTexLuma = 0x84,
        OpTex2PlanesSwapped = 0x85,
        OpTex2Planes = 0x86,
        OpTex3PlanesSwapped = 0x87,
        OpTex3Planes = 0x88,
        OpOver = 0x89,
        OpAlphaIn = 0x8A,
        OpIn = 0x8B,
        OpOut = 0x8C,
        OpColorMatrix = 0x8D,
        OpBlur9 = 0x8E,
        OpBlur9Alpha = 0x8F,
        OpBlur7 = 0x90,
        OpBlur7Alpha = 0x91,
        OpBlur5 = 0x92,
        OpBlur5Alpha = 0x93,
        OpBlur3 = 0x94,
        OpBlur3Alpha = 0x95,
        // Two operands, the source below the destination (a, b): premultiplied compositions of
        // filter primitives; OpArithmetic takes one uniform (k1, k2, k3, k4).
        OpAtop = 0x96,
        OpXor = 0x97,
        OpMultiply = 0x98,
        OpScreen = 0x99,
        OpDarken = 0x9A,
        OpLighten = 0x9B,
        OpArithmetic = 0x9C,
        // One operand: its colour moved from sRGB to linear light, or back, on unpremultiplied
        // channels (the sRGB transfer function), alpha kept.
        OpToLinear = 0x9D,
        OpToSRGB = 0x9E,
    };

    // Program bytes in execution order: op codes (top bit set) and their operand bytes (below
    // 0x80). The cache key of compiled programs on the GPU side.
    struct Program {
        std::vector<uint8_t> bytes;

        unsigned numTextures() const;
        unsigned numUniforms() const;
        // Whether the PQ and the HLG look-up tables are needed.
        void hasLUT(bool& pq, bool& hlg) const;
        bool empty() const { return bytes.empty(); }
        bool operator==(const Program&) const = default;
        bool operator<(const Program& o) const { return bytes < o.bytes; }
    };

    // One plane of a surface that a program samples.
    struct Texture {
        Matrix matrix;                // source coordinates to device pixels
        float rect[4] = {0, 0, 0, 0}; // left, top, right, bottom: the source area; first pixel at (left, top)
        std::shared_ptr<Surface> surface;
        int32_t plane = 0;

        Texture() = default;
        Texture(const Matrix& m, const Region& area, const std::shared_ptr<Surface>& s, int p);
        bool operator<(const Texture& o) const;
        bool operator==(const Texture& o) const;
    };

    class Shader {
    public:
        Program program;
        std::vector<Texture> textures; // in sampling order
        std::vector<vec4> uniforms;    // in consumption order

        Shader() = default; // the empty shader: no content
        explicit Shader(OpCode op);
        Shader(OpCode op, const vec4& u);
        Shader(OpCode op, const vec4* rows); // three rows (OpColorMatrix)
        Shader(OpCode op, Texture&& t0);
        Shader(OpCode op, Texture&& t0, Texture&& t1);
        Shader(OpCode op, Texture&& t0, Texture&& t1, Texture&& t2);
        Shader(OpCode op, Texture&& t0, const vec4& u);
        Shader(OpCode op, Texture&& t0, Texture&& t1, const vec4& u);
        Shader(OpCode op, Texture&& t0, Texture&& t1, Texture&& t2, const vec4& u);
        // One op code with its texture and uniforms as given, no operand bytes (blur passes).
        static Shader fromParts(OpCode op, Texture&& t, std::vector<vec4> u);

        // Each appends and then folds a constant tail (reduce).
        Shader& then(OpCode op);
        Shader& then(OpCode op, const vec4& u);
        Shader& then(OpCode op, const vec4* rows);
        Shader& then(OpCode op, Texture&& t);
        Shader& then(const Shader& other);
        Shader& then(Shader&& other);

        // New shaders; the operands are left alone.
        std::shared_ptr<Shader> alphaBlendedWith(const Shader& top) const;
        std::shared_ptr<Shader> compositedInWith(const Shader& mask) const;
        std::shared_ptr<Shader> compositedOutWith(const Shader& mask) const;

        // The colour of s over `area` mapped by m into device pixels, converted to the working
        // space (tone-mapped for an SDR display when s is PQ or HLG).
        static Shader texture(const std::shared_ptr<Surface>& s, const Region& area, const Matrix& m,
                              const DisplayInfo& display);

        // Folds at most one constant tail: two constants and a compositing op, or a constant and
        // a colour matrix.
        void reduce();
        bool empty() const { return program.empty(); }
        bool operator<(const Shader& o) const;
        bool operator==(const Shader& o) const;

    private:
        void addOp(OpCode op, const Texture* first);
    };

    struct Zone {
        Region region;
        std::shared_ptr<Shader> shader;
    };

    struct DebugCacheGroup {
        SurfaceType type = SurfaceARGB;
        Region region;
    };

    // A recorded scene, handed around as a surface of back end 13.
    class Scene : public Surface {
    public:
        Scene(SurfaceType type, const Region& region);
        ~Scene() override = default;

        Region region;
        std::list<Zone> zones; // non-overlapping, in insertion order
        std::vector<DebugCacheGroup> debugGroups;

        // One background zone over the region: opaque black for RGB, transparent otherwise.
        void clear();
        std::shared_ptr<Scene> deepCopy() const;
        // Zones scaled and moved (rounded outward, not clipped) into a scene over `area`.
        std::shared_ptr<Scene> transform(float sx, float sy, float tx, float ty, const Region& area) const;
        bool checkCoverage() const;

        void blendShader(const Region& r, const Shader& s, bool opaque);
        void blendSolidRect(const Region& r, const vec4& colour);
        void blendSurface(const Region& r, const std::shared_ptr<Surface>& src, const Region& srcArea, const Matrix& m,
                          const vec4& colour, const DisplayInfo& display, const std::shared_ptr<Surface>& mask);
        // Appends to `out` the zones of this scene within r, each composited into s.
        void operatorIn(const Region& r, const Shader& s, Scene& out) const;
        void operatorOut(const Region& r, const Shader& s);

        // Composition inputs (a null input is a flood of its colour) as scenes.
        static void operatorScenes(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a,
                                   const Region& areaA, const vec4& colourA, int xB, int yB,
                                   const std::shared_ptr<Surface>& b, const Region& areaB, const vec4& colourB,
                                   std::shared_ptr<Scene>& sceneA, std::shared_ptr<Scene>& sceneB,
                                   const DisplayInfo& display, bool colouredB = false);
        // Replace the zones by A composed with B by op over r (src_over as OpOver; k: the
        // uniform of OpArithmetic), each input at its colour and opacity.
        void operatorCompose(const Region& r, OpCode op, const vec4& k, int xA, int yA,
                             const std::shared_ptr<Surface>& a, const Region& areaA, const vec4& colourA, int xB,
                             int yB, const std::shared_ptr<Surface>& b, const Region& areaB, const vec4& colourB,
                             const DisplayInfo& display);
        // Replace the zones by A in B, or A out B.
        void operatorIn(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a, const Region& areaA,
                        const vec4& colourA, int xB, int yB, const std::shared_ptr<Surface>& b, const Region& areaB,
                        const vec4& colourB, const DisplayInfo& display);
        void operatorOut(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a, const Region& areaA,
                         const vec4& colourA, int xB, int yB, const std::shared_ptr<Surface>& b, const Region& areaB,
                         const vec4& colourB, const DisplayInfo& display);

    private:
        template <typename NewShader> void splitWalk(const Region& r, NewShader make);
    };

    PaintCtxScene(PaintDevice* device, Backend backend, SurfaceType type, int width, int height, int x, int y);
    ~PaintCtxScene() override;

    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;
    bool isPointIn(InTest test, const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float x,
                   float y, const ClipList& clips, bool deviceCoordinates) override;
    PaintCtx* createSimilar(Usage usage, int width, int height, SurfaceType type, int x, int y) override;
    SurfacePtr getSurface(Backend backend) override;
    void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& srcArea,
                     const Matrix& transform, const ColorSpec& tint, float opacity, const std::string& label,
                     const SurfacePtr& mask, CompositeOperation op) override;
    SurfacePtr filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX, float stdDevY,
                              Region& resultArea, bool keepOpaque) override;
    SurfacePtr filterComposition(const Region& clip, SurfaceType type, CompositeOperation op, int xA, int yA,
                                 const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA, float opacityA,
                                 int xB, int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                 float opacityB, Region& resultArea, float& resultOpacity) override;
    // The operators beside in and out as shader steps of the zones; null for the others.
    SurfacePtr composeOther(const Region& clip, CompositeOperation op, int xA, int yA, const SurfacePtr& a,
                            const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                            const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB, float opacityB,
                            Region& resultArea, float& resultOpacity);
    SurfacePtr filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB, float opacityB,
                                Region& resultArea) override;
    SurfacePtr filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                 const float matrix[4][5]) override;
    SurfacePtr filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear) override;
    int flushWait() override;

    // Opens the scene (cleared to its background) unless it is open; false when it cannot be.
    virtual bool beginScene();
    // Closes the scene; a recording context keeps its zones for getSurface.
    virtual bool endScene();

    // Makes s this context's scene between a beginScene and an endScene: a GPU context draws it.
    bool renderScene(const std::shared_ptr<Scene>& s);
    // A scene context cannot resize surfaces: always null.
    std::shared_ptr<Surface> resize(const std::shared_ptr<Surface>& s, int width, int height, SurfaceType type);
    // The premultiplied colour of c at opacity (clamped to 0..1), components clamped in sRGB mode.
    vec4 convertRGBA(const ColorSpec& c, float opacity) const;

    const std::shared_ptr<Scene>& scene() const { return m_pScene; }
    bool recordingOk() const { return m_bRecordingOk; }
    bool sceneOpen() const { return m_bSceneOpen; }

protected:
    void setSceneOpen(bool open) { m_bSceneOpen = open; }
    void setRecordingOk(bool ok) { m_bRecordingOk = ok; }
    // Drops this context's reference to its scene in favour of a new one with no zones.
    void startEmptyScene();
    const DisplayInfo& displayInfo() const;
    // A colour source of the filter slots as a scene of its own (a deep copy of a scene, or one
    // zone texturing a surface of the device's back end placed at x, y); null for A8 and foreign
    // sources.
    std::shared_ptr<Scene> colourSourceScene(int x, int y, const SurfacePtr& src, const Region& area);

private:
    // True when the device's rendering mode keeps surfaces of this colour description as they are.
    bool inWorkingSpace(const Surface& s) const;
    // Renders a scene into a fresh GPU context of the device; null when that fails.
    SurfacePtr renderToSurface(const std::shared_ptr<Scene>& s, SurfaceType type, int width, int height);

    std::shared_ptr<Scene> m_pScene; // never null
    bool m_bRecordingOk = true;
    bool m_bSceneOpen = false;
};

} // namespace svg
