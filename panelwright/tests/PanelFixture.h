// PanelFixture: a scratch folder with a stand-in card (one connected HDMI output, one CRTC with its
// primary plane), a run directory for the id files, a recording logger, display manager settings
// on them, and a way to run the GLib main loop until something happened (test helper).
#pragma once

#include "modeset/DrmDevice.h"
#include "modeset/testing/FakeCard.h"
#include "modeset/tests/RecordingLogger.h"
#include "panelwright/DisplayManager.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>

class PanelFixture : public ::testing::Test {
public:
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string data(const std::string& name) { return std::string(QOV_TEST_DATA) + "/" + name; }

protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qov-panel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        run = dir + "/run";
        std::filesystem::create_directory(run);
        modeset::DrmDevice::setCardDirectory(dir);
        card = std::make_unique<modeset::testing::FakeCard>(dir, 0);
        modeset::testing::FakeCard::ConnectorSpec hdmi;
        hdmi.edid = edid();
        connector = card->addConnector(hdmi);
        crtc = card->addCrtc();
        card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1u << 0);
        info.card_index = 0;
        info.config_file = "";
        info.logger = &log;
        info.run_dir = run;
    }
    void TearDown() override
    {
        manager.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        // Sources the manager left must not run in the next test.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::filesystem::remove_all(dir);
    }

    static std::vector<uint8_t> edid()
    {
        std::ifstream in(std::string(QOV_SOURCE_DIR) + "/modeset/tests/data/edid/hdr-pq-bt2020-deep-colour-hdmi.edid",
                         std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    DisplayManager& start()
    {
        manager = std::make_unique<DisplayManager>(info);
        manager->start();
        return *manager;
    }

    // Runs the default main context until done() or the deadline; returns done().
    static bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Wakes the blocking iteration now and then so that the deadline is seen.
        const guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        return done();
    }

    bool logged(const std::string& text) const { return count(text) > 0; }
    unsigned count(const std::string& text) const
    {
        unsigned n = 0;
        for (const auto& l : log.lines)
            n += l.second == text;
        return n;
    }
    // The display manager's own lines about configuring, in order.
    std::vector<std::string> configurationLines() const
    {
        std::vector<std::string> out;
        for (const auto& l : log.lines) {
            if (l.second.find("graphics card") != std::string::npos)
                out.push_back(l.second);
        }
        return out;
    }
    std::string allLines() const
    {
        std::string s;
        for (const auto& l : log.lines)
            s += std::to_string(int(l.first)) + " " + l.second + "\n";
        return s;
    }
    unsigned fbId(const std::string& file) const { return unsigned(std::stoul(readFile(run + "/" + file))); }

    std::string dir, run;
    RecordingLogger log;
    std::unique_ptr<modeset::testing::FakeCard> card;
    uint32_t connector = 0, crtc = 0;
    DisplayManager::Info info;
    std::unique_ptr<DisplayManager> manager;
};
