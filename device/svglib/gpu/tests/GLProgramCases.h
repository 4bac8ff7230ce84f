// Scene programs covering every op code, and the rendering modes to generate them in, with the
// reference compiler run over a batch of texts.
#pragma once

#include "device/svglib/paint/PaintCtxScene.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace svg::gputest {

using Op = PaintCtxScene::OpCode;
using Bytes = std::vector<uint8_t>;

// Supplies the inputs shared by the gpu tests: wraps op bytes into a program, builds display
// settings, lists programs and modes to combine, and runs generated shader texts through
// glslangValidator. Tests loop over kModes, make a device from each entry with display(), and feed
// it kPrograms.
inline PaintCtxScene::Program program(Bytes bytes)
{
    PaintCtxScene::Program p;
    p.bytes = std::move(bytes);
    return p;
}

// Each call returns a new object, so a test may change its display without touching another's.
inline std::shared_ptr<DisplayInfo> display(DisplayInfo::FrameBufferFormat format, float white = 203,
                                            HDRMode hdr = Gamma)
{
    auto d = std::make_shared<DisplayInfo>();
    d->frameBufferFormat = format;
    d->diffuseWhite = white;
    d->hdrMode = hdr;
    return d;
}

struct Validated {
    // Starts as a failure, so a compiler that could not be started is not taken for success.
    int status = -1;
    std::string log;
};

// glslangValidator -S frag over the texts at once; status 0 when every one compiles.
inline Validated validate(const std::vector<std::string>& sources)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qov-glfrag-XXXXXX";
    if (!mkdtemp(dir))
        return {-1, "mkdtemp failed"};
    std::vector<std::string> paths;
    std::string cmd = "glslangValidator -S frag";
    for (size_t i = 0; i < sources.size(); ++i) {
        // The number is the text's index in sources, which links a message in the log to its
        // program.
        paths.push_back(std::string(dir) + "/s" + std::to_string(i) + ".frag");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the compiler runs.
        std::ofstream(paths.back()) << sources[i];
        cmd += " " + paths.back();
    }
    // popen reads standard output only; this brings error messages into the log as well.
    cmd += " 2>&1";
    Validated r;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            r.log += buf;
        // The raw wait status, not the exit code; it is 0 only after a normal exit with code 0.
        r.status = pclose(p);
    }
    for (const auto& path : paths)
        std::remove(path.c_str());
    // Removes only an empty directory, hence after the files.
    rmdir(dir);
    return r;
}

struct ModeCase {
    RenderingMode mode;
    DisplayInfo::FrameBufferFormat format;
    HDRMode hdr;
};

// Rec2020 comes twice because PQ10 output goes through a table and FP16 output through a
// multiplier.
inline const ModeCase kModes[] = {{sRGB, DisplayInfo::sRGB8, Gamma},
                                  {DisplayP3, DisplayInfo::sRGB8, Gamma},
                                  {Rec2020, DisplayInfo::PQ10, PQ},
                                  {Rec2020, DisplayInfo::FP16, HLG},
                                  {scRGB, DisplayInfo::HLG10, HLG}};

// Each entry must be complete, with all operand bytes and inputs, since the tests reject an empty
// text.
inline const Bytes kPrograms[] = {
    {Op::OpColor},
    {Op::OpAlpha, Op::OpTexColor, 1, 13, 0, 72, Op::OpIn},
    {Op::OpTexAlpha},
    {Op::OpTexColor, 1, 13, 0, 72},
    {Op::OpTexColor, 9, 16, 9, 10},
    {Op::OpTexColor, 1, 18, 1, 74},
    {Op::OpTexLuma, 1, 1, 1, 8},
    {Op::OpTex2PlanesSwapped, 1, 1, 1, 8},
    {Op::OpTex2Planes, 9, 16, 9, 10},
    {Op::OpTex3PlanesSwapped, 1, 1, 6, 72},
    {Op::OpTex3Planes, 1, 1, 1, 10},
    {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpOver},
    {Op::OpTexAlpha, Op::OpTexAlpha, Op::OpAlphaIn},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpAlphaIn},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpOut},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpColorMatrix},
    {Op::OpBlur9}, {Op::OpBlur9Alpha}, {Op::OpBlur7}, {Op::OpBlur7Alpha},
    {Op::OpBlur5}, {Op::OpBlur5Alpha}, {Op::OpBlur3}, {Op::OpBlur3Alpha},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpColor, Op::OpAtop},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpXor},
    {Op::OpColor, Op::OpColor, Op::OpMultiply},
    {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpScreen},
    {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpDarken},
    {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpLighten},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpColor, Op::OpArithmetic},
    {Op::OpTexColor, 1, 13, 0, 72, Op::OpToLinear},
    {Op::OpTexAlpha, Op::OpToSRGB},
};

} // namespace svg::gputest
