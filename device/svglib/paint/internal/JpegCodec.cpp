// The JPEG codec over libjpeg-turbo: header with EXIF orientation and ICC profile, and scaled
// decoding at the library's n/8 factors.
#include "device/svglib/paint/internal/ImageCodec.h"

#include "device/svglib/paint/ImageLimits.h"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace svg::image {

namespace {

// Decodes JPEG bytes to RGBA or BGRA rows, running libjpeg afresh for the header and for each
// decode. readHeader fills m_oInfo and the CMYK and Adobe flags, and makeJpegCodec calls it before
// handing the codec out, because size matching and colour choice in the decode methods rest on
// them. A caller takes a size from scaledSize and passes it to a decode method, which finds the
// n/8 factor giving that size and runs decodeAt. Library errors, the scan limit and the time limit
// leave through longjmp to the setjmp of the running method, which returns false with an error
// text.
struct ErrorManager {
    // First member, so that the jpeg_error_mgr pointer in cinfo->err can be cast back to the whole
    // ErrorManager.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Stops a decode past the scan limit or the time limit, as an error in the input.
struct ProgressMonitor {
    jpeg_progress_mgr pub;
    std::chrono::steady_clock::time_point deadline;
};

void progressMonitor(j_common_ptr cinfo)
{
    auto* monitor = reinterpret_cast<ProgressMonitor*>(cinfo->progress);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const bool tooManyScans = cinfo->is_decompressor && d->input_scan_number > ImageLimits::kMaxJpegScans;
    if (tooManyScans || std::chrono::steady_clock::now() > monitor->deadline) {
        ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "%s",
                      tooManyScans ? "too many progressive scans" : "decode takes too long");
        longjmp(err->jump, 1);
    }
}

void errorExit(j_common_ptr cinfo)
{
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Drops warnings and traces. Damage that libjpeg only warns about therefore prints nothing and
// does not fail the decode.
void silentMessage(j_common_ptr, int) {}

// A decompressor over the codec's bytes; every libjpeg call is made between setjmp and the end
// of the owning function.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ProgressMonitor progress;
    bool created = false;
    ~Decompressor()
    {
        // A failure inside jpeg_create_decompress jumps out before created is set, and cinfo must
        // then not be destroyed.
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

void setUp(Decompressor& d, const uint8_t* data, size_t size)
{
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = errorExit;
    d.err.pub.emit_message = silentMessage;
    d.err.message[0] = 0;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    // Set after the create call, which clears the struct except for err and would wipe the
    // pointer. Each Decompressor starts its own clock, so the header and each decode get the full
    // time.
    d.progress.pub.progress_monitor = progressMonitor;
    d.progress.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ImageLimits::kMaxDecodeMillis);
    d.cinfo.progress = &d.progress.pub;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
}

class JpegCodec : public ImageCodec {
public:
    JpegCodec(const uint8_t* data, size_t size) : ImageCodec(data, size) {}

    bool readHeader(std::string& error)
    {
        Decompressor d;
        if (setjmp(d.err.jump)) {
            error = d.err.message[0] ? kErrorInInput : kInvalidInput;
            return false;
        }
        setUp(d, m_pData, m_nSize);
        // Must come before jpeg_read_header, which drops application markers it was not told to
        // keep. APP1 carries EXIF and APP2 the ICC profile; 0xFFFF keeps them at full length.
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
        if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) {
            error = kIncompleteInput;
            return false;
        }
        m_oInfo.format = Format::JPEG;
        m_oInfo.width = static_cast<int>(d.cinfo.image_width);
        m_oInfo.height = static_cast<int>(d.cinfo.image_height);
        m_oInfo.hasAlpha = false;
        m_oInfo.depth = d.cinfo.data_precision;
        for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && !std::memcmp(m->data, "Exif\0\0", 6)) {
                m_oInfo.origin = exifOrientation(m->data, m->data_length);
                break;
            }
        }
        JOCTET* icc = nullptr;
        unsigned int iccLength = 0;
        // The library joins a profile split over several APP2 markers into one malloc block, which
        // the caller has to free.
        if (jpeg_read_icc_profile(&d.cinfo, &icc, &iccLength) && icc) {
            m_oInfo.icc.assign(icc, icc + iccLength);
            std::free(icc);
        }
        // libjpeg turns YCCK into CMYK but neither into RGB, so both take the hand conversion in
        // decodeAt.
        m_bCMYK = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
        m_bAdobe = d.cinfo.saw_Adobe_marker;
        return true;
    }

    // The output size of libjpeg at num/8.
    void sizeAt(int num, int& width, int& height) const
    {
        // Rounds up as libjpeg does: width 1001 at num 4 gives (4004 + 7) / 8 = 501. The 64-bit
        // product cannot overflow.
        width = static_cast<int>((int64_t(m_oInfo.width) * num + 7) / 8);
        height = static_cast<int>((int64_t(m_oInfo.height) * num + 7) / 8);
    }

    void scaledSize(float scale, int& width, int& height) const override
    {
        // Rounds the factor up so that the picture is not smaller than asked: 0.3 gives ceil(2.4)
        // = 3, so 3/8. The clamp keeps a scale above 1 at full size.
        int num = static_cast<int>(std::ceil(scale * 8.0f));
        num = std::clamp(num, 1, 8);
        sizeAt(num, width, height);
    }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        int num = 0;
        // Takes the smallest factor that gives the size. Small pictures have several: a 4 × 4 one
        // is 1 × 1 at both 1/8 and 2/8. A size that no factor gives is refused.
        for (int n = 1; n <= 8 && !num; ++n) {
            int w, h;
            sizeAt(n, w, h);
            if (w == width && h == height)
                num = n;
        }
        if (!num) {
            error = kInvalidScale;
            return false;
        }
        return decodeAt(num, width, height, pixels, stride, JCS_EXT_RGBA, error);
    }

    // The hand conversion of CMYK writes only R, G, B, A order, so BGRA is offered for the other
    // colour spaces alone.
    bool canDecodeBGRA() const override { return !m_bCMYK; }

    bool decodeBGRA(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        if (m_bCMYK)
            return decode(width, height, pixels, stride, error);
        for (int n = 1; n <= 8; ++n) {
            int w, h;
            sizeAt(n, w, h);
            if (w == width && h == height)
                return decodeAt(n, width, height, pixels, stride, JCS_EXT_BGRA, error);
        }
        error = kInvalidScale;
        return false;
    }

private:
    // Everything between setjmp and the end lives in memory or is not changed after setjmp.
    bool decodeAt(int num, int width, int height, void* pixels, size_t stride, J_COLOR_SPACE space,
                  std::string& error)
    {
        Decompressor d;
        std::vector<uint8_t>& cmykRow = m_aRow; // a member: it must survive a longjmp
        if (setjmp(d.err.jump)) {
            error = kErrorInInput;
            return false;
        }
        setUp(d, m_pData, m_nSize);
        if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) {
            error = kIncompleteInput;
            return false;
        }
        d.cinfo.scale_num = static_cast<unsigned>(num);
        d.cinfo.scale_denom = 8;
        d.cinfo.out_color_space = m_bCMYK ? JCS_CMYK : space;
        d.cinfo.dct_method = JDCT_ISLOW;
        // For a progressive file this reads all scans, so the scan limit and the deadline can
        // already end the decode here.
        jpeg_start_decompress(&d.cinfo);
        // Rows are written into a buffer of the caller's size, so a disagreement must stop the
        // decode before the first row.
        if (static_cast<int>(d.cinfo.output_width) != width || static_cast<int>(d.cinfo.output_height) != height) {
            error = kInvalidScale;
            return false;
        }
        if (m_bCMYK)
            cmykRow.resize(size_t(width) * 4);
        uint8_t* base = static_cast<uint8_t*>(pixels);
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            const JDIMENSION first = d.cinfo.output_scanline;
            if (!m_bCMYK) {
                // Several rows a call, straight into the output.
                JSAMPROW rows[16];
                const JDIMENSION n = std::min<JDIMENSION>(16, d.cinfo.output_height - first);
                for (JDIMENSION i = 0; i < n; ++i)
                    rows[i] = base + stride * (first + i);
                if (jpeg_read_scanlines(&d.cinfo, rows, n) == 0) {
                    error = kIncompleteInput;
                    return false;
                }
                continue;
            }
            uint8_t* row = base + stride * first;
            JSAMPROW rows[1] = {cmykRow.data()};
            if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) {
                error = kIncompleteInput;
                return false;
            }
            // Adobe writes inverted CMYK; either way a naive conversion to RGB.
            for (int x = 0; x < width; ++x) {
                int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
                // From here 255 means no ink, so ink and black multiply: stored c = 0, k = 127
                // without the Adobe marker become 255 and 128, and red is 255 * 128 / 255 = 128.
                if (!m_bAdobe) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                row[4 * x] = static_cast<uint8_t>(c * k / 255);
                row[4 * x + 1] = static_cast<uint8_t>(m * k / 255);
                row[4 * x + 2] = static_cast<uint8_t>(y * k / 255);
                row[4 * x + 3] = 255;
            }
        }
        // Trailing garbage or a missing EOI after complete rows is not an error.
        jpeg_abort_decompress(&d.cinfo);
        return true;
    }

    bool m_bCMYK = false;
    bool m_bAdobe = false;
    std::vector<uint8_t> m_aRow;
};

} // namespace

std::unique_ptr<ImageCodec> makeJpegCodec(const uint8_t* data, size_t size, std::string& error)
{
    auto codec = std::make_unique<JpegCodec>(data, size);
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

} // namespace svg::image
