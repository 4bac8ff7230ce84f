// Scene shaders: building, appending, combining and folding byte-code programs, the queries the
// GPU side compiles them by, and the order zones are batched in.
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/ToneMappingOperator.h"

#include <algorithm>
#include <tuple>

namespace svg {

namespace {

using vec4 = PaintCtxScene::vec4;

// H.273 transfer codes. Textures with either one carry an extra uniform, which texture() supplies
// and numUniforms counts.
constexpr uint8_t kTransferPQ = 16;
constexpr uint8_t kTransferHLG = 18;

// These ops push one uniform and read no texture, so reduce can work out their combinations on the
// CPU.
bool isConstant(uint8_t b)
{
    return b == PaintCtxScene::OpColor || b == PaintCtxScene::OpAlpha;
}

// Relies on the enum keeping these ops in one run. addOp writes four operand bytes after them, and
// the queries below skip those bytes.
bool hasOperands(uint8_t b)
{
    return b >= PaintCtxScene::OpTexColor && b <= PaintCtxScene::OpTex3Planes;
}

// Operand bytes stay below 0x80 so that every byte from 0x80 on is an op code.
uint8_t operandByte(int v)
{
    // Values outside the range are pinned, not wrapped: 200 becomes 127 and -1 becomes 0.
    return static_cast<uint8_t>(std::clamp(v, 0, 0x7F));
}

vec4 scaled(const vec4& v, float k)
{
    return {v.x * k, v.y * k, v.z * k, v.w * k};
}

float dot(const vec4& a, const vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

bool uniformLess(const vec4& a, const vec4& b)
{
    // Compares x first, then y, z and w, giving Shader's ordering a rule for vectors.
    return std::tie(a.x, a.y, a.z, a.w) < std::tie(b.x, b.y, b.z, b.w);
}

} // namespace

// ---- program queries ------------------------------------------------------------------------

unsigned PaintCtxScene::Program::numTextures() const
{
    unsigned n = 0;
    // Operand bytes are visited too but cannot match an op code, as they stay below 0x80. The blur
    // range test needs the blur ops to be contiguous in the enum.
    for (uint8_t b : bytes) {
        if (b == OpTexAlpha || b == OpTexColor || b == OpTexLuma || (b >= OpBlur9 && b <= OpBlur3Alpha))
            n += 1;
        else if (b == OpTex2PlanesSwapped || b == OpTex2Planes)
            n += 2;
        else if (b == OpTex3PlanesSwapped || b == OpTex3Planes)
            n += 3;
    }
    return n;
}

unsigned PaintCtxScene::Program::numUniforms() const
{
    // The count must equal what the constructors and then() push for the same ops, since uniforms
    // are matched to ops by their order alone.
    unsigned n = 0;
    const size_t size = bytes.size();
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        switch (b) {
        case OpColor:
        case OpAlpha:
        case OpArithmetic:
        case OpBlur3:
        case OpBlur3Alpha:
            n += 1;
            break;
        case OpBlur5:
        case OpBlur5Alpha:
            n += 2;
            break;
        case OpColorMatrix:
        case OpBlur7:
        case OpBlur7Alpha:
            n += 3;
            break;
        case OpBlur9:
        case OpBlur9Alpha:
            n += 4;
            break;
        default:
            if (hasOperands(b) && i + 4 < size) {
                // Operands follow the op as primaries, transfer, matrix and flags, so the transfer
                // is two bytes on. For a PQ colour texture i + 2 holds 16 and one uniform is
                // added; a luma texture adds none.
                const uint8_t transfer = bytes[i + 2];
                if (b != OpTexLuma && (transfer == kTransferPQ || transfer == kTransferHLG))
                    n += 1;
                i += 4;
            }
            break;
        }
    }
    return n;
}

void PaintCtxScene::Program::hasLUT(bool& pq, bool& hlg) const
{
    // Both flags can end up true, as a combined program may hold a PQ texture and an HLG one.
    pq = false;
    hlg = false;
    const size_t size = bytes.size();
    for (size_t i = 0; i < size; ++i) {
        if (!hasOperands(bytes[i]) || i + 4 >= size)
            continue;
        const uint8_t transfer = bytes[i + 2];
        if (transfer == kTransferPQ)
            pq = true;
        else if (transfer == kTransferHLG)
            hlg = true;
        i += 4;
    }
}

// ---- textures -------------------------------------------------------------------------------

PaintCtxScene::Texture::Texture(const Matrix& m, const Region& area, const std::shared_ptr<Surface>& s, int p)
    : matrix(m), surface(s), plane(p)
{
    // Stored as two corners, not as a corner and a size; filterGaussian reads the first two as the
    // position.
    rect[0] = static_cast<float>(area.x0);
    rect[1] = static_cast<float>(area.y0);
    rect[2] = static_cast<float>(area.x1);
    rect[3] = static_cast<float>(area.y1);
}

bool PaintCtxScene::Texture::operator<(const Texture& o) const
{
    for (int i = 0; i < 4; ++i)
        if (rect[i] != o.rect[i])
            return rect[i] < o.rect[i];
    // Surfaces are compared by identity, not by content. std::less gives a total order over
    // unrelated pointers, which the plain operator does not promise.
    if (surface.get() != o.surface.get())
        return std::less<const Surface*>()(surface.get(), o.surface.get());
    if (plane != o.plane)
        return plane < o.plane;
    return std::tie(matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f) <
           std::tie(o.matrix.a, o.matrix.b, o.matrix.c, o.matrix.d, o.matrix.e, o.matrix.f);
}

bool PaintCtxScene::Texture::operator==(const Texture& o) const
{
    // Derived from the ordering, so the two cannot disagree about which textures are the same.
    return !(*this < o) && !(o < *this);
}

// ---- building -------------------------------------------------------------------------------

void PaintCtxScene::Shader::addOp(OpCode op, const Texture* first)
{
    program.bytes.push_back(op);
    // OpTexAlpha takes no colour operands, so its program is a single byte, which filterGaussian
    // tests for.
    if (!first || op == OpTexAlpha)
        return;
    // Reads the texture without storing it: callers move it into textures afterwards, because a
    // moved-from texture has lost its surface. A missing surface is written as code 2, unspecified
    // in H.273.
    const Surface* s = first->surface.get();
    program.bytes.push_back(operandByte(s ? s->primaries : 2));
    program.bytes.push_back(operandByte(s ? s->transfer : 2));
    program.bytes.push_back(operandByte(s ? s->matrix : 2));
    program.bytes.push_back(operandByte(s ? s->colourFlags : 0));
}

PaintCtxScene::Shader::Shader(OpCode op)
{
    program.bytes.push_back(op);
}

PaintCtxScene::Shader::Shader(OpCode op, const vec4& u) : Shader(op)
{
    uniforms.push_back(u);
}

PaintCtxScene::Shader::Shader(OpCode op, const vec4* rows) : Shader(op)
{
    // rows must point to three vectors, the number numUniforms counts for a colour matrix.
    uniforms.assign(rows, rows + 3);
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0)
{
    addOp(op, &t0);
    textures.push_back(std::move(t0));
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0, Texture&& t1)
{
    // The operands come from the first plane alone; texture() builds the planes from one surface,
    // so they share its colour codes.
    addOp(op, &t0);
    textures.push_back(std::move(t0));
    textures.push_back(std::move(t1));
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0, Texture&& t1, Texture&& t2)
{
    addOp(op, &t0);
    textures.push_back(std::move(t0));
    textures.push_back(std::move(t1));
    textures.push_back(std::move(t2));
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0, const vec4& u) : Shader(op, std::move(t0))
{
    uniforms.push_back(u);
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0, Texture&& t1, const vec4& u)
    : Shader(op, std::move(t0), std::move(t1))
{
    uniforms.push_back(u);
}

PaintCtxScene::Shader::Shader(OpCode op, Texture&& t0, Texture&& t1, Texture&& t2, const vec4& u)
    : Shader(op, std::move(t0), std::move(t1), std::move(t2))
{
    uniforms.push_back(u);
}

PaintCtxScene::Shader PaintCtxScene::Shader::fromParts(OpCode op, Texture&& t, std::vector<vec4> u)
{
    Shader s;
    // Pushes the bare op without operands and without folding. The caller must supply as many
    // uniforms as numUniforms counts for the op.
    s.program.bytes.push_back(op);
    s.textures.push_back(std::move(t));
    s.uniforms = std::move(u);
    return s;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(OpCode op)
{
    program.bytes.push_back(op);
    reduce();
    return *this;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(OpCode op, const vec4& u)
{
    program.bytes.push_back(op);
    uniforms.push_back(u);
    reduce();
    return *this;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(OpCode op, const vec4* rows)
{
    program.bytes.push_back(op);
    // Appended behind the existing uniforms, in program order. reduce() depends on this when it
    // finds the matrix rows at the end.
    uniforms.insert(uniforms.end(), rows, rows + 3);
    reduce();
    return *this;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(OpCode op, Texture&& t)
{
    addOp(op, &t);
    textures.push_back(std::move(t));
    reduce();
    return *this;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(const Shader& other)
{
    program.bytes.insert(program.bytes.end(), other.program.bytes.begin(), other.program.bytes.end());
    textures.insert(textures.end(), other.textures.begin(), other.textures.end());
    uniforms.insert(uniforms.end(), other.uniforms.begin(), other.uniforms.end());
    // Folding looks at the end of the joined program, so steps further inside stay as they were.
    reduce();
    return *this;
}

PaintCtxScene::Shader& PaintCtxScene::Shader::then(Shader&& other)
{
    auto take = [](auto& mine, auto& theirs) {
        // An empty list takes over the other's buffer, which saves copying; other is left without
        // meaningful contents.
        if (mine.empty())
            mine = std::move(theirs);
        else
            mine.insert(mine.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    };
    take(program.bytes, other.program.bytes);
    take(textures, other.textures);
    take(uniforms, other.uniforms);
    reduce();
    return *this;
}

// ---- combining ------------------------------------------------------------------------------

std::shared_ptr<PaintCtxScene::Shader> PaintCtxScene::Shader::alphaBlendedWith(const Shader& top) const
{
    // Empty means transparent, so over gives the other operand unchanged and no op is added that
    // would lack an operand.
    if (empty())
        return std::make_shared<Shader>(top);
    if (top.empty())
        return std::make_shared<Shader>(*this);
    auto s = std::make_shared<Shader>(*this);
    // Operands come before their operator, bottom first: two constants followed by OpOver fold
    // into one constant in the last call.
    s->then(top).then(OpOver);
    return s;
}

std::shared_ptr<PaintCtxScene::Shader> PaintCtxScene::Shader::compositedInWith(const Shader& mask) const
{
    if (empty() || mask.empty())
        return std::make_shared<Shader>();
    auto s = std::make_shared<Shader>(*this);
    s->then(mask).then(OpIn);
    return s;
}

std::shared_ptr<PaintCtxScene::Shader> PaintCtxScene::Shader::compositedOutWith(const Shader& mask) const
{
    if (empty())
        return std::make_shared<Shader>();
    // An empty mask covers nothing, so out keeps everything, whereas compositedInWith gives an
    // empty shader for it.
    if (mask.empty())
        return std::make_shared<Shader>(*this);
    auto s = std::make_shared<Shader>(*this);
    s->then(mask).then(OpOut);
    return s;
}

PaintCtxScene::Shader PaintCtxScene::Shader::texture(const std::shared_ptr<Surface>& s, const Region& area,
                                                     const Matrix& m, const DisplayInfo& display)
{
    const int transfer = s ? s->transfer : 2;
    const bool hdr = transfer == kTransferPQ || transfer == kTransferHLG;
    vec4 u;
    // s cannot be null here, since a null surface has transfer 2 and hdr is false. In other HDR
    // modes the uniform is still passed on, to keep the count right.
    if (hdr && display.hdrMode == Gamma)
        u.x = ToneMappingOperator::getScaleToMax(display.toneMapping, H273TransferCharacteristics(transfer),
                                                 display.exposureBoost, s->peakLuminance);
    // Zero a and d mean that the matrix exchanges the axes, as a quarter turn such as (0, 1, -1,
    // 0) does. Planar ops have a variant for this; OpTexColor does not.
    const bool swapped = m.a == 0 && m.d == 0;
    const int planes = s ? s->planes : 1;
    if (planes == 2) {
        const OpCode op = swapped ? OpTex2PlanesSwapped : OpTex2Planes;
        return hdr ? Shader(op, Texture(m, area, s, 0), Texture(m, area, s, 1), u)
                   : Shader(op, Texture(m, area, s, 0), Texture(m, area, s, 1));
    }
    if (planes == 3) {
        const OpCode op = swapped ? OpTex3PlanesSwapped : OpTex3Planes;
        return hdr ? Shader(op, Texture(m, area, s, 0), Texture(m, area, s, 1), Texture(m, area, s, 2), u)
                   : Shader(op, Texture(m, area, s, 0), Texture(m, area, s, 1), Texture(m, area, s, 2));
    }
    return hdr ? Shader(OpTexColor, Texture(m, area, s, 0), u) : Shader(OpTexColor, Texture(m, area, s, 0));
}

// ---- folding --------------------------------------------------------------------------------

void PaintCtxScene::Shader::reduce()
{
    std::vector<uint8_t>& p = program.bytes;
    const size_t n = p.size();
    // Both operands must be constants right before the operator. An operand byte of a texture op
    // cannot pass for one, as it lies below 0x80.
    if (n > 2 && p[n - 1] >= OpOver && p[n - 1] <= OpOut && isConstant(p[n - 2]) && isConstant(p[n - 3]) &&
        uniforms.size() >= 2) {
        const uint8_t op = p[n - 1];
        const vec4 a = uniforms[uniforms.size() - 2];
        const vec4 b = uniforms.back();
        vec4 r;
        // Premultiplied over, with b on top: a = (1, 0, 0, 1) and b = (0, 0.5, 0, 0.5) give (0.5,
        // 0.5, 0, 1).
        if (op == OpOver)
            r = {a.x * (1 - b.w) + b.x, a.y * (1 - b.w) + b.y, a.z * (1 - b.w) + b.z, a.w * (1 - b.w) + b.w};
        else if (op == OpOut)
            r = scaled(a, 1 - b.w);
        else
            r = scaled(a, b.w);
        p.resize(n - 3);
        p.push_back(op == OpAlphaIn ? OpAlpha : OpColor);
        // Two uniforms become one: b's is dropped and a's is overwritten with the result. The
        // program now ends in a constant, so no further fold applies.
        uniforms.pop_back();
        uniforms.back() = r;
        return;
    }
    if (n >= 2 && p[n - 1] == OpColorMatrix && isConstant(p[n - 2]) && uniforms.size() >= 4) {
        const size_t u = uniforms.size();
        const vec4 k = uniforms[u - 4];
        // The colour lies just before its three rows. Red 0.2 with alpha 0.4 under row (1, 0, 0,
        // 0.5) gives 0.2 + 0.5 * 0.4 = 0.4, and alpha is kept.
        const vec4 r{dot(k, uniforms[u - 3]), dot(k, uniforms[u - 2]), dot(k, uniforms[u - 1]), k.w};
        p.resize(n - 2);
        p.push_back(OpColor);
        uniforms.resize(u - 3);
        uniforms.back() = r;
    }
}

// ---- ordering -------------------------------------------------------------------------------

bool PaintCtxScene::Shader::operator<(const Shader& o) const
{
    // The program is compared first, so sorting puts shaders with equal programs side by side,
    // then those with equal textures; uniforms decide last.
    if (program.bytes != o.program.bytes)
        return program.bytes < o.program.bytes;
    if (!std::equal(textures.begin(), textures.end(), o.textures.begin(), o.textures.end()))
        return std::lexicographical_compare(textures.begin(), textures.end(), o.textures.begin(), o.textures.end());
    return std::lexicographical_compare(uniforms.begin(), uniforms.end(), o.uniforms.begin(), o.uniforms.end(),
                                        uniformLess);
}

bool PaintCtxScene::Shader::operator==(const Shader& o) const
{
    return !(*this < o) && !(o < *this);
}

} // namespace svg
