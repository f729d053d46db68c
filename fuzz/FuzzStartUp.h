#pragma once
// A target's one-time start-up, run with the leak checker held back. What it builds (the script
// state, the caches, the registered types) lives until the process ends on purpose and is never
// torn down; the checker is not to weigh it. Inputs are checked as usual.
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_WITH_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_WITH_LEAK_CHECKER 1
#endif
#endif
#ifdef FUZZ_WITH_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

template <class Start>
bool FuzzStartOnce(Start&& start)
{
#ifdef FUZZ_WITH_LEAK_CHECKER
    __lsan_disable();
#endif
    std::forward<Start>(start)();
#ifdef FUZZ_WITH_LEAK_CHECKER
    __lsan_enable();
#endif
    return true;
}
