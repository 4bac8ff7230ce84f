#include "device/svgrender/PlayerGlobals.h"

#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/RenderControl.h"

#include <array>

std::unique_ptr<SVGPlayer> g_pPlayer;
OwningGlobal<void> g_pObjectManagerServer;
OwningGlobal<void> g_pDBusTelvoraAPI;
OwningGlobal<void> g_pDBusSVGAPI;
OwningGlobal<void> g_pDBusSharedVarAPI;
OwningGlobal<void> g_pDBusWebRTCAPI;

const std::string& SVGDisplay::loggerName(LoggerType kind)
{
    // Built once, thread-safely; callers may keep the references.
    static const std::array<std::string, 13> s_names = [] {
        static const char* const kWords[] = {"directx", "framebuffer", "file",      "win32",  "buffer", "media",
                                             "comportfsm", "fonts",   "rendertime", "render", "opengl", "webrtc"};
        std::array<std::string, 13> names;
        names[0] = qovlog::append(qovlog::TOP_LOGGER_NAME, "display");
        for (size_t i = 1; i < names.size(); ++i)
            names[i] = qovlog::append(names[0], kWords[i - 1]);
        return names;
    }();
    return kind >= 0 && kind < static_cast<int>(s_names.size()) ? s_names[kind] : s_names[0];
}

const qovlog::LoggerPtr SVGDisplay::ms_pLoggerTop = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::Display));
const qovlog::LoggerPtr SVGDisplay::ms_pLoggerRender = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::Render));

const std::string& InputEventSource::loggerName()
{
    static const std::string name = qovlog::append(qovlog::TOP_LOGGER_NAME, "display.input");
    return name;
}

const qovlog::LoggerPtr pAppLogger = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "player"));
const qovlog::LoggerPtr gs_pStatsLogger = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "stats"));
const qovlog::LoggerPtr gs_pEventLogger = qovlog::getLogger(InputEventSource::loggerName());

const std::regex& canvasPattern()
{
    static const std::regex re(R"(^(\d+) (\d+)$)", std::regex::ECMAScript);
    return re;
}

InputEventSource::~InputEventSource() = default;
RenderControl::~RenderControl() = default;
