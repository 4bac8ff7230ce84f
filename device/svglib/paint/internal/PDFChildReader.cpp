// The PDF reader over the PDF child program. The player process never maps the PDF library:
// each document gets a child of its own, started with posix_spawn (safe beside other threads),
// which reads the document from a sealed memory file and renders into memory files the player
// passes it over a socket.
#include "device/svglib/paint/internal/PDFChildReader.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

// Serves PDF pages by talking to one child process per document over a socket, in lines of text.
// PDFChildDocument copies the resource into a sealed memory file, starts the child and keeps the
// process id, the socket and unread answer bytes under m_lock. pageSize and render each call
// ensureChild and then ask, which sends one request and waits for one line within the time and
// memory limits. A failed ask kills the child, and the next request starts a new one from the same
// memory file. The reader and its pages share the document and pass their work to it.
extern char** environ;

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

constexpr size_t kBlockSize = 65536;
constexpr int kPollMillis = 50; // how often a waiting request looks at the child's memory

// Relaxed atomics suffice, as each setting stands alone. s_addressSpace serves three times: as the
// longest document accepted, as the limit passed to the child and as the resident size ask allows.
std::atomic<int64_t> s_addressSpace{PDFChildSettings::kDefaultAddressSpace};
std::atomic<int32_t> s_millisPerPage{PDFChildSettings::kDefaultMillisPerPage};
std::mutex s_programLock; // guards s_program
std::string s_program;

// Error codes of the child and their texts.
enum PDFError : unsigned long { kSuccess = 0, kUnknown = 1, kFile = 2, kFormat = 3, kPassword = 4, kSecurity = 5, kPage = 6 };

std::string errorText(unsigned long code)
{
    switch (code) {
    case kSuccess:
        return "Success";
    case kUnknown:
        return "Unknown error";
    case kFile:
        return "File not found or could not be opened";
    case kFormat:
        return "File not in PDF format or corrupted";
    case kPassword:
        return "Password required or incorrect password";
    case kSecurity:
        return "Unsupported security scheme";
    case kPage:
        return "Page not found or content error";
    default:
        return "Unknown error " + std::to_string(code);
    }
}

void unsupported(const char* feature)
{
    QOVLOG_WARN(s_log, "Unsupported PDF feature: %s", feature);
}

// Lets a double cross the text protocol exactly: 1.0 travels as 3ff0000000000000 in hex, with no
// rounding and no locale's decimal point. fromBits reverses it.
unsigned long long bitsOf(double d)
{
    unsigned long long bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double fromBits(unsigned long long bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool isFile(const std::string& path)
{
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The child program: the setting, else beside the running program, else the one of the build
// tree that made this program (tests, fuzzing), else where it is installed.
std::string childProgram()
{
    {
        std::lock_guard<std::mutex> hold(s_programLock);
        // Returned without the isFile test, so a wrong setting shows as a failed start and does
        // not fall through to another program.
        if (!s_program.empty())
            return s_program;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        if (isFile(dir + "telvora-pdf"))
            return dir + "telvora-pdf";
    }
#ifdef QOV_PDF_CHILD_BUILT
    if (isFile(QOV_PDF_CHILD_BUILT))
        return QOV_PDF_CHILD_BUILT;
#endif
#ifdef QOV_PDF_CHILD_INSTALLED
    if (isFile(QOV_PDF_CHILD_INSTALLED))
        return QOV_PDF_CHILD_INSTALLED;
#endif
    return "telvora-pdf";
}

// Resident bytes of a process; 0 when unknown.
int64_t residentBytes(pid_t pid)
{
    // The second field counts resident pages: 25600 pages of 4096 bytes are 100 MiB. The 0 of an
    // unreadable entry is below the limit, so ask does not take it for an overrun.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

// Sends the whole text, going on after partial writes. A passFd of 0 or more rides on the first
// bytes only, else the child would receive the descriptor again with each piece.
bool sendAll(int fd, const std::string& text, int passFd)
{
    size_t done = 0;
    while (done < text.size()) {
        iovec io{const_cast<char*>(text.data() + done), text.size() - done};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (passFd >= 0 && done == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
        }
        // MSG_NOSIGNAL turns a write to a dead child into an error return; SIGPIPE could end the
        // player.
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// ---- settings ------------------------------------------------------------------------------

void PDFChildSettings::setAddressSpace(int64_t bytes)
{
    // Zero or less restores the default. A running child keeps the limit it was started with,
    // while ask reads the new value at its next request.
    s_addressSpace.store(bytes > 0 ? bytes : kDefaultAddressSpace, std::memory_order_relaxed);
}

int64_t PDFChildSettings::addressSpace()
{
    return s_addressSpace.load(std::memory_order_relaxed);
}

void PDFChildSettings::setMillisPerPage(int32_t millis)
{
    s_millisPerPage.store(millis > 0 ? millis : kDefaultMillisPerPage, std::memory_order_relaxed);
}

int32_t PDFChildSettings::millisPerPage()
{
    return s_millisPerPage.load(std::memory_order_relaxed);
}

void PDFChildSettings::setProgram(const std::string& path)
{
    std::lock_guard<std::mutex> hold(s_programLock);
    // Used at the next start of a child; an empty path brings back the search in childProgram.
    s_program = path;
}

void finiPDF()
{
    // Nothing to shut down in this process: the PDF library lives in the children only.
}

namespace {

// The engine's shutdown reaches finiPDF through its hook.
struct Registration {
    Registration() { EngineHooks::ms_pfnFiniPDF = &finiPDF; }
} s_registration;

} // namespace

// ---- document ----------------------------------------------------------------------------

PDFChildDocument::PDFChildDocument(const std::shared_ptr<ResAc>& resource)
{
    // Each early return in this constructor leaves m_bLoaded false, which makes the reader over
    // this document test false.
    if (!resource)
        return;
    m_strURI = resource->getURIUserStr();
    if (!resource->isLengthKnown() || resource->length() < 0) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: need the document length.", m_strURI.c_str());
        return;
    }
    const int64_t length = resource->length();
    // The document must fit into the child's address space, so a longer one is refused before any
    // of it is copied.
    if (length > PDFChildSettings::addressSpace()) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: %s.", m_strURI.c_str(), errorText(kFile).c_str());
        return;
    }
    const int fd = memfd_create("telvora-pdf-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: %s.", m_strURI.c_str(), std::strerror(errno));
        return;
    }
    // Stored at once, so that the destructor closes it after any of the returns below.
    m_iDocumentFd = fd;
    // The whole document, block by block, from where the accessor stands at its start.
    try {
        if (resource->position() != 0)
            resource->seek(0, Resource::FROM_START);
        std::vector<unsigned char> block(kBlockSize);
        int64_t total = 0;
        while (total < length) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kBlockSize, length - total));
            const size_t n = resource->read(block.data(), want, false);
            if (n == 0)
                break;
            for (size_t off = 0; off < n;) {
                const ssize_t w = write(fd, block.data() + off, n - off);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    QOVLOG_WARN(s_log, "Cannot read inside PDF %s: %s.", m_strURI.c_str(), std::strerror(errno));
                    return;
                }
                off += static_cast<size_t>(w);
            }
            total += static_cast<int64_t>(n);
        }
        if (total < length) {
            QOVLOG_WARN(s_log, "Cannot read inside PDF %s: eof.", m_strURI.c_str());
            return;
        }
    } catch (const std::exception& e) {
        QOVLOG_WARN(s_log, "Cannot read inside PDF %s: %s.", m_strURI.c_str(), e.what());
        return;
    }
    // The child reads it and nothing may change it any more.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    std::string error;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!ensureChild(&error)) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: %s.", m_strURI.c_str(), error.c_str());
        return;
    }
    m_bLoaded = true;
}

PDFChildDocument::~PDFChildDocument()
{
    // Needs no lock: the reader and the pages hold the document by shared_ptr, so none of them is
    // left to use it.
    killChild();
    if (m_iDocumentFd >= 0)
        close(m_iDocumentFd);
}

pid_t PDFChildDocument::childPid()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_iChild;
}

// Ends the child and clears the state tied to it; does nothing when there is none. SIGKILL needs
// no cooperation from a hung child, and waitpid then reaps it so that no zombie stays behind.
// m_lock must be held, except in the destructor.
void PDFChildDocument::killChild()
{
    if (m_iSocket >= 0) {
        close(m_iSocket);
        m_iSocket = -1;
    }
    if (m_iChild > 0) {
        kill(m_iChild, SIGKILL);
        while (waitpid(m_iChild, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_iChild = 0;
    }
    // Half a line from the old child would otherwise be read as the start of the next child's
    // greeting.
    m_strPending.clear();
}

// Starts a child if none is recorded and reads its greeting; m_lock must be held. A child that
// died on its own still counts as running here: the next ask finds the closed socket, fails and
// clears it, and the request after that starts a new one.
bool PDFChildDocument::ensureChild(std::string* error)
{
    if (m_iChild > 0)
        return true;
    if (m_iDocumentFd < 0)
        return false;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    // Out of the way of the numbers the child expects, so that dup2 always clears close-on-exec.
    const int childSocket = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    // The duplicate shares its file offset with m_iDocumentFd, which stands at the document's end
    // after the copying, so a child cannot count on starting at 0.
    const int childDocument = fcntl(m_iDocumentFd, F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child finds its socket at 3 and the document at 4. The close from 5 upwards must come
    // after the two dup2 steps, as it closes their sources, which are 10 or higher.
    posix_spawn_file_actions_adddup2(&actions, childSocket, 3);
    posix_spawn_file_actions_adddup2(&actions, childDocument, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The player's blocked or ignored signals are not the child's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string program = childProgram();
    const std::string limit = std::to_string(PDFChildSettings::addressSpace());
    // Whole seconds rounded up plus one, so this limit lies at least a second beyond the deadline
    // in ask: 2500 ms gives 3499 / 1000 + 1 = 4.
    const std::string seconds = std::to_string((PDFChildSettings::millisPerPage() + 999) / 1000 + 1);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(limit.c_str()),
                    const_cast<char*>(seconds.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The player must not keep the child's end of the socket, or recv would not report that the
    // child ended.
    close(childSocket);
    close(childDocument);
    if (rc != 0) {
        close(sv[0]);
        if (error)
            *error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    // Recorded before the first ask, which uses the socket and, on failure, kills the child
    // through these members.
    m_iChild = pid;
    m_iSocket = sv[0];
    std::string answer, why;
    // The empty request sends nothing and only waits for the line the child writes unasked, under
    // the same limits as a page.
    if (!ask(std::string(), -1, answer, why)) {
        if (error)
            *error = why;
        return false;
    }
    int pages = 0, attachments = 0, signatures = 0;
    unsigned long code = 0;
    if (std::sscanf(answer.c_str(), "DOC %d %d %d", &pages, &attachments, &signatures) == 3 && pages >= 0) {
        // Named once, when the document first opens.
        if (!m_bLoaded) {
            // Kept from the first child, so a restart cannot change the page count that pages were
            // checked against.
            m_nPages = pages;
            if (attachments)
                unsupported("Attachment");
            if (signatures)
                unsupported("Digital_Signature");
        }
        return true;
    }
    killChild();
    if (error)
        *error = errorText(std::sscanf(answer.c_str(), "FAIL %lu", &code) == 1 ? code : kUnknown);
    return false;
}

// Sends one request line, with fd attached if it is not negative, and waits for one answer line.
// Needs m_lock and a recorded child. Each failure kills the child: a late answer left in the
// socket would otherwise be taken for the reply to the next request.
bool PDFChildDocument::ask(const std::string& request, int fd, std::string& answer, std::string& why)
{
    if (!request.empty() && !sendAll(m_iSocket, request + "\n", fd)) {
        why = "the PDF process ended";
        killChild();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PDFChildSettings::millisPerPage());
    const int64_t memoryLimit = PDFChildSettings::addressSpace();
    for (;;) {
        const size_t eol = m_strPending.find('\n');
        if (eol != std::string::npos) {
            answer = m_strPending.substr(0, eol);
            m_strPending.erase(0, eol + 1);
            // Looked at once more with the answer, so that no request passes unwatched.
            if (residentBytes(m_iChild) > memoryLimit) {
                why = "the PDF process used more than " + std::to_string(memoryLimit >> 20) + " MiB";
                killChild();
                return false;
            }
            return true;
        }
        // Bounds a line that never ends: at most 512 bytes arrive per turn, so the buffer stops at
        // 4096 + 512 = 4608.
        if (m_strPending.size() > 4096) {
            why = "the PDF process answered nonsense";
            killChild();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            why = "the PDF process took longer than " + std::to_string(PDFChildSettings::millisPerPage()) + " ms";
            killChild();
            return false;
        }
        // A child built with a sanitizer cannot take an address-space limit: its memory is
        // watched from here as well.
        if (residentBytes(m_iChild) > memoryLimit) {
            why = "the PDF process used more than " + std::to_string(memoryLimit >> 20) + " MiB";
            killChild();
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{m_iSocket, POLLIN, 0};
        // Waits in slices of at most 50 ms so that memory is checked while the child works; with
        // 20 ms left the slice is 20 and the deadline is kept.
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kPollMillis)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            why = std::strerror(errno);
            killChild();
            return false;
        }
        if (r == 0)
            continue;
        char buffer[512];
        const ssize_t n = recv(m_iSocket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = "the PDF process ended";
            killChild();
            return false;
        }
        m_strPending.append(buffer, static_cast<size_t>(n));
    }
}

bool PDFChildDocument::pageSize(int index, double& width, double& height, unsigned& features)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::string answer, why;
    if (!ensureChild(&why) || !ask("PAGE " + std::to_string(index), -1, answer, why)) {
        QOVLOG_WARN(s_log, "Cannot load PDF page %d %s: %s.", index + 1, m_strURI.c_str(), why.c_str());
        return false;
    }
    unsigned long long w = 0, h = 0;
    // Sizes come as bit patterns for fromBits. A malformed answer fails this page but leaves the
    // child running.
    if (std::sscanf(answer.c_str(), "SIZE %llx %llx %u", &w, &h, &features) != 3)
        return false;
    width = fromBits(w);
    height = fromBits(h);
    return true;
}

bool PDFChildDocument::render(int index, int width, int height, float scaleX, float scaleY, bool transparent,
                              unsigned char* pixels, int stride)
{
    // Counts whole rows, padding included, and the memcpy below moves this many bytes, so the
    // caller's buffer must hold the full stride of the last row too.
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const int fd = memfd_create("telvora-pdf-page", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        if (fd >= 0)
            close(fd);
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", m_strURI.c_str());
        return false;
    }
    std::string answer, why;
    bool ok = false;
    {
        // The lock covers the request alone; making the file and copying the pixels run beside
        // other requests of the document.
        std::lock_guard<std::mutex> hold(m_lock);
        char request[256];
        std::snprintf(request, sizeof request, "RENDER %d %d %d %d %llx %llx %d", index, width, height, stride,
                      bitsOf(scaleX), bitsOf(scaleY), transparent ? 1 : 0);
        ok = ensureChild(&why) && ask(request, fd, answer, why);
    }
    // An answer other than DONE is put down to the page, so the child stays for further pages; a
    // failed ask has already killed it.
    if (!ok || answer != "DONE") {
        close(fd);
        QOVLOG_WARN(s_log, "Cannot render PDF page %d %s: %s.", index + 1, m_strURI.c_str(),
                    ok ? errorText(kPage).c_str() : why.c_str());
        return false;
    }
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: map failed.", m_strURI.c_str());
        return false;
    }
    std::memcpy(pixels, map, bytes);
    munmap(map, bytes);
    return true;
}

// ---- reader and pages ----------------------------------------------------------------------

PDFChildReader::operator bool() const
{
    return m_pDocument && m_pDocument->loaded();
}

int PDFChildReader::getNumPages() const
{
    return *this ? m_pDocument->pages() : 0;
}

std::shared_ptr<PDFPage> PDFChildReader::makePage(int index)
{
    // A page that cannot be loaded still comes back as an object, marked by m_bFailed.
    return std::make_shared<PDFChildPage>(m_pDocument, index);
}

std::shared_ptr<ScaledPDFPage> PDFChildReader::makeScaledPage(const std::shared_ptr<PDFPage>& page, float scaleX,
                                                              float scaleY)
{
    return std::make_shared<ScaledPDFChildPage>(page, scaleX, scaleY);
}

PDFChildPage::PDFChildPage(const std::shared_ptr<PDFChildDocument>& document, int index) : m_pDocument(document)
{
    m_nIndex = index;
    if (!m_pDocument || !m_pDocument->loaded()) {
        m_bFailed = true;
        return;
    }
    if (index < 0 || index >= m_pDocument->pages()) {
        QOVLOG_WARN(s_log, "Cannot load PDF page %d %s: %s.", index + 1, m_pDocument->uri().c_str(),
                    errorText(kPage).c_str());
        m_bFailed = true;
        return;
    }
    double w = 0, h = 0;
    unsigned features = 0;
    if (!m_pDocument->pageSize(index, w, h, features)) {
        m_bFailed = true;
        return;
    }
    m_fWidth = static_cast<float>(w);
    m_fHeight = static_cast<float>(h);
    // The order is part of the protocol: bit i of features stands for names[i], so 5 (bits 0 and
    // 2) reports Attachment and Sound.
    const char* const names[] = {"Attachment", "Movie", "Sound", "Screen", "3D"};
    for (unsigned i = 0; i < 5; ++i)
        if (features & (1u << i))
            unsupported(names[i]);
}

bool ScaledPDFChildPage::doRender(PaintDevice* device)
{
    // A page of another class gives null here and is refused, since the rendering needs the
    // document that PDFChildPage holds.
    auto* page = dynamic_cast<PDFChildPage*>(m_pPage.get());
    const std::string uri = page && page->m_pDocument ? page->m_pDocument->uri() : std::string();
    if (!page || page->m_bFailed || !page->m_pDocument) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", uri.c_str());
        return false;
    }
    const bool transparent = page->m_bTransparent;
    m_pRaster.reset(device->createRasterSurface(transparent ? SurfaceARGB : SurfaceRGB, m_nWidth, m_nHeight,
                                                Raster8Bit));
    if (!m_pRaster) {
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: no bitmap.", uri.c_str());
        return false;
    }
    unsigned char* pixels = nullptr;
    int stride = 0;
    if (!m_pRaster->map(RasterSurface::AccessWrite, pixels, stride) || !pixels || stride < 4 * m_nWidth) {
        m_pRaster.reset();
        QOVLOG_WARN(s_log, "Cannot load PDF document %s: map failed.", uri.c_str());
        return false;
    }
    if (!page->m_pDocument->render(page->m_nIndex, m_nWidth, m_nHeight, m_fScaleX, m_fScaleY, transparent, pixels,
                                   stride)) {
        // render has logged the reason. The raster is dropped so that a failed page leaves no
        // half-made picture behind.
        m_pRaster.reset();
        return false;
    }
    return true;
}

// Never returns null: a document that failed to load gives a reader that tests false, which
// popplerReaderFactory turns into null.
std::shared_ptr<PDFReader> newPopplerReader(const std::shared_ptr<ResAc>& resource)
{
    return std::make_shared<PDFChildReader>(std::make_shared<PDFChildDocument>(resource));
}

std::shared_ptr<PDFReader> popplerReaderFactory(const std::shared_ptr<ResAc>& resource)
{
    auto reader = newPopplerReader(resource);
    return *reader ? reader : nullptr;
}

} // namespace svg
