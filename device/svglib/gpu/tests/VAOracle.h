// The oracle of the VA codec fills: Debian's ffmpeg decodes a clip with VA-API on libva-capture.so,
// which writes down every buffer it submits; our decoder plays the same clip on FakeVA. Both
// sides become pictures of named fields, normalised where the two differ only in form, and are
// compared field by field.
//
// The clips: libx264 with B frames, weighted P and interlaced coding; libx265 with scaling lists;
// mpeg2video progressive and interlaced; mjpeg 4:2:0 and 4:2:2; libaom with 2 x 2 tiles and film
// grain (ffmpeg runs with -hwaccel vaapi -hwaccel_output_format vaapi, -c:v av1 for AV1). VC-1
// has no encoder in Debian and stays on the scripted cases. Normalised as form only: surface ids
// become the decode index of the picture that wrote them; reference sets are sorted; our slice
// data starts at the start code (3 bytes, 24 bits of offset more); ffmpeg's H.264 POCs carry
// 65536; ffmpeg's AV1 tile groups are one buffer of several tiles, ours a buffer a tile.
// Different by design, and left out of the comparison:
// - H.264: ffmpeg marks every current picture a short-term reference, ours only one with
//   nal_ref_idc (reference_pic_flag agrees on both); the weight tables are compared as the
//   driver reads them (explicit weighting only, active entries only; a list's flag is "some
//   entry is not the default" on ffmpeg's side, the stream's flag on ours).
// - HEVC: PCM sizes without PCM (ffmpeg passes the unset values less one), list entries past the
//   active counts, the collocated picture where no temporal motion vectors are used.
// - MPEG-2: ffmpeg loads chroma matrices that are copies of the luma ones; ours does not.
// - Motion JPEG: ffmpeg numbers components from 0 (identifier less one), ours by the identifier;
//   ffmpeg loads all four quantiser tables and leaves stale values past the Huffman codes' count,
//   ours only the tables the components name; ffmpeg's scan data runs over the end-of-image
//   marker.
// - AV1: on intra frames ours passes the inferred force_integer_mv 1, ffmpeg the unread 0;
//   tg_start/tg_end (deprecated in libva 2.17) stay 0 in ours.
#pragma once

#include "device/svglib/gpu/testing/FakeVA.h"
#include "device/svglib/gpu/testing/VACaptureRecord.h"
#include "device/svglib/gpu/tests/VAStreams.h"

#include <va/va.h>
#include <va/va_dec_av1.h>
#include <va/va_dec_hevc.h>
#include <va/va_dec_jpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef QOV_VA_CAPTURE_SO
#error "QOV_VA_CAPTURE_SO names libva-capture.so"
#endif

namespace svg::vatest {

// ffmpeg's VA-API decoding of `clip` on the capture library (`decoder`: its -c:v, or empty);
// `cpuSeconds` receives the -benchmark line's user + system time when asked. Empty when ffmpeg
// failed.
inline std::vector<testing::CapturedPicture> ffmpegOnCapture(const std::string& clip,
                                                             const std::string& decoder = "",
                                                             double* cpuSeconds = nullptr)
{
    const std::string record = clip + ".va-capture";
    const std::string log = clip + ".va-capture.log";
    const std::string cmd = "LD_PRELOAD='" QOV_VA_CAPTURE_SO "' QOV_VA_CAPTURE='" + record +
                            "' ffmpeg -nostdin -hide_banner -benchmark -threads 1 -init_hw_device vaapi=va:/dev/null "
                            "-hwaccel vaapi -hwaccel_device va -hwaccel_output_format vaapi " +
                            (decoder.empty() ? "" : "-c:v " + decoder + " ") + "-i '" + clip + "' -f null - > '" +
                            log + "' 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    if (cpuSeconds) {
        *cpuSeconds = -1;
        if (FILE* f = fopen(log.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f)) {
                // "bench: utime=0.123s stime=0.010s rtime=0.140s"
                if (const char* u = strstr(line, "utime=")) {
                    double user = 0, sys = 0;
                    if (sscanf(u, "utime=%lfs stime=%lfs", &user, &sys) == 2)
                        *cpuSeconds = user + sys;
                }
            }
            fclose(f);
        }
    }
    return testing::readVACapture(record);
}

// Our pictures of a FakeVA run, in the record's form (each buffer one element).
inline std::vector<testing::CapturedPicture> asCaptured(const std::vector<const testing::FakeVA::Render*>& renders)
{
    std::vector<testing::CapturedPicture> out;
    for (const auto* r : renders) {
        testing::CapturedPicture p;
        p.target = r->target;
        for (const auto& b : r->buffers) {
            testing::CapturedBuffer c;
            c.type = b.type;
            c.elementSize = uint32_t(b.data.size());
            c.count = 1;
            c.data = b.data;
            p.buffers.push_back(std::move(c));
        }
        out.push_back(std::move(p));
    }
    return out;
}

namespace oracle {

struct Field {
    const char* name;
    size_t offset, size;
};
#define QOV_VA_FIELD(S, f) ::svg::vatest::oracle::Field{#f, offsetof(S, f), sizeof(S::f)}

// A codec's structures: the fields compared of each buffer type, and the normalisations.
struct Codec {
    struct Layout {
        uint32_t type;
        size_t size; // of one element
        std::vector<Field> fields;
    };
    std::vector<Layout> layouts;
    // Rewrites a picture's parameters: surfaces into decode indices, where `ref` maps a surface to
    // the index of the picture that last wrote it (-1: none), `written` registers what this
    // picture writes besides its target.
    using Ref = std::function<uint32_t(uint32_t)>;
    std::function<void(uint8_t* params, bool ours, const Ref& ref, std::vector<uint32_t>& written)> pictureSurfaces;
    // Rewrites a slice's parameters and data into the common form, given the picture's own
    // parameters as submitted (ours carry the start code).
    std::function<void(uint8_t* slice, std::vector<uint8_t>& data, bool ours, const uint8_t* pictureParams,
                       const Ref& ref)>
        slice;
    // Rewrites another buffer's element (matrices, tables), given the picture's parameters.
    std::function<void(uint32_t type, uint8_t* params, const uint8_t* pictureParams)> other;
    uint32_t pictureType = VAPictureParameterBufferType;
};

struct Picture {
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> params; // by type, elements in order
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> slices; // parameters, data
};

inline std::vector<Picture> normalise(const Codec& codec, const std::vector<testing::CapturedPicture>& in, bool ours)
{
    std::vector<Picture> out;
    std::map<uint32_t, uint32_t> lastWriter; // surface -> decode index
    auto layoutOf = [&](uint32_t type) -> const Codec::Layout* {
        for (const auto& l : codec.layouts) {
            if (l.type == type)
                return &l;
        }
        return nullptr;
    };
    for (size_t index = 0; index < in.size(); ++index) {
        const testing::CapturedPicture& p = in[index];
        Picture n;
        const testing::CapturedBuffer* pendingSlices = nullptr;
        const Codec::Ref ref = [&](uint32_t s) {
            if (s == VA_INVALID_SURFACE)
                return s;
            auto it = lastWriter.find(s);
            return it == lastWriter.end() ? uint32_t(0xFFFF0000u) : it->second;
        };
        std::vector<uint32_t> written{p.target};
        for (const testing::CapturedBuffer& b : p.buffers) {
            const Codec::Layout* l = layoutOf(b.type);
            const size_t size = l ? l->size : b.elementSize;
            if (b.type == VASliceDataBufferType) {
                if (!pendingSlices)
                    continue;
                const Codec::Layout* sl = layoutOf(VASliceParameterBufferType);
                for (size_t off = 0; sl && off + sl->size <= pendingSlices->data.size(); off += sl->size) {
                    std::vector<uint8_t> params(pendingSlices->data.begin() + off,
                                                pendingSlices->data.begin() + off + sl->size);
                    uint32_t head[3]; // every VA slice structure starts with size, offset, flag
                    memcpy(head, params.data(), sizeof head);
                    std::vector<uint8_t> data;
                    if (uint64_t(head[1]) + head[0] <= b.data.size())
                        data.assign(b.data.begin() + head[1], b.data.begin() + head[1] + head[0]);
                    head[1] = 0;
                    memcpy(params.data(), head, sizeof head);
                    const auto& pic = n.params[codec.pictureType];
                    if (codec.slice)
                        codec.slice(params.data(), data, ours, pic.empty() ? nullptr : pic[0].data(), ref);
                    n.slices.emplace_back(std::move(params), std::move(data));
                }
                pendingSlices = nullptr;
                continue;
            }
            if (b.type == VASliceParameterBufferType) {
                pendingSlices = &b;
                continue;
            }
            for (size_t off = 0; off + size <= b.data.size(); off += size)
                n.params[b.type].emplace_back(b.data.begin() + off, b.data.begin() + off + size);
        }
        auto& pics = n.params[codec.pictureType];
        for (auto& [type, elements] : n.params) {
            for (auto& e : elements) {
                if (type != codec.pictureType && codec.other)
                    codec.other(type, e.data(), pics.empty() ? nullptr : pics[0].data());
            }
        }
        if (!pics.empty() && codec.pictureSurfaces) {
            codec.pictureSurfaces(pics[0].data(), ours, ref, written);
        }
        for (uint32_t s : written)
            lastWriter[s] = uint32_t(index);
        out.push_back(std::move(n));
    }
    return out;
}

inline std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n && i < 24; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return n > 24 ? s + "…" : s;
}

// Every field that differs, as "picture 3 slice 1 RefPicList0: ffmpeg … ours …"; fields named
// in `byDesign` are left out.
inline std::vector<std::string> compare(const Codec& codec, const std::vector<Picture>& theirs,
                                        const std::vector<Picture>& ours, const std::set<std::string>& byDesign = {})
{
    std::vector<std::string> diffs;
    if (theirs.size() != ours.size())
        diffs.push_back("pictures: ffmpeg " + std::to_string(theirs.size()) + ", ours " + std::to_string(ours.size()));
    auto fields = [&](const std::string& where, const Codec::Layout* l, const std::vector<uint8_t>& a,
                      const std::vector<uint8_t>& b) {
        if (!l) {
            if (a != b)
                diffs.push_back(where + ": ffmpeg " + hex(a.data(), a.size()) + " ours " + hex(b.data(), b.size()));
            return;
        }
        for (const Field& f : l->fields) {
            if (byDesign.count(f.name) || f.offset + f.size > a.size() || f.offset + f.size > b.size())
                continue;
            const uint8_t *x = a.data() + f.offset, *y = b.data() + f.offset;
            size_t k = 0;
            while (k < f.size && x[k] == y[k])
                ++k;
            if (k == f.size)
                continue;
            // From a little before the first byte that differs.
            const size_t from = k < 4 ? 0 : k - 4;
            diffs.push_back(where + " " + f.name + (from ? " from byte " + std::to_string(from) : std::string()) +
                            ": ffmpeg " + hex(x + from, f.size - from) + " ours " + hex(y + from, f.size - from));
        }
    };
    auto layoutOf = [&](uint32_t type) -> const Codec::Layout* {
        for (const auto& l : codec.layouts) {
            if (l.type == type)
                return &l;
        }
        return nullptr;
    };
    for (size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
        const std::string at = "picture " + std::to_string(i);
        const Picture &a = theirs[i], &b = ours[i];
        std::set<uint32_t> types;
        for (const auto& [t, v] : a.params)
            types.insert(t);
        for (const auto& [t, v] : b.params)
            types.insert(t);
        for (uint32_t t : types) {
            auto ia = a.params.find(t), ib = b.params.find(t);
            const size_t na = ia == a.params.end() ? 0 : ia->second.size();
            const size_t nb = ib == b.params.end() ? 0 : ib->second.size();
            if (na != nb) {
                diffs.push_back(at + " buffers of type " + std::to_string(t) + ": ffmpeg " + std::to_string(na) +
                                ", ours " + std::to_string(nb));
                continue;
            }
            for (size_t k = 0; k < na; ++k)
                fields(at + " type " + std::to_string(t), layoutOf(t), ia->second[k], ib->second[k]);
        }
        if (a.slices.size() != b.slices.size())
            diffs.push_back(at + " slices: ffmpeg " + std::to_string(a.slices.size()) + ", ours " +
                            std::to_string(b.slices.size()));
        for (size_t k = 0; k < std::min(a.slices.size(), b.slices.size()); ++k) {
            const std::string where = at + " slice " + std::to_string(k);
            fields(where, layoutOf(VASliceParameterBufferType), a.slices[k].first, b.slices[k].first);
            const auto &x = a.slices[k].second, &y = b.slices[k].second;
            if (x != y) {
                const size_t first = size_t(std::mismatch(x.begin(), x.begin() + std::min(x.size(), y.size()), y.begin()).first - x.begin());
                const size_t from = first < 4 ? 0 : first - 4;
                diffs.push_back(where + " data (" + std::to_string(x.size()) + " and " + std::to_string(y.size()) +
                                " bytes) from byte " + std::to_string(from) + ": ffmpeg " +
                                hex(x.data() + std::min(from, x.size()), x.size() - std::min(from, x.size())) + " ours " +
                                hex(y.data() + std::min(from, y.size()), y.size() - std::min(from, y.size())));
            }
        }
    }
    return diffs;
}

} // namespace oracle
} // namespace svg::vatest
