#pragma once
#include <cstddef>
#include <cstdint>

// An object with a task id; a base of the dialog model's classes. Its type description is
// registered by the reflection layer.
class TaskOwner
{
public:
    TaskOwner() = default;
    TaskOwner(const TaskOwner& other) = default;
    TaskOwner& operator=(const TaskOwner& other) = default;
    virtual ~TaskOwner();
    // Answers false for a plain task owner.
    virtual bool IsTaskActive() const;

    uint32_t mTaskID = 0;
};

// Does nothing; called where an intrusively counted block reaches zero before it is freed.
void EmptyFunction();
// Sets a one-pointer object to null and returns it.
void* ConstructNullPointer(void* object);
// Copies count bytes; the ranges may overlap.
void CopyBytes(void* destination, const void* source, size_t count);
