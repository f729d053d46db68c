// Linked into every test program. The tests name the folders and settings they run with; what
// the caller's environment holds for the engine's own variables (a game maker's shell with the
// user folder moved, a frame limit, an event-log file) is taken out before any test runs, for
// the tests and for every program they start. A program started by a test program (the same
// program run again under an X server) keeps what its parent gave it.
#include "support/CallerEnvironment.h"

#include <cstdlib>

namespace
{
bool TakeOutCallerValues()
{
    if (std::getenv(CallerEnvironment::kTakenOutMarker))
        return false;
    for (const char* name : CallerEnvironment::kTakenOut)
        unsetenv(name);
    setenv(CallerEnvironment::kTakenOutMarker, "1", 1);
    return true;
}

[[maybe_unused]] const bool sCallerValuesTakenOut = TakeOutCallerValues();
} // namespace
