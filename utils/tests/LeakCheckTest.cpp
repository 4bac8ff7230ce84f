// The leak check paused for GLib's interning calls (sanitizer/GLibNamesUnchecked.cpp, linked into
// every test program). Each case runs in a child process, which runs the check itself and exits
// with its verdict, so that the control case's real leak stays there.
#include <gtest/gtest.h>

#include <glib.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QOV_LEAK_CHECKED 1
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#ifdef QOV_LEAK_CHECKED
// The child's leak check after `work`: 0 when nothing is reported, 1 when something is, 2 when
// the child ended otherwise.
int checkedChild(const std::function<void()>& work)
{
    pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(__lsan_do_recoverable_leak_check() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : 2;
}

// Names no other code interns: enough to grow GLib's table (2,048 names a step) twice.
constexpr int kNames = 4200;

std::string name(const char* prefix, int i)
{
    return std::string("leak-check-") + prefix + "-" + std::to_string(i);
}
#endif

} // namespace

TEST(LeakCheck, internedNamesLeaveNoReportThroughAnyOfGLibsFourCalls)
{
#ifndef QOV_LEAK_CHECKED
    GTEST_SKIP() << "the leak check runs in address-sanitizer builds";
#else
    using Call = std::function<void(int)>;
    // The static calls keep their names for the process, as GLib requires.
    static std::vector<std::string> kept;
    kept.reserve(2 * kNames);
    struct Case {
        const char* what;
        Call call;
    } cases[] = {
        {"g_quark_from_string", [](int i) { g_quark_from_string(name("quark", i).c_str()); }},
        {"g_quark_from_static_string",
         [](int i) { g_quark_from_static_string(kept.emplace_back(name("static-quark", i)).c_str()); }},
        {"g_intern_string", [](int i) { g_intern_string(name("intern", i).c_str()); }},
        {"g_intern_static_string",
         [](int i) { g_intern_static_string(kept.emplace_back(name("static-intern", i)).c_str()); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkedChild([&] {
                      for (int i = 0; i < kNames; ++i)
                          c.call(i);
                  }),
                  0)
            << c.what;
#endif
}

TEST(LeakCheck, theArraysGLibDropsAreReportedWhenItsOwnCallIsMadeUnpaused)
{
#ifndef QOV_LEAK_CHECKED
    GTEST_SKIP() << "the leak check runs in address-sanitizer builds";
#else
    // GLib's own function, past this program's: what the pause keeps out of the check.
    using FromString = GQuark (*)(const gchar*);
    auto glib = reinterpret_cast<FromString>(dlsym(RTLD_NEXT, "g_quark_from_string"));
    ASSERT_NE(glib, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(glib), reinterpret_cast<void*>(&g_quark_from_string))
        << "the program defines GLib's interning calls";
    EXPECT_EQ(checkedChild([&] {
                  for (int i = 0; i < kNames; ++i)
                      glib(name("unpaused", i).c_str());
              }),
              1);
#endif
}
