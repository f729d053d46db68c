#pragma once
// The JSON document every reader of the engine parses with: the library's document over the C
// heap, with the engine's work stack (Host::JsonStack) in place of the library's own.
#include <rapidjson/document.h>

#include "Host/os/HostJsonStack.h"

namespace Host
{
// The documents' allocator: the C heap, as the library's default; a type of its own so that
// its stack is the engine's.
struct JsonHeapAllocator : rapidjson::CrtAllocator
{
};
} // namespace Host

RAPIDJSON_NAMESPACE_BEGIN
namespace internal
{
template <>
class Stack<Host::JsonHeapAllocator> : public Host::JsonStack<Host::JsonHeapAllocator>
{
public:
    using Host::JsonStack<Host::JsonHeapAllocator>::JsonStack;
};
} // namespace internal
RAPIDJSON_NAMESPACE_END

namespace Host
{
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<JsonHeapAllocator>,
                                                JsonHeapAllocator>;
using JsonValue = JsonDocument::ValueType;
} // namespace Host
