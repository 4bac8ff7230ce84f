/*
 * Decodes a PNG or JPEG picture into packed 8-bit RGB. Both load() forms empty the loader, open a
 * FILE and pass it to decode(), which picks the decoder from the first eight bytes. Fatal errors
 * inside the C libraries arrive in callbacks that save the text and longjmp back into load_png or
 * load_jpeg; the setjmp branch there frees what was built and throws. The pixels and the size are
 * stored only once a decode has run to its end.
 */
#include "modeset/ImageLoader.h"

#include "modeset/internal/Limits.h"

#include <jpeglib.h>
#include <png.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

namespace modeset {

namespace {

// Connects the decoders' callbacks to the loader while one file is decoded. Plain data: the error
// exits jump back over it.
struct DecodeContext {
    ImageLoader* loader;
    // Filled by setjmp in the decoding method, so a jump is valid only while that method is still
    // running.
    jmp_buf jump;
    char message[256];
};

void pngError(png_structp png, png_const_charp message)
{
    auto* ctx = static_cast<DecodeContext*>(png_get_error_ptr(png));
    // The text is copied because it may sit in a buffer on the stack that the jump discards.
    snprintf(ctx->message, sizeof ctx->message, "%s", message ? message : "PNG error");
    longjmp(ctx->jump, 1);
}

void pngWarning(png_structp png, png_const_charp message)
{
    auto* ctx = static_cast<DecodeContext*>(png_get_error_ptr(png));
    if (ctx->loader->logger)
        ctx->loader->logger->log(flog::Warning, "PNG image %s: %s", ctx->loader->path.c_str(), message ? message : "");
}

// mgr must stay the first field: libjpeg hands back a pointer to it in cinfo->err, and the
// callbacks cast that to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    DecodeContext* ctx;
};

// libjpeg requires that error_exit does not return to it, hence the jump.
void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    snprintf(err->ctx->message, 201, "%s", text);
    longjmp(err->ctx->jump, 1);
}

void jpegOutputMessage(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    ImageLoader* loader = err->ctx->loader;
    if (loader->logger)
        loader->logger->log(flog::Warning, "JPEG image %s: %s", loader->path.c_str(), text);
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// A zero side is refused as well, so an accepted picture has at least one pixel. Runs before the
// sides are multiplied into buffer sizes.
bool tooLarge(size_t w, size_t h)
{
    return w == 0 || h == 0 || w > kMaxImageDimension || h > kMaxImageDimension;
}

} // namespace

ImageLoader::ImageLoader(const std::string& p, flog::Logger* l) : logger(l), path(p) {}

ImageLoader::~ImageLoader() = default;

// Call it straight after the failing call: errno is saved first because logging may change it.
std::system_error ImageLoader::system_error(const std::string& what) const
{
    int err = errno;
    if (logger)
        logger->log(flog::Warning, "failed to %s image file %s: %s (%d)", what.c_str(), path.c_str(), strerror(err),
                    err);
    return std::system_error(err, std::system_category(), what);
}

std::runtime_error ImageLoader::decode_error(const std::string& message) const
{
    if (logger)
        logger->log(flog::Warning, "Decoding failed for image file %s: %s", path.c_str(), message.c_str());
    return std::runtime_error(message);
}

void ImageLoader::unload()
{
    pixels.reset();
    width = height = 0;
}

void ImageLoader::load()
{
    // A failed load leaves the loader empty, whatever it held before.
    unload();
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file)
        throw system_error("open");
    decode(file.get());
}

void ImageLoader::load(const uint8_t* data, size_t length)
{
    unload();
    // Empty input is reported as EIO, like a file that is too short.
    if (length == 0) {
        errno = EIO;
        throw system_error("read");
    }
    // The stream is opened for reading only, so the bytes behind the const_cast are not written.
    // They must stay valid until this call returns.
    std::unique_ptr<FILE, FileCloser> file(fmemopen(const_cast<uint8_t*>(data), length, "rb"));
    if (!file)
        throw system_error("open");
    decode(file.get());
}

void ImageLoader::decode(FILE* file)
{
    unsigned char head[8];
    errno = 0;
    // The rewind matters because the decoders read the signature again themselves. Fewer than
    // eight bytes count as a read error, not as an unknown format.
    if (fread(head, 1, 8, file) != 8 || fseek(file, 0, SEEK_SET) != 0) {
        if (errno == 0)
            errno = EIO; // a short file sets no errno of its own
        throw system_error("read");
    }
    try {
        if (png_sig_cmp(head, 0, 8) == 0)
            load_png(file);
        else if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            load_jpeg(file);
        else
            throw decode_error("unknown format");
    } catch (...) {
        unload();
        throw;
    }
    if (logger)
        logger->log(flog::Info, "loaded image %s (%zux%zu)", path.c_str(), width, height);
}

void ImageLoader::load_png(FILE* file)
{
    DecodeContext ctx;
    ctx.loader = this;
    ctx.message[0] = 0;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, pngError, pngWarning);
    if (!png)
        throw decode_error("PNG cannot allocate read structure");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw decode_error("PNG cannot allocate info structure");
    }
    // Both pointers change after setjmp; without volatile their values would be indeterminate
    // after the jump. While they are still null, free and delete[] do nothing.
    png_bytep* volatile rows = nullptr;
    uint8_t* volatile data = nullptr;
    if (setjmp(ctx.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(rows);
        delete[] data;
        throw decode_error(ctx.message);
    }
    // The loader uses no ancillary chunk but tRNS. The ones libpng would read whole into memory
    // are skipped unread instead: libpng takes a chunk's declared length before it reads it
    // (its size limit only warns), so a few bytes declaring a 2 GB text chunk would cost 2 GB.
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL";
    // The list is eight names of five bytes each, four letters and a zero; the literal's own
    // terminator closes the last. It must be set before png_read_info starts reading chunks.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (tooLarge(w, h))
        png_error(png, "PNG image too large");
    // These requests bring the source formats to 8-bit RGB: palette and grey are expanded, 16-bit
    // samples lose their low byte and alpha is dropped without blending. png_read_update_info then
    // works out the new row size, so it has to come after them.
    png_set_palette_to_rgb(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_packing(png);
    png_set_tRNS_to_alpha(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below are spaced w * 3 bytes apart, 300 for a width of 100; a longer row
    // would run into the next one or past the buffer.
    if (png_get_rowbytes(png, info) != size_t(w) * 3)
        png_error(png, "PNG unexpected row size");
    // A throwing new would leave the method without passing the cleanup in the setjmp branch.
    data = new (std::nothrow) uint8_t[size_t(w) * h * 3]();
    rows = static_cast<png_bytep*>(calloc(h, sizeof(png_bytep)));
    if (!data || !rows)
        png_error(png, "PNG out of memory");
    for (png_uint_32 i = 0; i < h; ++i)
        rows[i] = data + size_t(i) * w * 3;
    png_read_image(png, rows);
    // Reads on to the end of the file, so an error raised after the picture data still fails the
    // load.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    pixels.reset(data);
    width = w;
    height = h;
}

void ImageLoader::load_jpeg(FILE* file)
{
    DecodeContext ctx;
    ctx.loader = this;
    ctx.message[0] = 0;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegOutputMessage;
    err.ctx = &ctx;
    JSAMPARRAY volatile rows = nullptr;
    uint8_t* volatile data = nullptr;
    // Tells the error branch whether cinfo is ready to be destroyed.
    bool volatile created = false;
    if (setjmp(ctx.jump)) {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        free(rows);
        delete[] data;
        throw decode_error(ctx.message);
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    // Must follow jpeg_create_decompress, which sets up cinfo.mem.
    cinfo.mem->max_memory_to_use = LONG_MAX;
    jpeg_stdio_src(&cinfo, file);
    // This exit throws directly instead of jumping, so it destroys cinfo itself.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        throw decode_error("JPEG corrupted header");
    }
    if (tooLarge(cinfo.image_width, cinfo.image_height)) {
        snprintf(ctx.message, sizeof ctx.message, "JPEG image too large");
        longjmp(ctx.jump, 1);
    }
    // Set between jpeg_read_header, which fills in defaults, and jpeg_start_decompress, which acts
    // on them. A source that libjpeg cannot convert to RGB, such as CMYK, ends in jpegErrorExit.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t w = cinfo.output_width, h = cinfo.output_height;
    data = new (std::nothrow) uint8_t[w * h * 3]();
    rows = static_cast<JSAMPARRAY>(calloc(h, sizeof(JSAMPROW)));
    if (!data || !rows) {
        snprintf(ctx.message, sizeof ctx.message, "JPEG out of memory");
        longjmp(ctx.jump, 1);
    }
    for (size_t i = 0; i < h; ++i)
        rows[i] = data + i * w * 3;
    // One call may deliver fewer rows than asked for. output_scanline counts the rows done, so if
    // 16 are finished the next call writes from rows + 16.
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(rows);
    pixels.reset(data);
    width = w;
    height = h;
}

} // namespace modeset
