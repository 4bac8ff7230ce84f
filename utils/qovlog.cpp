#include "utils/qovlog.h"

#include "utils/qovlogConsole.h"

#include "utils/QOVModule.h"
#include "utils/internal/LogModule.h"

#include <langinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace qovlog {

const char* const TOP_LOGGER_NAME = "qov";

struct LoggerAccess {
    static Logger* parent(const Logger& l) { return l.m_parent; }
    static std::atomic<int>& level(Logger& l) { return l.m_level; }
    static std::atomic<void*>& handle(Logger& l) { return l.m_handle; }
};

namespace {

// log4cxx's root level before any configuration.
constexpr int kUnconfiguredRootLevel = static_cast<int>(Level::Debug);

// What a configuration kept as settings asks of the module when it opens.
enum class Pending { None, Basic, Offline };

struct Front {
    std::mutex lock; // guards loggers, pending and the hand-over to the module
    std::map<std::string, LoggerPtr> loggers;
    LoggerPtr root = std::make_shared<Logger>("root", nullptr);
    Pending pending = Pending::None;
    bool useStandardError = false, fatalOnly = false;
    std::string what;

    std::atomic<bool> warningsToStandardError{false};

    std::mutex loadLock;                     // one opening at a time
    std::atomic<const LogModule*> module{nullptr}; // set once, when the module is open
    std::atomic<bool> missing{false};        // the module could not be opened
};

Front& front()
{
    static Front* s = new Front; // never destroyed: static destructors of other files log
    return *s;
}

thread_local bool t_bOpening = false; // this thread is opening the module (whose loader logs)

LoggerPtr loggerLocked(Front& f, const std::string& name)
{
    auto it = f.loggers.find(name);
    if (it != f.loggers.end())
        return it->second;
    const size_t dot = name.rfind('.');
    Logger* parent = dot == std::string::npos || dot == 0 ? f.root.get() : loggerLocked(f, name.substr(0, dot)).get();
    LoggerPtr l = std::make_shared<Logger>(name, parent);
    f.loggers.emplace(name, l);
    return l;
}

void* handleOf(const LogModule* m, Logger& l)
{
    std::atomic<void*>& h = LoggerAccess::handle(l);
    void* p = h.load(std::memory_order_acquire);
    if (!p) {
        // The module gives the same handle for the same name: a race stores one value twice.
        p = m->logger(LoggerAccess::parent(l) ? l.getName().c_str() : nullptr);
        h.store(p, std::memory_order_release);
    }
    return p;
}

// Clears every logger's own level and sets the root's, as a reset configuration does.
void resetLevelsLocked(Front& f, Level root)
{
    for (auto& [name, l] : f.loggers)
        LoggerAccess::level(*l).store(-1, std::memory_order_relaxed);
    LoggerAccess::level(*f.root).store(static_cast<int>(root), std::memory_order_relaxed);
}

// The module, opened on first call with the configuration and levels kept so far; null while
// this thread opens it and when it is missing.
const LogModule* module()
{
    Front& f = front();
    if (const LogModule* m = f.module.load(std::memory_order_acquire))
        return m;
    if (t_bOpening || f.missing.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> once(f.loadLock);
    if (const LogModule* m = f.module.load(std::memory_order_acquire))
        return m;
    if (f.missing.load(std::memory_order_acquire))
        return nullptr;
    t_bOpening = true;
    const LogModule* m = QOVModule::get<LogModule>("log-log4cxx");
    t_bOpening = false;
    if (!m) {
        fputs("The logging module is not available: log lines go to standard error.\n", stderr);
        f.missing.store(true, std::memory_order_release);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(f.lock);
    switch (f.pending) {
    case Pending::Basic: m->configureBasic(f.useStandardError, f.fatalOnly); break;
    case Pending::Offline: m->configureOffline(f.what.c_str()); break;
    case Pending::None: break;
    }
    auto hand = [m](Logger& l) {
        int level = LoggerAccess::level(l).load(std::memory_order_relaxed);
        if (level >= 0)
            m->setLevel(handleOf(m, l), level);
    };
    hand(*f.root);
    for (auto& [name, l] : f.loggers)
        hand(*l);
    f.module.store(m, std::memory_order_release);
    return m;
}

// The level test of the settings, before the module is open.
bool enabledBySettings(Logger& l, Level level)
{
    for (Logger* p = &l; p; p = LoggerAccess::parent(*p)) {
        int own = LoggerAccess::level(*p).load(std::memory_order_relaxed);
        if (own >= 0)
            return static_cast<int>(level) >= own;
    }
    return static_cast<int>(level) >= kUnconfiguredRootLevel;
}

void toStandardError(const Logger& l, Level level, const std::string& text)
{
    fprintf(stderr, "%-5s %-20s - %s\n", levelName(level), l.getName().c_str(), text.c_str());
}

// The message as the log's character set can show it: outside a UTF-8 locale log4cxx writes
// every byte of a multi-byte character as "?", so the quotation marks GLib and GStreamer put
// around names (GLib's "Failed to open file" among them) become ASCII ones. Other text is left as is.
const std::string& showable(const std::string& message, std::string& scratch)
{
    if (!std::memchr(message.data(), '\xE2', message.size()))
        return message;
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0)
        return message;
    scratch.clear();
    scratch.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        // U+2018, U+2019 ('), U+201C, U+201D ("): E2 80 98/99/9C/9D.
        if (message[i] == '\xE2' && i + 2 < message.size() && message[i + 1] == '\x80') {
            const char c = message[i + 2];
            if (c == '\x98' || c == '\x99' || c == '\x9C' || c == '\x9D') {
                scratch += c == '\x9C' || c == '\x9D' ? '"' : '\'';
                i += 2;
                continue;
            }
        }
        scratch += message[i];
    }
    return scratch;
}

// The play mode's warning and error lines on standard error, after a configuration that the
// module applied.
bool withWarningConsole(const LogModule* m, bool configured)
{
    if (configured && front().warningsToStandardError.load(std::memory_order_relaxed))
        m->addWarningConsole();
    return configured;
}

bool noModule(const char* what)
{
    fprintf(stderr, "ERROR: qovlog::%s() failed: the logging module is not available\n", what);
    return false;
}

}  // namespace

LoggerPtr getLogger(const std::string& name)
{
    Front& f = front();
    std::lock_guard<std::mutex> g(f.lock);
    return loggerLocked(f, name);
}

LoggerPtr getRootLogger()
{
    return front().root;
}

std::string append(const std::string& parent, const std::string& child)
{
    return parent + "." + child;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: break;
    }
    return "FATAL";
}

bool isEnabled(const LoggerPtr& logger, Level level)
{
    if (!logger)
        return false;
    if (const LogModule* m = front().module.load(std::memory_order_acquire))
        return m->isEnabled(handleOf(m, *logger), static_cast<int>(level));
    return enabledBySettings(*logger, level);
}

void setLevel(const LoggerPtr& logger, std::optional<Level> level)
{
    if (!logger)
        return;
    Front& f = front();
    std::lock_guard<std::mutex> g(f.lock);
    const int value = level ? static_cast<int>(*level) : -1;
    LoggerAccess::level(*logger).store(value, std::memory_order_relaxed);
    if (const LogModule* m = f.module.load(std::memory_order_acquire))
        m->setLevel(handleOf(m, *logger), value);
}

void reportDroppedLine() noexcept
{
    // No formatting, no allocation: the process is out of memory.
    fputs("ERROR: log failed (out of memory)\n", stderr);
}

namespace {

// fromC: the line came through qovlog_logger_log, whose log4cxx failures have their own text.
void forcedLog(bool fromC, const LoggerPtr& logger, Level level, const std::string& message, const char* file,
               const char* function, int line)
{
    std::string scratch;
    const std::string& text = showable(message, scratch);
    if (const LogModule* m = module())
        (fromC ? m->logFromC : m->log)(handleOf(m, *logger), static_cast<int>(level), text.data(), text.size(),
                                       file, function, line);
    else
        toStandardError(*logger, level, text);
}

} // namespace

void safeForcedLog(const LoggerPtr& logger, Level level, const std::string& message, const char* file,
                   const char* function, int line)
{
    forcedLog(false, logger, level, message, file, function, line);
}

void safeForcedLog(const LoggerPtr& logger, Level level, const std::wstring& message, const char* file,
                   const char* function, int line)
{
    if (const LogModule* m = module()) {
        m->logWide(handleOf(m, *logger), static_cast<int>(level), message.data(), message.size(), file, function,
                   line);
        return;
    }
    std::string narrow;
    for (wchar_t c : message)
        narrow += c >= 0 && c < 0x80 ? static_cast<char>(c) : '?';
    toStandardError(*logger, level, narrow);
}

bool configureBasic(bool useStandardError, bool fatalOnly)
{
    Front& f = front();
    if (const LogModule* m = f.module.load(std::memory_order_acquire))
        return m->configureBasic(useStandardError, fatalOnly);
    std::lock_guard<std::mutex> g(f.lock);
    f.pending = Pending::Basic;
    f.useStandardError = useStandardError;
    f.fatalOnly = fatalOnly;
    resetLevelsLocked(f, Level::Info);
    return true;
}

bool configureOffline(const char* what)
{
    Front& f = front();
    if (const LogModule* m = f.module.load(std::memory_order_acquire))
        return m->configureOffline(what);
    std::lock_guard<std::mutex> g(f.lock);
    f.pending = Pending::Offline;
    f.what = what ? what : "";
    resetLevelsLocked(f, Level::Warn);
    return true;
}

bool configureDefault()
{
    const LogModule* m = module();
    return m ? withWarningConsole(m, m->configureDefault()) : noModule("configureDefault");
}

bool configureFromXML(const std::string& path)
{
    const LogModule* m = module();
    return m ? withWarningConsole(m, m->configureFromXML(path.c_str())) : noModule("configureFromXML");
}

bool configureFromINI(const std::string& path)
{
    const LogModule* m = module();
    return m ? withWarningConsole(m, m->configureFromINI(path.c_str())) : noModule("configureFromINI");
}

void setWarningsToStandardError(bool on)
{
    front().warningsToStandardError.store(on, std::memory_order_relaxed);
}

bool attachDebugLog(const std::vector<LoggerPtr>& loggers, std::string& why)
{
    const LogModule* m = module();
    if (!m) {
        why = "the logging module is not available";
        return false;
    }
    std::vector<void*> handles;
    for (const LoggerPtr& l : loggers)
        if (l)
            handles.push_back(handleOf(m, *l));
    char reason[512] = "";
    if (m->attachDebugLog(handles.data(), handles.size(), reason, sizeof reason))
        return true;
    why = reason;
    return false;
}

bool load()
{
    return module() != nullptr;
}

void reset()
{
    if (const LogModule* m = front().module.load(std::memory_order_acquire))
        m->reset();
}

void fini()
{
    if (const LogModule* m = front().module.load(std::memory_order_acquire))
        m->fini();
}

}  // namespace qovlog

extern "C" void qovlog_logger_log(qovlog::Logger* logger, unsigned level, const char* file, const char* function,
                                  unsigned line, const char* format, ...)
{
    if (!logger)
        return;
    qovlog::Level lvl = qovlog::Level::Debug;
    switch (level) {
    case 5000: lvl = qovlog::Level::Trace; break;
    case 20000: lvl = qovlog::Level::Info; break;
    case 30000: lvl = qovlog::Level::Warn; break;
    case 40000: lvl = qovlog::Level::Error; break;
    case 50000: lvl = qovlog::Level::Fatal; break;
    default: break;
    }
    // Loggers live for the rest of the process (the front end holds every one it made): a
    // handle that owns nothing will do.
    const qovlog::LoggerPtr held(std::shared_ptr<void>(), logger);
    if (!qovlog::isEnabled(held, lvl))
        return;
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    try {
        qovlog::forcedLog(true, held, lvl, std::string(buf), file, function, static_cast<int>(line));
    } catch (const std::bad_alloc&) {
        qovlog::reportDroppedLine();
    }
}
