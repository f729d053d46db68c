#pragma once
#include "core/String.h"
#include "resources/Handle.h"

class InputMapper;

// How a script's text names a mapper: a name without an extension is the "imap" resource of
// that name; a name with another extension keeps it.
String InputMapperResourceName(const String& name);
// The handle of the mapper the text names (found or created in the handle table); empty for
// an empty name or without a table.
Handle<InputMapper> GetInputMapperHandle(const String& name);
