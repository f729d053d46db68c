#pragma once
// The work behind the script-execution functions, callable from engine code and tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/String.h"

class MetaClassDescription;
struct lua_State;

namespace ScriptExec
{
// The type "ScriptEnum:<name>" with the allowed texts in order; an existing type stays as it is.
MetaClassDescription* DefineScriptEnum(const String& name, const std::vector<String>& values);
// The shared generator: x = n, y = n*n, z = n*y, w = n*z; the C library's generator too.
void SeedRandom(uint32_t seed);
// a..b inclusive (swapped when a > b).
int32_t RandomInt(int32_t a, int32_t b);
// From a towards b.
float RandomFloat(float a, float b);
} // namespace ScriptExec
