#pragma once
#include <cstdint>

// Small integer ids, unique within one generator. A generator is not locked: it is used by
// the thread that owns its objects.
namespace UID
{

class Generator
{
public:
    Generator() = default;
    virtual ~Generator() = default;

    // Restarts at 1 when the next id would be 2147483647, which is never issued.
    int32_t GetNextID(bool advance);
    bool IsValidID(int32_t id) const { return id > 0 && id < miNextUniqueID; }
    void Reset() { miNextUniqueID = 1; }

    int32_t miNextUniqueID = 1;
};

class Owner
{
public:
    Owner() = default;
    explicit Owner(Generator& generator) : miUniqueID(generator.GetNextID(true)) {}
    virtual ~Owner() = default;

    int32_t miUniqueID = -1;
};

} // namespace UID

// The shared body of getters and callbacks that answer -1.
int32_t ReturnMinusOne();
