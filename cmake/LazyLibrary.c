// The lookup behind the trampolines that cmake/LazyLibrary.cmake generates: the first call of a
// function opens its library, finds the function and stores it in the function's slot, so that
// the next calls jump there at once. Any thread; a library is opened once. A library or function
// that cannot be had ends the program with the loader's message, as a missing library at start
// would have.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

// Laid out by the generated assembly (one per library).
struct QovLazyLibrary {
    const char* soname;
    const char* strings;
    const int* offsets; // of each function's name in strings
    void** slots;       // what each trampoline jumps through
    void* handle;       // null until opened
};

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER; // guards the opening of every library

__attribute__((visibility("hidden"))) void* qov_lazy_resolve(struct QovLazyLibrary* lib, long index)
{
    void* handle = __atomic_load_n(&lib->handle, __ATOMIC_ACQUIRE);
    if (!handle) {
        pthread_mutex_lock(&s_lock);
        handle = lib->handle;
        if (!handle) {
            handle = dlopen(lib->soname, RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                fprintf(stderr, "error while loading shared libraries: %s\n", dlerror());
                abort();
            }
            __atomic_store_n(&lib->handle, handle, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(&s_lock);
    }
    const char* name = lib->strings + lib->offsets[index];
    void* function = dlsym(handle, name);
    if (!function) {
        fprintf(stderr, "symbol lookup error: %s: undefined symbol: %s\n", lib->soname, name);
        abort();
    }
    __atomic_store_n(&lib->slots[index], function, __ATOMIC_RELEASE);
    return function;
}
