#pragma once
// Engine objects behind script arguments: script objects, handles reached through them, and
// the containers, resources and values the core script functions work on.
#include "core/Ptr.h"
#include "meta/MetaFwd.h"

class ContainerInterface;
class HandleObjectInfo;
class MetaClassDescription;
class PlaybackController;
class ScriptObject;
struct lua_State;

namespace ScriptObjectArgs
{
// The handle's object: its last-used frame stamped, loaded now when a load is pending.
void* UseHandleObject(HandleObjectInfo* pInfo);
// The object of the resource of that type that argument `index` names or holds, as
// UseHandleObject gives it; null when missing.
void* UseResourceArg(lua_State* L, int index, MetaClassDescription* type);
template <class T>
T* UseResourceArg(lua_State* L, int index)
{
    return static_cast<T*>(UseResourceArg(L, index, GetMetaClassDescription<T>()));
}
// The container behind argument `index` (a container script object, or a handle to a
// container resource); null when none. Reports as the conversion does.
ContainerInterface* ToContainer(lua_State* L, int index);
// The object and type behind argument `index`, following a handle to its resource.
void* ToObject(lua_State* L, int index, MetaClassDescription*& type);
// The controller behind argument `index`: a controller's script table, or a handle's table
// whose resource is a controller. A handle of any other type is reported and gives none.
Ptr<PlaybackController> ToController(lua_State* L, int index);
} // namespace ScriptObjectArgs
