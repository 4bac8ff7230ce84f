// telvora-webrender: the headless renderer's driver. It serves the player's page commands over
// HTTP on 127.0.0.1 (libsoup), renders each page with the system's headless Chromium through
// the browser engine's own page views, and writes each new picture of page <id> into
// <frame directory>/<id>.png, whole (written beside, then renamed into place). Every command
// must carry the launch's token ("Authorization: Bearer …", the token read from descriptor 3);
// others are refused with 403.
//   telvora-webrender <the player's 19 or 21 arguments>
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/credentials/Credentials.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/webrender/WebRenderCommands.h"
#include "device/svglib/web/webrender/driver/DriverCommands.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using webrender::Command;

bool writeFrame(const std::string& path, int w, int h, std::vector<unsigned char> bgra)
{
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a != 0 && a != 255)
            for (int k = 0; k < 3; ++k)
                bgra[i + k] = static_cast<unsigned char>(std::min(255u, (bgra[i + k] * 255 + a / 2) / a));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_BGRA;
    // Readers see the old picture or the new one, never a part of one.
    const std::string part = path + ".part";
    if (!png_image_write_to_file(&image, part.c_str(), 0, bgra.data(), w * 4, nullptr))
        return false;
    return std::rename(part.c_str(), path.c_str()) == 0;
}

// The player's key code of a driver key name (0 when none has it).
int32_t keyCodeOf(const std::string& name)
{
    static const std::map<std::string, int32_t> codes = [] {
        std::map<std::string, int32_t> m;
        for (int32_t c : {8, 9, 13, 27})
            m.emplace(svg::WebRenderCommandQueue::keyName(c), c);
        for (int32_t n = 0; n <= 0x6C; ++n) {
            const std::string s = svg::WebRenderCommandQueue::keyName(0x110000 + n);
            if (!s.empty())
                m.emplace(s, 0x110000 + n);
        }
        return m;
    }();
    auto it = codes.find(name);
    if (it != codes.end())
        return it->second;
    char* end = nullptr;
    const long v = std::strtol(name.c_str(), &end, 10);
    return end && !*end && v >= 32 && v <= 0x10FFFF ? static_cast<int32_t>(v) : 0;
}

int32_t modifiersOf(uint32_t flags)
{
    int32_t m = 0;
    if (flags & 0x04000000)
        m |= 0x1;
    if (flags & 0x02000000)
        m |= 0x2;
    if (flags & 0x08000000)
        m |= 0x4;
    if (flags & 0x10000000)
        m |= 0x8;
    return m;
}

class Driver {
public:
    Driver(const std::string& frameDir, ResourceFactory* factory) : m_strFrameDir(frameDir), m_pFactory(factory)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Driver()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_bStop = true;
            m_cond.notify_all();
        }
        m_thread.join();
    }
    void take(Command c)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_queue.push_back(std::move(c));
        m_cond.notify_all();
    }

private:
    struct Page {
        std::shared_ptr<svg::ChromiumWebView> view;
        std::vector<unsigned char> last;
        bool shown = false; // the page's own first frame has come
    };

    // The views are used from this thread alone, as the player's thread would.
    void run()
    {
        svg::WebKitChromium engine(m_pFactory);
        // Pages are made once the browser answers (commands wait in the queue meanwhile).
        for (int i = 0; i < 400 && !engine.contextReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::unique_lock<std::mutex> hold(m_mutex);
        while (!m_bStop) {
            m_cond.wait_for(hold, std::chrono::milliseconds(50), [this] { return m_bStop || !m_queue.empty(); });
            std::deque<Command> work;
            work.swap(m_queue);
            hold.unlock();
            for (Command& c : work)
                apply(engine, c);
            for (auto& [id, page] : m_pages)
                poll(id, page);
            hold.lock();
        }
        hold.unlock();
        m_pages.clear();
    }
    void apply(svg::WebKitChromium& engine, const Command& c)
    {
        if (c.kind == Command::Open) {
            m_pages.erase(c.id);
            auto v = std::static_pointer_cast<svg::ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
            if (!v)
                return;
            v->setAlpha(c.alpha);
            v->setViewport(c.renderWidth, c.renderHeight, c.windowWidth, c.windowHeight, static_cast<float>(c.zoom),
                           c.scrollX, c.scrollY, c.deviceWidth, c.deviceHeight);
            v->setOpenOptions(svg::WebView::ScrollbarShown, c.userAgent, c.customHeaders, false, false, URI::Origin());
            if (!c.uri.empty()) {
                const URI uri = URI::fromString(c.uri);
                if (!c.user.empty() || !c.pass.empty())
                    m_pFactory->setCredentials(Credentials::Make(Credentials::HTTP, c.user, c.pass),
                                               URI(uri.getOrigin()));
                v->setURI(uri, svg::ClockValue());
            } else {
                v->setHTML(c.markup, URI::fromString(c.base), svg::ClockValue());
            }
            m_pages[c.id].view = v;
            return;
        }
        auto it = m_pages.find(c.id);
        if (it == m_pages.end())
            return;
        svg::ChromiumWebView& v = *it->second.view;
        switch (c.kind) {
        case Command::Resize:
            v.setViewport(c.renderWidth, c.renderHeight, c.windowWidth, c.windowHeight, static_cast<float>(c.zoom),
                          c.scrollX, c.scrollY, c.deviceWidth, c.deviceHeight);
            break;
        case Command::Click:
            v.mouseClick(c.x, c.y, svg::EventTrigger::Button(c.button), 0);
            break;
        case Command::MouseDown:
            v.mouseDown(c.x, c.y, svg::EventTrigger::Button(c.button), 0);
            break;
        case Command::MouseUp:
            v.mouseUp(c.x, c.y, svg::EventTrigger::Button(c.button), 0);
            break;
        case Command::KeyDown:
        case Command::KeyUp:
            if (const int32_t code = keyCodeOf(c.code)) {
                if (c.kind == Command::KeyDown)
                    v.keyDown(code, 0, modifiersOf(c.flags));
                else
                    v.keyUp(code, 0, modifiersOf(c.flags));
            }
            break;
        case Command::KeyPress:
            v.keyPress(c.text, 0);
            break;
        case Command::Close:
            m_pages.erase(it);
            unlink(framePath(c.id).c_str());
            break;
        case Command::Open:
            break;
        }
    }
    std::string framePath(unsigned long id) const { return m_strFrameDir + "/" + std::to_string(id) + ".png"; }
    void poll(unsigned long id, Page& page)
    {
        svg::TextInputMode mode;
        // Frames before the page's own (the blank page before the load) are not the page's.
        if (page.view->pollStatus(mode) == svg::WebView::StatusFirstFrame)
            page.shown = true;
        if (!page.shown)
            return;
        int w = 0, h = 0;
        std::vector<unsigned char> pixels;
        if (!page.view->copyFrame(w, h, pixels) || pixels == page.last)
            return;
        page.last = pixels;
        writeFrame(framePath(id), w, h, std::move(pixels));
    }

    std::string m_strFrameDir;
    ResourceFactory* m_pFactory;
    std::mutex m_mutex; // guards the queue and the stop flag
    std::condition_variable m_cond;
    std::deque<Command> m_queue;
    bool m_bStop = false;
    std::map<unsigned long, Page> m_pages; // the worker's
    std::thread m_thread;
};

struct Server {
    std::string token;
    Driver* driver = nullptr;
};

void handle(SoupServer*, SoupMessage* msg, const char* path, GHashTable*, SoupClientContext*, gpointer data)
{
    auto* s = static_cast<Server*>(data);
    const char* auth = soup_message_headers_get_one(msg->request_headers, "Authorization");
    if (!auth || std::string(auth) != "Bearer " + s->token) {
        soup_message_set_status(msg, 403);
        return;
    }
    SoupURI* uri = soup_message_get_uri(msg);
    const char* query = uri ? soup_uri_get_query(uri) : nullptr;
    const char* type = soup_message_headers_get_one(msg->request_headers, "Content-Type");
    const std::string body = msg->request_body && msg->request_body->data
                                 ? std::string(msg->request_body->data, static_cast<size_t>(msg->request_body->length))
                                 : std::string();
    Command c;
    int status = 400;
    if (webrender::parseCommand(msg->method, path ? path : "", query ? query : "", body, type ? type : "", c, status))
        s->driver->take(std::move(c));
    soup_message_set_status(msg, static_cast<guint>(status));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    webrender::DriverArguments a;
    std::string error;
    if (!webrender::parseDriverArguments(args, a, error)) {
        std::fprintf(stderr, "telvora-webrender: %s\n", error.c_str());
        return 2;
    }
    // The launch pipe: the token, then the proxy's credentials when it has any.
    std::string pipe;
    char chunk[512];
    ssize_t n;
    while (pipe.size() < 4096 && (n = read(3, chunk, sizeof chunk)) > 0)
        pipe.append(chunk, static_cast<size_t>(n));
    close(3);
    webrender::LaunchSecrets secrets;
    if (!webrender::parseLaunchPipe(pipe, secrets)) {
        std::fprintf(stderr, "telvora-webrender: no launch token\n");
        return 2;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    const std::string frameDir = a.frameDir[0] == '/' ? a.frameDir : std::string(cwd) + "/" + a.frameDir;
    // The browser's own profile and scratch stay below the web directory. When the browser
    // runs as another user it must pass through both folders (search only, no listing).
    const std::string own = std::string(cwd) + "/driver";
    mkdir(own.c_str(), 0711);
    if (geteuid() == 0) {
        chmod(cwd, 0711);
        chmod(own.c_str(), 0711);
    }
    // Log lines go to standard error, which the player logs as errors: only fatal ones.
    qovlog::configureBasic(true, getenv("QOV_WEBRENDER_DEBUG") == nullptr);
    qovInitPaths("telvora", own);
    mkdir(qovWebDir().c_str(), 0711);
    svg::init(false);
    // Frame files are PNG: lossless from the browser on, too.
    svg::WebKitChromium::ms_bLosslessFrames = true;
    int status = 0;
    {
        ResourceFactoryConfig config;
        config.enable = false;
        config.tempDir = own + "/factory/";
        ResourceFactory factory(&config, "");
        if (!a.proxy.empty()) {
            const URI p = URI::fromString(a.proxy);
            const size_t colon = secrets.proxyAuth.find(':');
            factory.setCustomProxy(p.getScheme(), p.getHostName(), static_cast<int>(p.getPort()), false,
                                   colon == std::string::npos ? std::string() : secrets.proxyAuth.substr(0, colon),
                                   colon == std::string::npos ? std::string() : secrets.proxyAuth.substr(colon + 1));
        }
        Driver driver(frameDir, &factory);
        Server server{secrets.token, &driver};
        SoupServer* soup = soup_server_new(SOUP_SERVER_SERVER_HEADER, "telvora-webrender", nullptr);
        GError* gerror = nullptr;
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(a.port));
        soup_server_add_handler(soup, nullptr, handle, &server, nullptr);
        if (!soup_server_listen(soup, address, static_cast<SoupServerListenOptions>(0), &gerror)) {
            std::fprintf(stderr, "telvora-webrender: %s\n", gerror ? gerror->message : "cannot listen");
            status = 1;
        } else {
            GSList* uris = soup_server_get_uris(soup);
            const unsigned port = uris ? soup_uri_get_port(static_cast<SoupURI*>(uris->data)) : 0;
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(soup_uri_free));
            std::printf("Now listening on port %u\n", port);
            std::fflush(stdout);
            // Until the player ends it: asked (SIGTERM), the driver closes its pages and its
            // browser on the way out; killed, the browser dies with it.
            GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
            g_unix_signal_add(SIGTERM, [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            }, loop);
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
        }
        g_object_unref(address);
        g_object_unref(loopback);
        g_object_unref(soup);
    }
    svg::fini();
    return status;
}
