// A module for the loader's tests: its table answers with its own name and a number.
#include "utils/QOVModule.h"

#ifndef QOV_ECHO_NAME
#define QOV_ECHO_NAME "test-echo"
#endif

struct EchoModule {
    static constexpr uint32_t kVersion = 3;
    const char* (*name)();
    int (*twice)(int);
};

#if defined(QOV_ECHO_UNRESOLVED) || defined(QOV_ECHO_UNRESOLVED_ADDRESS)
// Defined nowhere: opening the module must fail, not the first call.
extern "C" int qov_test_symbol_nobody_defines(int);
#endif

namespace {

const char* name()
{
    return QOV_ECHO_NAME;
}

int twice(int n)
{
#ifdef QOV_ECHO_UNRESOLVED
    return qov_test_symbol_nobody_defines(n);
#else
    return 2 * n;
#endif
}

#ifdef QOV_ECHO_UNRESOLVED_ADDRESS
// A table of addresses, one of them of a function nobody defines.
const EchoModule s_table{name, qov_test_symbol_nobody_defines};
#else
const EchoModule s_table{name, twice};
#endif

} // namespace

QOV_MODULE_DEFINE(QOV_ECHO_NAME, EchoModule, s_table)
