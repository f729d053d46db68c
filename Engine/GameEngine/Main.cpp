#include <cstdio>

#include "core/String.h"

// Process entry. The engine life (initialise, run, shut down, restart) grows here.
int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    String name("GameEngine");
    std::fprintf(stderr, "%s: started; nothing to run yet\n", name.c_str());
    return 0;
}
