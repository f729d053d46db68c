#pragma once
// The JSON document every reader of the engine parses with, and the text buffer and writer
// every writer writes with: the library's own over the C heap, with the engine's work stack
// (Host::JsonStack) in place of the library's.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
using JsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonHeapAllocator>;
using JsonStringWriter = rapidjson::Writer<JsonStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonHeapAllocator>;
} // namespace Host
