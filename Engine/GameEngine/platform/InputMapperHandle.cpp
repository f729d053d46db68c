/*
 * Turns the text a script uses for a mapper into a resource name, then sets a handle from the
 * parsed address of that name.
 */
#include "platform/InputMapperHandle.h"

#include "platform/InputMapper.h"
#include "resources/ParsedResourceAddress.h"

String InputMapperResourceName(const String& name)
{
    String resource(name);
    // An empty name stays empty, which lets GetInputMapperHandle return an empty handle early.
    if (!resource.empty() && resource.Extension().empty())
        resource.SetExtension(GetMetaClassDescription<InputMapper>()->mpExt);
    return resource;
}

Handle<InputMapper> GetInputMapperHandle(const String& name)
{
    Handle<InputMapper> handle;
    const String resource = InputMapperResourceName(name);
    if (resource.empty())
        return handle;
    handle.SetObject(ParseResourceAddress(resource.c_str()), GetMetaClassDescription<InputMapper>());
    return handle;
}
