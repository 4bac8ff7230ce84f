// DisplayManager: owns one DRM card from boot until the player takes it over: sets modes on its
// outputs, shows the active image on the player's outputs and the inactive one elsewhere, publishes
// both framebuffer ids in id files and gives DRM master back after each configuration. GLib main
// loop thread only; configuration runs as idle or one-second timeout sources.
#pragma once

#include "modeset/DisplayDevice.h"
#include "modeset/Logger.h"
#include "modeset/ModeFile.h"
#include "modeset/OutputModeRequest.h"
#include "modeset/VidMode.h"
#include "panelwright/RendererConfig.h"

#include <memory>
#include <string>

struct _GFileMonitor;

inline constexpr const char* PANELWRIGHT_RUN_DIR = "/var/run/panelwright";

class DisplayManager {
public:
    struct Info {
        int card_index = 0; // negative: no DRM work at all
        int open_timeout = 9;
        std::string config_file = modeset::MODE_SETTINGS_PATH;
        std::string vidmode;
        std::string vidmode_db = modeset::VIDMODE_DB_PATH;
        std::string image_file;
        std::string inactive_image_file;
        RendererConfig renderer;
        flog::Logger* logger = nullptr; // not owned
        // Where the id files go (tests point it elsewhere).
        std::string run_dir = PANELWRIGHT_RUN_DIR;
    };

    explicit DisplayManager(Info& info);
    ~DisplayManager();
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;

    // Opens the card, loads both images, writes the id files and schedules the configuration.
    // Throws std::exception when the card cannot be opened.
    void start();
    // Deletes the id files and removes both framebuffers from the card.
    void stop();

    std::string active_id_path() const { return info.run_dir + "/fbid_active"; }
    std::string inactive_id_path() const { return info.run_dir + "/fbid_inactive"; }
    int retry_count() const { return m_iRetries; }
    bool configuration_pending() const { return m_uConfigSource != 0; }

    Info& info;
    modeset::RequestModes request;

private:
    void load_mode_file();
    void create_image_monitor();
    void write_id_file(const std::string& path, const modeset::FrameBuffer& fb);
    void schedule_configuration(unsigned seconds);
    static void on_image_changed(_GFileMonitor* monitor, void* file, void* otherFile, int event, void* self);
    static int configure_card(void* self);
    void configure();

    std::shared_ptr<modeset::DisplayDevice> m_pDevice;
    std::unique_ptr<modeset::FrameBuffer> m_pActive;
    std::unique_ptr<modeset::FrameBuffer> m_pInactive;
    int m_iRetries = 0;
    unsigned m_uConfigSource = 0;
    _GFileMonitor* m_pMonitor = nullptr; // owned reference
    unsigned long m_uChangedHandler = 0;
};
