#include "language/LanguageHooks.h"

namespace
{
LanguageHooks sHooks;
}

void SetLanguageHooks(const LanguageHooks& hooks)
{
    sHooks = hooks;
}

const LanguageHooks& GetLanguageHooks()
{
    return sHooks;
}
