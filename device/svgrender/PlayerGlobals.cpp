#include "device/svgrender/PlayerGlobals.h"

#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/SwapChain.h"

std::unique_ptr<SVGPlayer> g_pPlayer;
OwningGlobal<void> g_pObjectManagerServer;
OwningGlobal<void> g_pDBusTelvoraAPI;
OwningGlobal<void> g_pDBusSVGAPI;
OwningGlobal<void> g_pDBusSharedVarAPI;
OwningGlobal<void> g_pDBusWebRTCAPI;

std::string SVGDisplay::loggerName(int kind)
{
    static const char* const kWords[] = {"directx", "framebuffer", "file",      "win32",  "buffer", "media",
                                         "comportfsm", "fonts",   "rendertime", "render", "opengl", "webrtc"};
    static const std::string kTop = qovlog::append(qovlog::TOP_LOGGER_NAME, "display");
    if (kind >= 1 && kind <= 12)
        return qovlog::append(kTop, kWords[kind - 1]);
    return kTop;
}

const qovlog::LoggerPtr SVGDisplay::ms_pLoggerTop = qovlog::getLogger(SVGDisplay::loggerName(0));
const qovlog::LoggerPtr SVGDisplay::ms_pLoggerRender = qovlog::getLogger(SVGDisplay::loggerName(10));

const std::string& InputEventSource::loggerName()
{
    static const std::string name = qovlog::append(qovlog::TOP_LOGGER_NAME, "input");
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

const std::regex& outputSpecPattern()
{
    static const std::regex re(
        R"(^card(\d+)-([-\w]+-\d+)(?::(-?\d+))?(?::(-?\d+))?(?::(horizontal|rotateRight|rotate180|rotateLeft|flipVert|flipHor))?$)",
        std::regex::ECMAScript);
    return re;
}

SwapChain::~SwapChain() = default;
SVGDisplay::~SVGDisplay() = default;
InputEventSource::~InputEventSource() = default;
SVGRender::~SVGRender() = default;
