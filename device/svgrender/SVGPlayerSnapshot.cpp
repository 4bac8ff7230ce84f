// Snapshot requests: the request's life on the player thread, the encoding on GLib's worker
// pool and the confined, checked file write on the main thread.
#include "device/svgrender/SVGPlayer.h"

#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/RenderControl.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "utils/AppPaths.h"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// A job passes from the player thread to GLib's worker pool and on to the main context through
// GLib's own queues, whose futex locks ThreadSanitizer cannot see: tell it of each hand-over.
void handOver(const void* job)
{
#if defined(__SANITIZE_THREAD__)
    // The job's address serves only as the key that pairs this release with the acquire in
    // takeOver(), so both sides must pass the same pointer.
    __tsan_release(const_cast<void*>(job));
#else
    (void)job;
#endif
}

// The receiving side of handOver(): call it before the first access to the job on the new thread.
// A null job is accepted because a task may carry no data when compress_screenshot_cb() runs.
void takeOver(const void* job)
{
#if defined(__SANITIZE_THREAD__)
    if (job)
        __tsan_acquire(const_cast<void*>(job));
#else
    (void)job;
#endif
}

using Completion =
    std::function<void(std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int, const std::string&)>;

// Everything one encoding needs, both input and result. The GTask owns it as its task data, and
// only one thread at a time works on it, so it has no lock of its own.
struct CompressionJob {
    int codec = 0;
    int quality = 0;
    svg::SurfaceType type = svg::SurfaceARGB;
    int width = 0, height = 0, bitsPerComponent = 8;
    int transfer = 13, primaries = 1;
    std::unique_ptr<void, svg::AlignedFree> pixels;
    uint64_t rowBytes = 0;
    // Called from compress_screenshot_cb(), not from the worker, so the file write it leads to
    // stays off the worker pool.
    Completion done;
    std::unique_ptr<unsigned char[]> encoded;
    unsigned long encodedSize = 0;
    std::string error;
};

// Destroy function of the task data. It runs on whichever thread drops the last reference to the
// task, which is why it first takes the job over like any other receiver.
void freeJob(gpointer data)
{
    takeOver(data);
    delete static_cast<CompressionJob*>(data);
}

// Runs on a GLib worker thread. The image, its size and the error text travel back inside the job;
// the task's own result is just the success flag.
void compressWorker(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto* job = static_cast<CompressionJob*>(data);
    takeOver(job);
    bool ok = false;
    // A C++ exception must not unwind into GLib's C frames, so it is turned into an error text and
    // a false result here.
    try {
        ok = svg::PaintCtx::compressScreenshot(job->codec, job->quality, job->type, job->width, job->height,
                                               job->bitsPerComponent, job->transfer, job->primaries,
                                               std::move(job->pixels), job->rowBytes, job->encoded,
                                               job->encodedSize, job->error);
    } catch (const std::exception& e) {
        job->error = e.what();
        ok = false;
    }
    // This must come before the return call: once the task has returned, the main context may
    // already be using the job, and the worker must not touch it again.
    handOver(job);
    g_task_return_boolean(task, ok);
}

// Writes all bytes; false on any short or failed write.
bool writeAll(int fd, const unsigned char* data, size_t size)
{
    // A write may accept only part of the data. With 10 bytes left and 4 accepted, data moves on
    // by 4 and size drops to 6 for the next round. A size of zero succeeds without any write.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero counts as a failure too, since repeating a write that makes no progress
        // could loop forever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Writes to a temporary beside the target and renames it at the end, so a reader of the name sees
// either the previous file or the complete new one. The name is used as given;
// RequestSnapshot::apply() confines it beforehand.
bool writeScreenshotFile(const std::string& name, const unsigned char* data, unsigned long size)
{
    std::string tmp = name + ".tmp";
    // O_EXCL makes the open succeed only if it creates the file itself, so data is not written
    // into something that already exists under the temporary name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0 && errno == EEXIST) {
        // A temporary left by an interrupted write; unlink removes a link itself, not its target.
        ::unlink(tmp.c_str());
        // There is just this one retry. If the name is taken again in between, the request fails
        // instead of looping.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    }
    if (fd < 0) {
        QOVLOG_WARN(pAppLogger, "Failed to write screenshot: %s", name.c_str());
        return false;
    }
    bool ok = writeAll(fd, data, size);
    // close() can be the first call to report a delayed write error, so its result counts as much
    // as that of the writes.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        QOVLOG_WARN(pAppLogger, "Failed to write screenshot: %s", name.c_str());
        return false;
    }
    // Both names lie in the same folder, so the rename replaces an existing target in one step and
    // needs no copy across file systems.
    if (::rename(tmp.c_str(), name.c_str()) != 0) {
        ::unlink(tmp.c_str());
        QOVLOG_WARN(pAppLogger, "Failed to rename screenshot: %s", name.c_str());
        return false;
    }
    QOVLOG_DEBUG(pAppLogger, "Screenshot taken: %s", name.c_str());
    return true;
}

// Yields the absolute, normalised folder that snapshots are confined to. A configured file
// /data/shots/last.png gives /data/shots; without one, the initial directory is used, and failing
// that the current directory.
std::string SVGPlayer::snapshotFolder() const
{
    std::string configured = m_oConfig.screenshotPath.getFileName(true);
    if (!configured.empty()) {
        std::filesystem::path p = std::filesystem::absolute(configured).lexically_normal();
        return p.parent_path().string();
    }
    std::string initial = qovInitialDir();
    if (initial.empty())
        initial = std::filesystem::current_path().string();
    return std::filesystem::absolute(initial).lexically_normal().string();
}

// Returns the absolute path for a requested name, or an empty string if it is refused. The name is
// first checked as text, then its folder is checked again with links resolved; both checks must
// pass.
std::string SVGPlayer::confineSnapshotName(const std::string& name) const
{
    if (name.empty())
        return std::string();
    namespace fs = std::filesystem;
    fs::path folder = fs::path(snapshotFolder()).lexically_normal();
    fs::path p = fs::path(name);
    // A relative name is taken from the snapshot folder, not from the process's current directory.
    // An absolute name is kept, but has to pass the same checks.
    if (p.is_relative())
        p = folder / p;
    // Normalising has to come before the check: with the folder /shots, the name a/../../x.png
    // becomes /x.png and is then seen to lie outside.
    p = p.lexically_normal();
    // A name ending in a slash, such as sub/, names a folder and leaves no file to write.
    if (!p.has_filename() || p.filename() == "." || p.filename() == "..")
        return std::string();
    // Compares whole path elements, not characters. For the folder /shots, /shots/a/b.png gives
    // a/b.png and passes, while /shots2/b.png gives ../shots2/b.png and fails, although its text
    // starts with /shots.
    auto inside = [](const fs::path& dir, const fs::path& f) {
        fs::path rel = f.lexically_relative(dir);
        return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    if (!inside(folder, p))
        return std::string();
    // A folder on the way that is a link must not lead outside either.
    std::error_code ec;
    // The weak form resolves links in the part of the path that exists and accepts a remainder
    // that does not exist yet. An error while resolving refuses the name.
    fs::path realFolder = fs::weakly_canonical(folder, ec);
    if (ec)
        return std::string();
    fs::path realParent = fs::weakly_canonical(p.parent_path(), ec);
    if (ec)
        return std::string();
    // The file may lie directly in the real folder or below it. The appended x merely takes the
    // place of a file name for the test.
    if (realParent != realFolder && !inside(realFolder, realParent / "x"))
        return std::string();
    return p.string();
}

// The completion callback is bound to the task here. GTask calls it in the main context that was
// the thread's default when the task was created, so the constructing thread decides where the
// result arrives.
SVGPlayer::RequestSnapshot::RequestSnapshot(const std::string& name)
    : task(g_task_new(nullptr, nullptr, compress_screenshot_cb, nullptr)), fileName(name)
{
}

// Releases only the request's own reference. The reference handed out by apply() is separate and
// keeps the task alive for an encoding still under way.
SVGPlayer::RequestSnapshot::~RequestSnapshot()
{
    if (task)
        g_object_unref(task);
}

// Takes the request's own name, or the configured screenshot path if that is empty. The ending
// decides the codec and the comparison is case-sensitive: shot.png gives PNG, while shot.PNG and
// shot.jpg give JPEG.
void SVGPlayer::RequestSnapshot::apply(SVGPlayer& player)
{
    std::string name = fileName;
    if (name.empty()) {
        const URI& path = player.config().screenshotPath;
        // Only local paths can be written, so a configured path counts if its scheme is file, or
        // if it has no scheme but does have path segments.
        if (path.getScheme() == "file" || (path.getScheme().empty() && path.getPath().hasSegments()))
            name = path.getFileName(true);
    }
    // The codec follows the name as asked for; the file is the name confined to the folder.
    int codec = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 ? svg::ScreenshotFormat::CodecPNG
                                                                               : svg::ScreenshotFormat::CodecJPEG;
    if (!name.empty()) {
        std::string confined = player.confineSnapshotName(name);
        if (confined.empty())
            QOVLOG_WARN(pAppLogger, "Screenshot name refused, outside the snapshot folder: %s", name.c_str());
        name = confined;
    }
    // Reached both when no name was set anywhere and when the name was refused. The requester is
    // answered at once and nothing is rendered.
    if (name.empty()) {
        if (callback)
            callback(false, 0, 0, std::string());
        return;
    }
    // The callback leaves the request here, so a later cancel() cannot answer a second time. The
    // explicit null is needed because a moved-from std::function has an unspecified value.
    Callback cb = std::move(callback);
    callback = nullptr;
    QOVLOG_DEBUG(pAppLogger, "Screenshot requested");
    // Name and callback are captured by value, so the completion does not depend on this request
    // still existing when it runs.
    Completion done = [name, cb](std::unique_ptr<unsigned char[]>&& bytes, unsigned long size, int, int width,
                                 int height, const std::string& error) {
        if (!error.empty())
            QOVLOG_WARN(pAppLogger, "screenshot failed: %s", error.c_str());
        // The order of the tests matters: the file is written only if there are bytes, and the
        // requester hears of success only after the rename.
        bool ok = bytes && size > 0 && writeScreenshotFile(name, bytes.get(), size);
        if (cb) {
            if (ok)
                cb(true, width, height, name);
            else
                cb(false, 0, 0, std::string());
        }
    };
    player.render()->requestScreenshot(done, GLibPtr<GTask>(static_cast<GTask*>(g_object_ref(task))), codec, 0);
}

// Answers a request that was not applied. After apply() the callback is empty and this does
// nothing.
void SVGPlayer::RequestSnapshot::cancel()
{
    if (callback)
        callback(false, 0, 0, std::string());
}

// Takes over the caller's reference to the task as well as the pixels, so the caller must not use
// either afterwards.
void compressScreenshotAsync(GTask* task, int codec, int quality, svg::SurfaceType type, int width, int height,
                             int bitsPerComponent, int transfer, int primaries,
                             std::unique_ptr<void, svg::AlignedFree>&& pixels, uint64_t rowBytes, Completion done)
{
    auto* job = new CompressionJob;
    job->codec = codec;
    job->quality = quality;
    job->type = type;
    job->width = width;
    job->height = height;
    job->bitsPerComponent = bitsPerComponent;
    job->transfer = transfer;
    job->primaries = primaries;
    job->pixels = std::move(pixels);
    job->rowBytes = rowBytes;
    job->done = std::move(done);
    // From here on the task owns the job and releases it through freeJob(), whatever the outcome
    // of the encoding.
    g_task_set_task_data(task, job, freeJob);
    // The hand-over belongs after the last field is filled in and before the worker can start.
    handOver(job);
    g_task_run_in_thread(task, compressWorker);
    // The caller's reference passes to GLib, which keeps its own while the worker runs.
    g_object_unref(task);
}

// Runs once the worker has returned, and passes its result to the job's completion. The job still
// belongs to the task here and is not deleted.
void compress_screenshot_cb(GObject*, GAsyncResult* result, gpointer)
{
    GTask* task = G_TASK(result);
    auto* job = static_cast<CompressionJob*>(g_task_get_task_data(task));
    takeOver(job);
    GError* error = nullptr;
    // False has two sources: a GError set on the task, or the worker returning false. The worker
    // sets no GError, so its text has to be fetched from the job below.
    gboolean ok = g_task_propagate_boolean(task, &error);
    try {
        if (job && job->done) {
            if (ok) {
                job->done(std::move(job->encoded), job->encodedSize, job->codec, job->width, job->height,
                          std::string());
            } else {
                std::string text = error ? (error->message ? error->message : "error") : job->error;
                QOVLOG_WARN(pAppLogger, "%s", text.c_str());
                // The null image marks the failure for the completion even if the error text is
                // empty.
                job->done(nullptr, 0, 0, 0, 0, text);
            }
        }
    } catch (const std::exception&) {
    }
    if (error)
        g_error_free(error);
}
