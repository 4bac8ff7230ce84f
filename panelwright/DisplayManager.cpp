#include "panelwright/DisplayManager.h"

#include "daemonsupport/ProcessCaps.h"
#include "modeset/DrmDumbFB.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr unsigned kBlackWidth = 640, kBlackHeight = 480;

bool is_forced_mode_failure(const std::exception& e)
{
    const auto* se = dynamic_cast<const std::system_error*>(&e);
    if (!se || se->code().category() != std::system_category())
        return false;
    const int code = se->code().value();
    return code != EACCES && code != EPERM && code != EOPNOTSUPP;
}

} // namespace

DisplayManager::DisplayManager(Info& settings) : info(settings) {}

DisplayManager::~DisplayManager()
{
    if (m_uConfigSource)
        g_source_remove(m_uConfigSource);
    if (m_pMonitor) {
        if (m_uChangedHandler)
            g_signal_handler_disconnect(m_pMonitor, m_uChangedHandler);
        g_object_unref(m_pMonitor);
    }
    request.modes.clear();
    request.outputs.clear();
    request.activeImage = request.inactiveImage = nullptr;
    m_pActive.reset();
    m_pInactive.reset();
    m_pDevice.reset();
}

void DisplayManager::start()
{
    flog::Logger* log = info.logger;
    if (info.card_index < 0) {
        log->log(flog::Info, "opening of DRM cards disabled, skipping");
        m_pDevice.reset();
    } else {
        m_pDevice = modeset::DisplayDevice::make(info.card_index, log);
    }

    if (!info.vidmode.empty()) {
        request.modes.clear();
        modeset::OutputModeRequest all;
        all.modeline = info.vidmode;
        request.modes.push_back(std::move(all));
    } else if (!info.config_file.empty()) {
        load_mode_file();
    }
    request.outputs = info.renderer.card_outputs(info.card_index);

    if (m_pDevice) {
        m_pDevice->open(std::chrono::seconds(info.open_timeout), true);
        try {
            m_pActive = info.image_file.empty() ? m_pDevice->makeEmptyImage(kBlackWidth, kBlackHeight)
                                                : m_pDevice->loadImage(info.image_file);
        } catch (const std::exception&) {
            log->log(flog::Warning, "failed to load the active image");
        }
        try {
            m_pInactive = info.inactive_image_file.empty() ? m_pDevice->makeEmptyImage(kBlackWidth, kBlackHeight)
                                                           : m_pDevice->loadImage(info.inactive_image_file);
        } catch (const std::exception&) {
            log->log(flog::Warning, "failed to load the inactive image");
        }
    }
    if (m_pActive) {
        if (!info.image_file.empty())
            create_image_monitor();
        request.activeImage = dynamic_cast<modeset::DrmDumbFB*>(m_pActive.get());
        write_id_file(active_id_path(), *m_pActive);
    }
    if (m_pInactive) {
        request.inactiveImage = dynamic_cast<modeset::DrmDumbFB*>(m_pInactive.get());
        write_id_file(inactive_id_path(), *m_pInactive);
    }

    if (m_uConfigSource) {
        g_source_remove(m_uConfigSource);
        m_uConfigSource = 0;
    }
    if (m_pDevice)
        m_uConfigSource = g_idle_add(&DisplayManager::configure_card, this);
}

void DisplayManager::stop()
{
    if (!m_pDevice)
        return;
    if (m_pActive) {
        unlink(active_id_path().c_str());
        request.activeImage = nullptr;
        m_pDevice->unloadImage(std::move(m_pActive));
    }
    if (m_pInactive) {
        unlink(inactive_id_path().c_str());
        request.inactiveImage = nullptr;
        m_pDevice->unloadImage(std::move(m_pInactive));
    }
}

void DisplayManager::load_mode_file()
{
    request.modes = modeset::loadModeFile(info.config_file, *info.logger);
}

void DisplayManager::create_image_monitor()
{
    GFile* file = g_file_new_for_path(info.image_file.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
        info.logger->log(flog::Error, "failed to create image change monitor: %s",
                         error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    if (m_pMonitor) {
        g_signal_handler_disconnect(m_pMonitor, m_uChangedHandler);
        g_object_unref(m_pMonitor);
    }
    m_pMonitor = monitor;
    m_uChangedHandler = g_signal_connect(monitor, "changed", G_CALLBACK(&DisplayManager::on_image_changed), this);
}

void DisplayManager::on_image_changed(_GFileMonitor*, void*, void*, int event, void* self)
{
    auto* dm = static_cast<DisplayManager*>(self);
    if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || !dm->m_pDevice || !dm->m_pActive)
        return;
    try {
        dm->m_pDevice->replaceImage(dm->m_pActive.get(), dm->info.image_file);
    } catch (const std::exception&) {
        dm->info.logger->log(flog::Warning, "failed to change the active image");
    }
}

// The run directory is group-writable: never follow a link placed there, never write into a file
// that is not a regular, singly linked one of this user, and never block on a FIFO.
void DisplayManager::write_id_file(const std::string& path, const modeset::FrameBuffer& fb)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return; // no run directory (not running as the daemon): nothing to publish
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        info.logger->log(flog::Warning, "refusing to write framebuffer id file %s: not a file of this user",
                         path.c_str());
        close(fd);
        return;
    }
    const std::string text = fb.handle() + "\n";
    bool ok = ftruncate(fd, 0) == 0 && fchmod(fd, 0644) == 0;
    ok = ok && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!ok)
        info.logger->log(flog::Warning, "failed writing framebuffer id file %s: %s", path.c_str(), strerror(errno));
    close(fd);
}

void DisplayManager::schedule_configuration(unsigned seconds)
{
    m_uConfigSource = g_timeout_add_seconds(seconds, &DisplayManager::configure_card, this);
}

int DisplayManager::configure_card(void* self)
{
    static_cast<DisplayManager*>(self)->configure();
    return G_SOURCE_REMOVE;
}

void DisplayManager::configure()
{
    m_uConfigSource = 0;
    if (!m_pDevice)
        return;
    flog::Logger* log = info.logger;
    try {
        AutoProcessCaps admin({CAP_SYS_ADMIN});
        m_pDevice->setMaster();
    } catch (const std::exception&) {
        // Someone else holds master (the player, or a console): try again until it is free.
        schedule_configuration(1);
        return;
    }

    bool retry = false;
    try {
        m_pDevice->setOutputModes(request, false);
        log->log(flog::Info, "graphics card successfuly configured");
    } catch (const std::exception& e) {
        ++m_iRetries;
        if (m_iRetries <= 2) {
            log->log(flog::Warning, "failed setting graphics card configuration, scheduled retry");
            retry = true;
        } else if (!request.modes.empty() && is_forced_mode_failure(e)) {
            log->log(flog::Error,
                     "failed setting graphics card configuration with a forced mode, will try automatic modes");
            request.modes.clear();
            m_iRetries = 0;
            retry = true;
        } else {
            log->log(flog::Error, "failed setting graphics card configuration, giving up");
        }
    }

    try {
        AutoProcessCaps admin({CAP_SYS_ADMIN});
        m_pDevice->dropMaster();
    } catch (const std::exception&) {
    }
    if (retry)
        schedule_configuration(1);
}
