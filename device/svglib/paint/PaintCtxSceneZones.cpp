// Scene zones: splitting zones under painted rectangles, merging surfaces and other scenes,
// the in/out compositions and the scaled copies the blur renders from.
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/paint/Surface3D.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace svg {

namespace {

using Scene = PaintCtxScene::Scene;
using Shader = PaintCtxScene::Shader;
using Texture = PaintCtxScene::Texture;
using vec4 = PaintCtxScene::vec4;

// Edges are half-open, so zones that only touch do not overlap: x ranges 0..4 and 4..8 fail
// because 4 < 4 is false. Without the strict tests, splitWalk would cut off slivers of no width.
bool overlaps(const Region& z, const Region& r)
{
    return z.x0 < r.x1 && r.x0 < z.x1 && z.y0 < r.y1 && r.y0 < z.y1;
}

int floorToInt(float v)
{
    return deviceCoordinate(std::floor(v));
}

int ceilToInt(float v)
{
    return deviceCoordinate(std::ceil(v));
}

} // namespace

// A new scene has a region but no zones, so it draws nothing until clear() or a caller adds some.
// Width and height come from the region and do not follow the zones later.
PaintCtxScene::Scene::Scene(SurfaceType type, const Region& r) : region(r)
{
    // This tag is what the code below tests before it casts a Surface to a Scene, so a surface of
    // another class must not carry it.
    backend = BackendScene;
    surfaceType = type;
    planes = 0;
    primaries = 2;
    transfer = 2;
    matrix = 2;
    colourFlags = 0x40;
    peakLuminance = 0;
    width = r.width();
    height = r.height();
}

void PaintCtxScene::Scene::clear()
{
    zones.clear();
    // An RGB scene has no alpha to be transparent with, so it starts as opaque black; the other
    // types start fully transparent.
    const vec4 background{0, 0, 0, surfaceType == SurfaceRGB ? 1.0f : 0.0f};
    zones.push_back(Zone{region, std::make_shared<Shader>(OpColor, background)});
}

// Each zone gets a Shader of its own, and a null shader becomes an empty one, so later code may
// dereference the copy's shaders. Debug groups are not carried over.
std::shared_ptr<Scene> PaintCtxScene::Scene::deepCopy() const
{
    auto copy = std::make_shared<Scene>(surfaceType, region);
    for (const Zone& z : zones)
        copy->zones.push_back(Zone{z.region, std::make_shared<Shader>(z.shader ? *z.shader : Shader())});
    return copy;
}

// Returns a scaled and moved copy and leaves this scene alone. The area becomes the region of the
// result, but the zones are not clipped to it.
std::shared_ptr<Scene> PaintCtxScene::Scene::transform(float sx, float sy, float tx, float ty, const Region& area) const
{
    auto out = std::make_shared<Scene>(surfaceType, area);
    for (const Zone& z : zones) {
        // A negative scale swaps the edges, hence the min and max below. Rounding goes outward so
        // that no partly covered pixel is lost: 3..7 at scale 0.5 gives 1.5..3.5 and becomes 1..4.
        // Neighbours can therefore overlap by a pixel: 0..3 and 3..6 become 0..2 and 1..3.
        const float l = z.region.x0 * sx + tx, r = z.region.x1 * sx + tx;
        const float t = z.region.y0 * sy + ty, b = z.region.y1 * sy + ty;
        const Region mapped{floorToInt(std::min(l, r)), floorToInt(std::min(t, b)), ceilToInt(std::max(l, r)),
                            ceilToInt(std::max(t, b))};
        auto s = std::make_shared<Shader>(z.shader ? *z.shader : Shader());
        for (Texture& tex : s->textures) {
            Matrix& m = tex.matrix;
            // The texture matrix maps to scene coordinates, so the scale and the move are applied
            // after it, to its output. With sx 0.5 and tx 10, an m.e of 20 becomes 20 * 0.5 + 10 =
            // 20.
            m = Matrix(m.a * sx, m.b * sy, m.c * sx, m.d * sy, m.e * sx + tx, m.f * sy + ty);
        }
        out->zones.push_back(Zone{mapped, std::move(s)});
    }
    return out;
}

// Subtracts each zone from a list of still uncovered rectangles, starting with the whole region.
// It holds when nothing but empty rectangles is left; an empty region counts as covered.
bool PaintCtxScene::Scene::checkCoverage() const
{
    if (region.isEmpty())
        return true;
    vector<Region> uncovered;
    uncovered.push_back(region);
    for (const Zone& z : zones) {
        Region::vectorExclude(uncovered, z.region.intersect(region));
        if (uncovered.empty())
            return true;
    }
    for (const Region& r : uncovered)
        if (!r.isEmpty())
            return false;
    return true;
}

// Cuts each zone that meets r into the part inside, which gets the shader built by make, and up to
// four parts outside, which keep the old one. Area of r without a zone stays without one. The
// shaders of the zones met must not be null, since make receives a reference.
template <typename NewShader> void PaintCtxScene::Scene::splitWalk(const Region& r, NewShader make)
{
    // Zones split from one zone share its shader, so one call meets few distinct shaders: each
    // is combined once. The old shaders stay held here, so that no address is reused while the
    // walk runs.
    std::unordered_map<const Shader*, std::pair<std::shared_ptr<Shader>, std::shared_ptr<Shader>>> made;
    for (auto it = zones.begin(); it != zones.end(); ++it) {
        // A copy, because it->region is overwritten below while the original edges are still
        // needed for the cuts.
        const Region z = it->region;
        if (!overlaps(z, r))
            continue;
        const Region i = z.intersect(r);
        // Taken before anything is inserted. The parts go in just before it, and list iterators
        // survive insertion, so the step back from it at the end finds the last part, or the zone
        // itself if there was none.
        auto next = std::next(it);
        auto add = [&](const Region& part) { zones.insert(next, Zone{part, it->shader}); };
        // Top and bottom strips take the full width, left and right ones only the height of the
        // overlap, so the parts never overlap each other. Zone 0,0,10,10 cut by 2,3,6,7 gives
        // 0,0,10,3 then 0,3,2,7 then 6,3,10,7 then 0,7,10,10, and keeps 2,3,6,7 for itself.
        if (z.y0 < i.y0)
            add(Region{z.x0, z.y0, z.x1, i.y0});
        if (z.x0 < i.x0)
            add(Region{z.x0, i.y0, i.x0, i.y1});
        if (i.x1 < z.x1)
            add(Region{i.x1, i.y0, z.x1, i.y1});
        if (i.y1 < z.y1)
            add(Region{z.x0, i.y1, z.x1, z.y1});
        it->region = i;
        auto found = made.find(it->shader.get());
        if (found == made.end())
            found = made.emplace(it->shader.get(), std::make_pair(it->shader, make(*it->shader))).first;
        // Replaced only after the outer parts were inserted, because they copy it->shader and must
        // get the old one.
        it->shader = found->second.second;
        // The parts just inserted lie outside r: skip them.
        it = std::prev(next);
    }
}

// An opaque shader replaces what lies below, which keeps the shader programs short; any other is
// blended onto each distinct old shader. Passing opaque for a shader that lets something through
// would lose the content under it.
void PaintCtxScene::Scene::blendShader(const Region& r, const Shader& s, bool opaque)
{
    // Shaders are never changed in place, so the covered zones may share one copy.
    std::shared_ptr<Shader> copy;
    splitWalk(r, [&](const Shader& old) {
        if (!opaque)
            return old.alphaBlendedWith(s);
        if (!copy)
            copy = std::make_shared<Shader>(s);
        return copy;
    });
}

// Changes only the zones inside r; content outside it stays as it was.
void PaintCtxScene::Scene::operatorOut(const Region& r, const Shader& s)
{
    splitWalk(r, [&](const Shader& old) { return old.compositedOutWith(s); });
}

// Appends to out and does not clear it, so the caller decides what it holds beforehand. Parts of
// this scene outside r are not passed on, and the zones that meet r need a shader.
void PaintCtxScene::Scene::operatorIn(const Region& r, const Shader& s, Scene& out) const
{
    // Walk a snapshot: out may be this very scene.
    const std::list<Zone> source = zones;
    for (const Zone& z : source)
        if (overlaps(z.region, r))
            out.zones.push_back(Zone{z.region.intersect(r), z.shader->compositedInWith(s)});
}

void PaintCtxScene::Scene::blendSolidRect(const Region& r, const vec4& colour)
{
    // A negative alpha means nothing is to be painted. From 1 upwards the colour hides what is
    // below, so it replaces instead of blending.
    if (colour.w < 0)
        return;
    blendShader(r, Shader(OpColor, colour), colour.w >= 1);
}

// Paints src into r by one of three routes: through a mask, zone by zone from another scene, or as
// a texture. For an A8 source without a mask, colour gives the paint and the source its coverage;
// for other types its w is the opacity.
void PaintCtxScene::Scene::blendSurface(const Region& r, const std::shared_ptr<Surface>& src, const Region& srcArea,
                                        const Matrix& m, const vec4& colour, const DisplayInfo& display,
                                        const std::shared_ptr<Surface>& mask)
{
    if (!src)
        return;
    const bool debug = SVG::ms_bDebugCacheGroups;
    if (mask) {
        if (mask->backend == BackendScene)
            return;
        Shader s = Shader::texture(src, srcArea, m, display);
        // The mask is sampled with the same matrix and area as the source, so both must have the
        // same pixel layout. An RGB mask has no alpha, so its luminance is used instead.
        s.then(mask->surfaceType == SurfaceRGB ? OpTexLuma : OpTexAlpha, Texture(m, srcArea, mask, 0));
        // Steps work on the results before them: the opacity first joins the mask through
        // OpAlphaIn, then the OpIn below applies the reduced mask to the source. Swapping the two
        // would change which operands they meet.
        if (colour.w < 1)
            s.then(OpAlpha, colour).then(OpAlphaIn);
        s.then(OpIn);
        blendShader(r, s, false);
        if (debug)
            debugGroups.push_back(DebugCacheGroup{SurfaceARGB, r});
        return;
    }
    if (src->backend == BackendScene) {
        // A source scene is merged at its own coordinates: neither m nor srcArea is used here, so
        // the caller must have it placed already.
        auto* source = static_cast<Scene*>(src.get());
        // A snapshot: the source may be this scene, whose list the walk below changes.
        const std::list<Zone> sourceZones = source->zones;
        // Copied for the same reason: inserting a vector's own range into itself is undefined.
        const std::vector<DebugCacheGroup> sourceGroups = source->debugGroups;
        for (const Zone& z : sourceZones) {
            if (!overlaps(z.region, r) || !z.shader)
                continue;
            const Region i = z.region.intersect(r);
            // Coverage has no colour of its own, so the colour comes first and the zone's shader
            // then limits it.
            if (source->surfaceType == SurfaceA8) {
                Shader s(OpColor, colour);
                s.then(*z.shader).then(OpIn);
                blendShader(i, s, false);
            } else if (colour.w < 1) {
                Shader s(*z.shader);
                s.then(OpAlpha, colour).then(OpIn);
                blendShader(i, s, false);
            } else {
                // Zones of an RGB scene hide what is below and can replace it; those with alpha
                // must blend.
                blendShader(i, *z.shader, source->surfaceType == SurfaceRGB);
            }
        }
        if (debug) {
            debugGroups.insert(debugGroups.end(), sourceGroups.begin(), sourceGroups.end());
            debugGroups.push_back(DebugCacheGroup{SurfaceARGB, r});
        }
        return;
    }
    if (src->surfaceType == SurfaceA8) {
        Shader s(OpColor, colour);
        s.then(OpTexAlpha, Texture(m, srcArea, src, 0)).then(OpIn);
        blendShader(r, s, false);
    } else if (colour.w >= 1) {
        // True for scaling, mirroring and quarter turns. A picture turned by another angle or
        // skewed need not fill the upright rectangle r, so even an RGB one must then blend, or the
        // corners would lose what is below.
        const bool axisAligned = (m.a == 0 && m.d == 0) || (m.b == 0 && m.c == 0);
        blendShader(r, Shader::texture(src, srcArea, m, display), src->surfaceType == SurfaceRGB && axisAligned);
    } else {
        Shader s = Shader::texture(src, srcArea, m, display);
        s.then(OpAlpha, colour).then(OpIn);
        blendShader(r, s, false);
    }
    if (debug)
        debugGroups.push_back(DebugCacheGroup{src->surfaceType, r});
}

// Turns both inputs of a composition into scenes. One that is a scene already is returned itself,
// not a copy, with its position, area and colour ignored; callers must handle those, and the case
// where it is their own scene. A null surface stands for plain colour.
void PaintCtxScene::Scene::operatorScenes(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a,
                                          const Region& areaA, const vec4& colourA, int xB, int yB,
                                          const std::shared_ptr<Surface>& b, const Region& areaB, const vec4& colourB,
                                          std::shared_ptr<Scene>& sceneA, std::shared_ptr<Scene>& sceneB,
                                          const DisplayInfo& display, bool colouredB)
{
    auto make = [&](int x, int y, const std::shared_ptr<Surface>& in, const Region& area, const vec4& colour,
                    bool isA) -> std::shared_ptr<Scene> {
        if (in && in->backend == BackendScene)
            return std::static_pointer_cast<Scene>(in);
        auto scene = std::make_shared<Scene>(SurfaceARGB, r);
        const Region i = r.intersect(area);
        // An empty input area contributes nothing: no zone rather than a zone of no pixels.
        if (i.isEmpty())
            return scene;
        // With x = 10, pixel 0 lands at 10. If r starts at 30, the zone starts there too and shows
        // pixel 20; shifting the matrix to the zone's corner would move the picture.
        const Matrix t(1, 0, 0, 1, static_cast<float>(x), static_cast<float>(y));
        // The input holds position (x, y) in its first pixel, wherever r cuts its area; the
        // zone limits what is drawn.
        const Region source{0, 0, in ? in->width : 0, in ? in->height : 0};
        Shader s;
        if (!in) {
            s = Shader(OpColor, colour);
        } else if (in->surfaceType == SurfaceA8) {
            s = Shader(OpColor, colour);
            s.then(OpTexAlpha, Texture(t, source, in, 0)).then(OpIn);
        } else {
            s = Shader::texture(in, source, t, display);
            // In and out compositions use only the alpha of B, so there its opacity goes through
            // OpAlphaIn. When colouredB is set the colour of B shows in the result and it is
            // treated like A.
            if (colour.w < 1)
                s.then(OpAlpha, colour).then(isA || colouredB ? OpIn : OpAlphaIn);
        }
        scene->zones.push_back(Zone{i, std::make_shared<Shader>(std::move(s))});
        return scene;
    };
    sceneA = make(xA, yA, a, areaA, colourA, true);
    sceneB = make(xB, yB, b, areaB, colourB, false);
}

// Leaves A where B is present: each zone of B is intersected with the zones of A. Where either has
// no zone, this scene ends up with none, so it may no longer cover its region.
void PaintCtxScene::Scene::operatorIn(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a,
                                      const Region& areaA, const vec4& colourA, int xB, int yB,
                                      const std::shared_ptr<Surface>& b, const Region& areaB, const vec4& colourB,
                                      const DisplayInfo& display)
{
    std::shared_ptr<Scene> sceneA, sceneB;
    operatorScenes(r, xA, yA, a, areaA, colourA, xB, yB, b, areaB, colourB, sceneA, sceneB, display);
    // Either input may be this scene: keep their zones before this one's are dropped.
    const std::shared_ptr<Scene> keepA = sceneA.get() == this ? sceneA->deepCopy() : sceneA;
    const std::list<Zone> zonesB = sceneB->zones;
    zones.clear();
    for (const Zone& zb : zonesB)
        keepA->operatorIn(zb.region, *zb.shader, *this);
}

// Starts from the zones of A and lets each zone of B cut into them; where B has no zone, A stays
// unchanged.
void PaintCtxScene::Scene::operatorOut(const Region& r, int xA, int yA, const std::shared_ptr<Surface>& a,
                                       const Region& areaA, const vec4& colourA, int xB, int yB,
                                       const std::shared_ptr<Surface>& b, const Region& areaB, const vec4& colourB,
                                       const DisplayInfo& display)
{
    std::shared_ptr<Scene> sceneA, sceneB;
    operatorScenes(r, xA, yA, a, areaA, colourA, xB, yB, b, areaB, colourB, sceneA, sceneB, display);
    // Copied before the assignment below, which would wipe B if it is this scene. Copying zones
    // copies shader pointers only, which is enough because shaders are not changed in place.
    const std::list<Zone> zonesB = sceneB->zones;
    if (sceneA.get() != this)
        zones = sceneA->zones;
    for (const Zone& zb : zonesB)
        operatorOut(zb.region, *zb.shader);
}

// Rebuilds this scene to cover exactly r: a transparent base, the zones of B laid into it, then
// each zone of A combined with what it meets. A last pass settles the zones that A did not reach.
void PaintCtxScene::Scene::operatorCompose(const Region& r, OpCode op, const vec4& k, int xA, int yA,
                                           const std::shared_ptr<Surface>& a, const Region& areaA,
                                           const vec4& colourA, int xB, int yB, const std::shared_ptr<Surface>& b,
                                           const Region& areaB, const vec4& colourB, const DisplayInfo& display)
{
    std::shared_ptr<Scene> sceneA, sceneB;
    operatorScenes(r, xA, yA, a, areaA, colourA, xB, yB, b, areaB, colourB, sceneA, sceneB, display, true);
    // The zones of each input at its colour and opacity (scenes come as they are), taken before
    // this scene's are replaced: either input may be this scene.
    auto coloured = [](const Scene& s, bool given, const vec4& colour) {
        std::list<Zone> out;
        for (const Zone& z : s.zones) {
            // Empty shaders are dropped, so their area counts as having no content and keeps the
            // base.
            if (!z.shader || z.shader->empty())
                continue;
            // Only inputs that came as scenes still need their colour; operatorScenes has applied
            // it to the others. Doing it twice would turn an opacity of 0.5 into 0.25.
            if (given && s.surfaceType == SurfaceA8) {
                auto c = std::make_shared<Shader>(OpColor, colour);
                c->then(*z.shader).then(OpIn);
                out.push_back(Zone{z.region, c});
            } else if (given && colour.w < 1) {
                auto c = std::make_shared<Shader>(*z.shader);
                c->then(OpAlpha, colour).then(OpIn);
                out.push_back(Zone{z.region, c});
            } else {
                out.push_back(z);
            }
        }
        return out;
    };
    const std::list<Zone> zonesA = coloured(*sceneA, a && a->backend == BackendScene, colourA);
    const std::list<Zone> zonesB = coloured(*sceneB, b && b->backend == BackendScene, colourB);
    const auto combine = [&](const Shader& sa, const Shader& sb) {
        std::shared_ptr<Shader> s;
        // Over takes the lower layer first, so B precedes A; the other operators take A and then
        // B. The order matters because they are not all symmetric.
        if (op == OpOver) {
            s = std::make_shared<Shader>(sb);
            s->then(sa).then(OpOver);
        } else {
            s = std::make_shared<Shader>(sa);
            s->then(sb);
            if (op == OpArithmetic)
                s->then(op, k);
            else
                s->then(op);
        }
        return s;
    };
    // One shared object, because the last pass recognises untouched base zones by its address.
    const auto transparent = std::make_shared<Shader>(OpColor, vec4{0, 0, 0, 0});
    zones.clear();
    zones.push_back(Zone{r, transparent});
    for (const Zone& z : zonesB)
        if (overlaps(z.region, r))
            splitWalk(z.region.intersect(r), [&](const Shader&) { return z.shader; });
    // Records which shaders came from a combination with A, for the last pass. It also keeps them
    // alive: if overlapping zones of A replace one, its address cannot be reused and mistaken for
    // another.
    std::unordered_map<const Shader*, std::shared_ptr<Shader>> made;
    for (const Zone& z : zonesA)
        if (overlaps(z.region, r))
            splitWalk(z.region.intersect(r), [&](const Shader& old) {
                auto s = combine(*z.shader, old);
                made.emplace(s.get(), s);
                return s;
            });
    // Where A has no content it is transparent: every operator but arithmetic then leaves B.
    std::unordered_map<const Shader*, std::pair<std::shared_ptr<Shader>, std::shared_ptr<Shader>>> rest;
    for (Zone& z : zones) {
        if (made.count(z.shader.get()))
            continue;
        // SVG's arithmetic is k1*A*B + k2*A + k3*B + k4, so a transparent A still leaves k3*B +
        // k4: with 0.5, 0.1 and a B of 0.4 that is 0.3, not 0.4. These zones must therefore be
        // computed too.
        if (op == OpArithmetic) {
            auto& m = rest[z.shader.get()];
            // Zones with the same shader share one result. The pair also holds the old shader, so
            // that its address, the key, is not reused during the loop.
            if (!m.second)
                m = {z.shader, combine(*transparent, *z.shader)};
            z.shader = m.second;
        } else if (z.shader == transparent) {
            // Neither input has content here. An empty shader says so, and a later composition
            // that takes this scene as input skips the zone.
            z.shader = std::make_shared<Shader>();
        }
    }
}

} // namespace svg
