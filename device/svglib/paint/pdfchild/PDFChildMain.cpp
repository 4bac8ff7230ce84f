// telvora-pdf: opens one PDF document and renders its pages for the player, in a process of its
// own, so that a document that makes the PDF library use unbounded memory or time costs only
// this process. The only program of the system that links the PDF library.
//
// Started by the player with fd 3 a socket to it and fd 4 a sealed memory file holding the
// document's bytes; argv[1] is the address-space limit in bytes (0: none), argv[2] the seconds
// the opening and each request may take before the process ends itself (0: no limit; the player
// keeps its own, finer deadline and kills the process, this one holds when the player is gone). One request a line on
// the socket, one answer a line, numbers in decimal, floats as the hex bits of an IEEE double:
//   at start              -> "DOC <pages> <attachments 0|1> <signatures 0|1>" | "FAIL <code>"
//   "PAGE <index>"        -> "SIZE <w bits> <h bits> <feature mask>" | "NOPAGE"
//   "RENDER <index> <width> <height> <stride> <sx bits> <sy bits> <transparent 0|1>" with a memory
//   file of stride × height bytes passed beside it -> "DONE" | "FAIL <code>"
// End of input ends the process. Library messages are dropped: the player logs its own.
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QOV_SANITIZED 1
#endif
#endif

namespace {

constexpr int kSocket = 3;
constexpr int kDocument = 4;

// Error codes the player turns into its texts.
enum : int { kUnknown = 1, kFile = 2, kFormat = 3, kPassword = 4, kPage = 6 };

int errorCode(const GError* error)
{
    if (!error || error->domain != POPPLER_ERROR)
        return kUnknown;
    switch (error->code) {
    case POPPLER_ERROR_ENCRYPTED:
        return kPassword;
    case POPPLER_ERROR_OPEN_FILE:
        return kFile;
    case POPPLER_ERROR_INVALID:
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_DAMAGED:
        return kFormat;
    default:
        return kUnknown;
    }
}

bool sendLine(const std::string& line)
{
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left) {
        const ssize_t n = send(kSocket, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// One request line, with the descriptor that came with it (-1 when none). False at the end.
bool readLine(std::string& line, int& fd)
{
    static std::string pending;
    fd = -1;
    for (;;) {
        const size_t eol = pending.find('\n');
        if (eol != std::string::npos) {
            line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            return true;
        }
        if (pending.size() > 4096)
            return false;
        char buffer[512];
        iovec io{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(kSocket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c), sizeof received);
                if (fd >= 0)
                    close(fd);
                fd = received;
            }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

double fromBits(unsigned long long bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

unsigned long long toBits(double d)
{
    unsigned long long bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The features of a page the player does not play, as bits: attachment 1, movie 2, sound 4,
// screen 8, 3D 16.
unsigned pageFeatures(PopplerPage* page)
{
    unsigned mask = 0;
    GList* mapping = poppler_page_get_annot_mapping(page);
    for (GList* l = mapping; l; l = l->next) {
        auto* m = static_cast<PopplerAnnotMapping*>(l->data);
        if (!m || !m->annot)
            continue;
        switch (poppler_annot_get_annot_type(m->annot)) {
        case POPPLER_ANNOT_FILE_ATTACHMENT:
            mask |= 1;
            break;
        case POPPLER_ANNOT_MOVIE:
            mask |= 2;
            break;
        case POPPLER_ANNOT_SOUND:
            mask |= 4;
            break;
        case POPPLER_ANNOT_SCREEN:
            mask |= 8;
            break;
        case POPPLER_ANNOT_3D:
            mask |= 16;
            break;
        default:
            break;
        }
    }
    poppler_page_free_annot_mapping(mapping);
    return mask;
}

bool render(PopplerDocument* document, const std::string& request, int fd)
{
    int index = 0, width = 0, height = 0, stride = 0, transparent = 0;
    unsigned long long sxBits = 0, syBits = 0;
    if (fd < 0 || std::sscanf(request.c_str(), "RENDER %d %d %d %d %llx %llx %d", &index, &width, &height, &stride,
                              &sxBits, &syBits, &transparent) != 7 ||
        width <= 0 || height <= 0 || stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))
        return false;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < bytes)
        return false;
    PopplerPage* page = index >= 0 && index < poppler_document_get_n_pages(document)
                            ? poppler_document_get_page(document, index)
                            : nullptr;
    if (!page)
        return false;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        g_object_unref(page);
        return false;
    }
    auto* pixels = static_cast<unsigned char*>(map);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels, transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height, stride);
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_t* cr = cairo_create(surface);
        // Opaque pages on white; transparent pages on nothing.
        if (transparent) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        } else {
            for (int y = 0; y < height; ++y)
                std::memset(pixels + static_cast<size_t>(y) * stride, 0xFF, static_cast<size_t>(width) * 4);
            cairo_surface_mark_dirty(surface);
        }
        cairo_scale(cr, fromBits(sxBits), fromBits(syBits));
        poppler_page_render(page, cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    if (ok && !transparent) {
        // Cairo leaves the fourth byte of RGB24 undefined; the player's RGB pixels keep it at 0xFF.
        for (int y = 0; y < height; ++y) {
            unsigned char* row = pixels + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x)
                row[x * 4 + 3] = 0xFF;
        }
    }
    munmap(map, bytes);
    g_object_unref(page);
    return ok;
}

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long long limit = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const unsigned seconds = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
#ifndef QOV_SANITIZED
    // A sanitizer's shadow memory needs terabytes of address space: such a build is watched by
    // the player instead.
    if (limit > 0) {
        rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_AS, &rl);
    }
#endif
    alarm(seconds);
    g_log_set_handler("Poppler", GLogLevelFlags(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR), dropMessage, nullptr);

    struct stat st {};
    if (fstat(kDocument, &st) != 0 || st.st_size <= 0) {
        sendLine("FAIL 2");
        return 1;
    }
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, kDocument, 0);
    if (map == MAP_FAILED) {
        // Out of address space is the memory limit, not a missing file: end without an answer,
        // as a process that ran out anywhere else does.
        if (errno == ENOMEM)
            return 1;
        sendLine("FAIL 2");
        return 1;
    }
    close(kDocument);
    GBytes* bytes = g_bytes_new_static(map, static_cast<gsize>(st.st_size));
    GError* error = nullptr;
    // An empty password: an encrypted document opens only when it needs none to be read.
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);
    if (!document) {
        sendLine("FAIL " + std::to_string(errorCode(error)));
        if (error)
            g_error_free(error);
        return 1;
    }
    if (!sendLine("DOC " + std::to_string(poppler_document_get_n_pages(document)) + " " +
                  (poppler_document_has_attachments(document) ? "1" : "0") + " " +
                  (poppler_document_get_n_signatures(document) > 0 ? "1" : "0")))
        return 0;

    std::string request;
    int fd = -1;
    alarm(0);
    while (readLine(request, fd)) {
        alarm(seconds);
        bool sent = false;
        if (request.rfind("PAGE ", 0) == 0) {
            const int index = std::atoi(request.c_str() + 5);
            PopplerPage* page = index >= 0 && index < poppler_document_get_n_pages(document)
                                    ? poppler_document_get_page(document, index)
                                    : nullptr;
            if (page) {
                double w = 0, h = 0;
                poppler_page_get_size(page, &w, &h);
                char line[128];
                std::snprintf(line, sizeof line, "SIZE %llx %llx %u", toBits(w), toBits(h), pageFeatures(page));
                g_object_unref(page);
                sent = sendLine(line);
            } else {
                sent = sendLine("NOPAGE");
            }
        } else if (request.rfind("RENDER ", 0) == 0) {
            sent = sendLine(render(document, request, fd) ? "DONE" : "FAIL 6");
        } else {
            sent = sendLine("FAIL 1");
        }
        alarm(0);
        if (fd >= 0)
            close(fd);
        if (!sent)
            break;
    }
    g_object_unref(document);
    return 0;
}
