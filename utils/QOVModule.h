// QOVModule: the player's own loadable modules, which keep a heavy library (an image codec,
// FFmpeg, a script engine) out of the process until a run first needs it. Any thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <type_traits>

// What a module file exports as the C symbol "qov_module_info" (see QOV_MODULE_DEFINE).
struct QOVModuleInfo {
    uint32_t magic;    // QOVModule::kMagic
    uint32_t version;  // version of the table's layout; the caller's must match
    const char* name;  // the module's name, which its file name carries
    const void* table; // the module's operations, a struct the caller and the module share
};

// A module named N is the file "libqov-N.so" in the program's module folder: "../lib/telvora/"
// beside the folder of the running executable (so "/usr/bin/telvora" reads "/usr/lib/telvora/"),
// never a search path from the environment. A module is opened once, with every symbol bound at
// once, and stays loaded until the process ends; what it links (the heavy library) comes with it.
//
// A table that holds nothing but the addresses of a library's functions (its type declares
// `static constexpr bool kOnlyAddresses = true`) is opened with lazy binding: taking an address is
// bound when the file is opened in either mode, so a missing function still refuses the module
// there, and the calls inside the library and the dozens of libraries behind it are bound as
// they are first made instead of all at once (a fifth of the time FFmpeg's libraries take to open).
class QOVModule {
public:
    static constexpr uint32_t kMagic = 0x514f564d;

    // How a module's file is opened: every symbol at once, or only what its table's addresses need.
    enum class Binding { Now, AddressesOnly };

    // The table of module `name` with that layout version, opened on first use. Null when the
    // file is missing, cannot be opened, is writable by other users, or exports no table of that
    // name and version: the reason is logged once at error level, and later calls give null
    // again without another attempt. The caller then fails the resource that needed it. The
    // binding counts only for the call that opens the file.
    static const void* table(const char* name, uint32_t version, Binding binding = Binding::Now);

    // The typed form: T declares `static constexpr uint32_t kVersion`, and kOnlyAddresses when its
    // table holds nothing but function addresses.
    template <class T> static const T* get(const char* name)
    {
        return static_cast<const T*>(table(name, T::kVersion, bindingOf<T>()));
    }

    // Whether module `name` of the current folder has been opened by this process.
    static bool isLoaded(const char* name);

    // The folder modules are read from, ending with "/".
    static std::string directory();

    // For programs that do not live in the installed layout (the tests and benchmarks of the build
    // tree): read modules from dir instead. Modules already opened stay open; a name asked for
    // again is looked up in the new folder.
    static void setDirectory(const std::string& dir);

    // "libqov-<name>.so".
    static std::string fileName(const char* name);

private:
    template <class T> static constexpr Binding bindingOf()
    {
        if constexpr (requires { T::kOnlyAddresses; })
            return T::kOnlyAddresses ? Binding::AddressesOnly : Binding::Now;
        else
            return Binding::Now;
    }
};

// The layout version of a table of functions named in order (FNV-1a over the names): a module
// built against another list of functions is refused instead of called through the wrong slots.
constexpr uint32_t qovModuleLayoutHash(const char* const* names, uint32_t count)
{
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < count; ++i) {
        for (const char* c = names[i]; *c; ++c)
            h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
        h = (h ^ ',') * 16777619u;
    }
    return h;
}

// The table of a module that only forwards a C library's calls, from an X-macro list of the
// functions (LIST(X) expands X(name) for each): members take the functions' own names and types,
// the layout version is the list's hash. QOV_MODULE_FORWARDING_TABLE(PulseModule, LIST) declares
// the type; QOV_MODULE_FORWARDING_VALUE(PulseModule, LIST) is the module's filled table.
#define QOV_MODULE_NAME_OF(name) #name,
#define QOV_MODULE_MEMBER_OF(name) decltype(&::name) name;
#define QOV_MODULE_ADDRESS_OF(name) &::name,
#define QOV_MODULE_FORWARDING_TABLE(TYPE, LIST)                                                                        \
    struct TYPE {                                                                                                      \
        static constexpr const char* kNames[] = {LIST(QOV_MODULE_NAME_OF)};                                            \
        static constexpr uint32_t kVersion = qovModuleLayoutHash(kNames, sizeof kNames / sizeof kNames[0]);            \
        LIST(QOV_MODULE_MEMBER_OF)                                                                                     \
    }
#define QOV_MODULE_FORWARDING_VALUE(TYPE, LIST)                                                                        \
    TYPE                                                                                                               \
    {                                                                                                                  \
        LIST(QOV_MODULE_ADDRESS_OF)                                                                                    \
    }

// The stand-in of a forwarding table whose module is missing, so that callers need no test of
// their own: each member fails as the C libraries do, with errno ENODEV, giving null, 0 for
// unsigned and union results (false, no handle), -ENODEV for signed ones, and nothing for void.
// QOV_MODULE_MISSING_VALUE(PulseModule, LIST) is that table. The type cannot tell a signed
// error code from a truth value (gboolean, cmsBool, giflib's GIF_OK/GIF_ERROR are all int, and
// -ENODEV reads as TRUE) nor from a positive errno: the owner of a table mends each such member
// whose result its callers test, with QOV_MODULE_MISSING_RESULT(name, failure).
template <class F> struct QOVModuleMissing;
template <class R, class... A> struct QOVModuleMissing<R (*)(A...)> {
    static R call(A...)
    {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            errno = ENODEV;
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else if constexpr (std::is_signed_v<R>)
                return R(-ENODEV);
            else
                return R{};
        }
    }
};
#define QOV_MODULE_MISSING_OF(name) &QOVModuleMissing<decltype(&::name)>::call,

// A stand-in member that fails with errno ENODEV giving `failure` (FALSE, GIF_ERROR, ENODEV, an
// error text): m.cmsWriteTag = QOV_MODULE_MISSING_RESULT(cmsWriteTag, FALSE).
template <class F, auto failure> struct QOVModuleFailing;
template <class R, class... A, auto failure> struct QOVModuleFailing<R (*)(A...), failure> {
    static R call(A...)
    {
        errno = ENODEV;
        return R(failure);
    }
};
#define QOV_MODULE_MISSING_RESULT(name, failure) (&QOVModuleFailing<decltype(&::name), (failure)>::call)
#define QOV_MODULE_MISSING_VALUE(TYPE, LIST)                                                                           \
    TYPE                                                                                                               \
    {                                                                                                                  \
        LIST(QOV_MODULE_MISSING_OF)                                                                                    \
    }

// The table of forwarding module `name`, opened by this call, or `missing` (its
// QOV_MODULE_MISSING_VALUE) when the module is missing or refused: callers keep it in a function's
// static, so that the module is looked up by the first call that needs it and never again.
template <class T> const T& qovForwardingModule(const char* name, const T& missing)
{
    const T* table = QOVModule::get<T>(name);
    return table ? *table : missing;
}

// setDirectory for the generated start-up code of build-tree programs (cmake/QOV.cmake).
extern "C" void qov_module_set_directory(const char* dir);

// Defines the entry of a module file: QOV_MODULE_DEFINE("image-webp", ImageCodecModule, s_table)
// where s_table is a `const ImageCodecModule` of the file and ImageCodecModule::kVersion its layout.
#define QOV_MODULE_DEFINE(NAME, TYPE, TABLE)                                                                           \
    extern "C" __attribute__((visibility("default"))) const QOVModuleInfo* qov_module_info()                           \
    {                                                                                                                  \
        static const QOVModuleInfo info{QOVModule::kMagic, TYPE::kVersion, NAME, &(TABLE)};                            \
        return &info;                                                                                                  \
    }
