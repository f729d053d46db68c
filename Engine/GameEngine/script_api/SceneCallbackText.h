#pragma once
// The script text a scene open or add runs once the scene is open: a function called with one
// text argument, which travels as an escaped string literal so that no byte of it can end the
// literal early or run anything of its own.
#include <cstddef>

#include "core/String.h"

namespace SceneCallbackText
{
// function("argument"), every byte of the argument given back unchanged by the literal.
String CallWithText(const String& function, const char* argument, size_t length);
} // namespace SceneCallbackText
