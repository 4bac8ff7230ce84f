// `preview T PCT [X Y W H]`: the play-mode frame at T against the player's own offline preview of
// the same document at that time. The preview renders one fresh frame (its whole tree painted
// once, no picture kept from an earlier frame), so a play-mode frame that differs from it shows
// something an incremental path kept or lost. The document is copied beside the case's with its
// root's `snapshotTime` set to T; the preview is asked for the output's size.
#pragma once

#include "device/telvora/tests/PNGPicture.h"
#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

namespace acceptance {

// A preview renders one frame offline (0.02 s measured at a load of 38, far more under a
// sanitizer): one that has not ended by then hangs, and is ended.
constexpr std::chrono::seconds kPreviewTimeout{60};

// The document's text with its root element's `snapshotTime` set to seconds (an earlier one
// removed); empty when no `<svg` start tag is found.
inline std::string withSnapshotTime(const std::string& text, double seconds)
{
    size_t open = text.find("<svg");
    while (open != std::string::npos && open + 4 < text.size() &&
           !std::isspace(static_cast<unsigned char>(text[open + 4])) && text[open + 4] != '>')
        open = text.find("<svg", open + 4);
    if (open == std::string::npos || open + 4 >= text.size())
        return {};
    const size_t close = text.find('>', open);
    if (close == std::string::npos)
        return {};
    std::string tag = text.substr(open, close - open);
    for (const char* q : {"\"", "'"}) {
        const std::string key = std::string(" snapshotTime=") + q;
        const size_t at = tag.find(key);
        if (at == std::string::npos)
            continue;
        const size_t end = tag.find(q, at + key.size());
        tag.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    char value[64];
    std::snprintf(value, sizeof value, " snapshotTime=\"%.3fs\"", seconds);
    // Before a self-closing slash, if the root has no content.
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing)
        tag.pop_back();
    tag += value;
    if (selfClosing)
        tag += '/';
    return text.substr(0, open) + tag + text.substr(close);
}

// The preview of the case's document `file` (below caseDir) at `seconds`, at width × height,
// drawn by `player` with its initial directory `scratch`. An empty picture and a reason in
// `error` when it gave none.
inline telvoratest::Picture previewAt(const std::string& player, const std::string& caseDir,
                                      const std::string& file, double seconds, int width, int height,
                                      const std::string& scratch, const std::string& tag, std::string& error)
{
    const std::string source = readAll(caseDir + "/" + file);
    const std::string text = withSnapshotTime(source, seconds);
    if (text.empty()) {
        error = file + " has no <svg> root to preview";
        return {};
    }
    // Beside the case's document, so that its relative references resolve the same way.
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const std::string copy = caseDir + "/" + dir + "preview-" + tag + ".svg";
    writeAll(copy, text);
    const std::string out = scratch + "/preview-" + tag + ".png";
    const std::string log = scratch + "/preview-" + tag + ".txt";
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", width, height);
    Child preview;
    preview.pid = spawn({player, "-preview", "-initialDir", scratch, "-s", size, "-t", out, copy}, scratch, log, log);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kPreviewTimeout;
    while (waitpid(preview.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            error = "the preview of " + file + " did not end within " + std::to_string(kPreviewTimeout.count()) +
                    " s";
            return {}; // Child ends it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    preview.pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the preview of " + file + " at " + std::to_string(seconds) + " s failed (status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "):\n" + readAll(log).substr(0, 2000);
        return {};
    }
    telvoratest::Picture p = telvoratest::readPNG(out);
    if (p.width != width || p.height != height)
        error = "the preview " + out + " is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                ", not the output's size";
    return p;
}

} // namespace acceptance
