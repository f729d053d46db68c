/*
 * Supplies a task owner's default answers and a few small memory helpers.
 */
#include "core/TaskOwner.h"

#include <cstring>

TaskOwner::~TaskOwner() = default;

bool TaskOwner::IsTaskActive() const
{
    return false;
}

void EmptyFunction() {}

void* ConstructNullPointer(void* object)
{
    if (object)
        *static_cast<void**>(object) = nullptr;
    return object;
}

void CopyBytes(void* destination, const void* source, size_t count)
{
    // memmove requires valid pointers even for zero bytes, hence the test.
    if (count)
        std::memmove(destination, source, count);
}
