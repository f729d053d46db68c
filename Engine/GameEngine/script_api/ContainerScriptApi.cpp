// Script functions over engine containers (arrays, maps, sets, lists, deques) through their
// common interface: every value crosses through the element's and key's type descriptions.
#include "core/String.h"
#include "lua.hpp"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptObjectArgs.h"

using namespace ScriptArgs;

namespace ScriptObjectArgs
{
// Turns script arguments into engine object pointers and moves values between Lua and containers.
// The ToObject and ToContainer helpers unwrap a script object, and when it stands for a handle
// they go through UseHandleObject, which stamps the resource as used and finishes a pending load
// before giving the pointer. Reads resolve a position with FindPosition and push the element,
// while writes end in PutFromScript, which builds temporary key and value objects and hands them
// to the container. Arguments have to be read before lua_settop clears the stack.
// InstallContainerScriptHook lets container tables in scripts reach the same write path.
void* UseHandleObject(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return nullptr;
    // The frame stamp and the load come before the pointer is read, since a resource still pending
    // may have no object until EnsureIsLoadedIfPending has run.
    pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
    pInfo->EnsureIsLoadedIfPending();
    return pInfo->GetObjectPointer();
}

// The result is a bare pointer that holds no reference, and the local handle ends with this call,
// so use it at once rather than storing it.
void* UseResourceArg(lua_State* L, int index, MetaClassDescription* type)
{
    const HandleBase handle = ScriptManager::ToHandleOfType(L, index, type);
    return UseHandleObject(handle.GetHandleObjectInfo());
}

// Sets type together with the result. For a handle object, type stays null when no object could be
// had; for a direct object, type is filled in even if the pointer is null, so callers must test
// the pointer and not the type.
void* ToObject(lua_State* L, int index, MetaClassDescription*& type)
{
    type = nullptr;
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, false);
    if (!object)
        return nullptr;
    if (object->IsHandleObject())
    {
        HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
        void* pObject = UseHandleObject(pInfo);
        type = pObject ? pInfo->GetType() : nullptr;
        return pObject;
    }
    type = object->GetType();
    return object->GetObject();
}

// Accepts two kinds of object: one described as ContainerInterface itself, and one described by
// its concrete container type. Null means there is no usable container, and callers treat that as
// nothing to do.
ContainerInterface* ToContainer(lua_State* L, int index)
{
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, false, "container");
    if (!object)
        return nullptr;
    MetaClassDescription* pInterface = GetMetaClassDescription<ContainerInterface>();
    if (object->IsHandleObject())
    {
        HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
        MetaClassDescription* pType = pInfo ? pInfo->GetType() : nullptr;
        // The type is checked before UseHandleObject, so a handle of the wrong kind is reported
        // without being loaded or stamped as used.
        if (!pType || !(pType == pInterface || pType->HasFlag(TypeFlag_Container)))
        {
            ScriptManager::WrongArgument(L, index, "container");
            return nullptr;
        }
        void* pObject = UseHandleObject(pInfo);
        if (!pObject)
            return nullptr;
        // A concrete container's address need not equal that of its ContainerInterface base, so
        // CastToBase has to do the conversion; a plain static_cast from void* is right only when
        // the stored type is already the interface.
        return pType == pInterface ? static_cast<ContainerInterface*>(pObject)
                                   : static_cast<ContainerInterface*>(pType->CastToBase(pObject, pInterface));
    }
    MetaClassDescription* pType = object->GetType();
    if (pType == pInterface)
        return static_cast<ContainerInterface*>(object->GetObject());
    // An object made with the container's own description (it carries the container flag).
    if (pType && pType->HasFlag(TypeFlag_Container) && object->GetObject())
        return static_cast<ContainerInterface*>(pType->CastToBase(object->GetObject(), pInterface));
    // Only a wrong type is reported. A container type whose object pointer is null falls through
    // to the quiet null below.
    if (!pType || !pType->HasFlag(TypeFlag_Container))
        ScriptManager::WrongArgument(L, index, "container");
    return nullptr;
}
} // namespace ScriptObjectArgs

namespace {

using ScriptObjectArgs::ToContainer;

// A value of a described type for the length of one call.
class Temporary
{
public:
    // A null type or a failed allocation leaves the holder empty, so Get must be tested before
    // use. Otherwise the value is fully constructed, which lets ToValue assign into it.
    explicit Temporary(MetaClassDescription* pType) : mpType(pType)
    {
        if (!pType)
            return;
        // A described size of 0 still asks for one byte, so that a null result can only mean
        // failure.
        mpValue = Meta::Allocate(pType->mClassSize ? pType->mClassSize : 1);
        if (mpValue)
            pType->Construct(mpValue);
    }
    ~Temporary()
    {
        if (mpValue)
        {
            // Destroy must run before Free, as it works on the memory being given back. Both are
            // skipped for an empty holder, whose type may be null.
            mpType->Destroy(mpValue);
            Meta::Free(mpValue);
        }
    }
    // A copy would destroy and free the same value twice.
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    void* Get() const { return mpValue; }

private:
    MetaClassDescription* mpType;
    void* mpValue = nullptr;
};

// The position of the key text (a script string on a keyed container), else argument as an
// integer. False when a key text matches nothing.
bool FindPosition(lua_State* L, ContainerInterface* pContainer, int index, int32_t& position)
{
    // An integer is handed back unchecked and counts as found, so callers do their own range test.
    // With three elements, 7 gives true and position 7.
    if (!(IsScriptString(L, index) && pContainer && pContainer->IsKeyed()))
    {
        position = Int(L, index);
        return true;
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    String wanted(text); // ends at its first zero byte
    MetaClassDescription* pKeyType = pContainer->GetKeyMetaClassDescription();
    MetaClassDescription* pString = GetMetaClassDescription<String>();
    for (int32_t i = 0; i < pContainer->GetSize(); ++i)
    {
        const void* pKey = pContainer->GetKey(i);
        // Keys that are null or have no text form are skipped, not treated as a failure of the
        // search.
        if (!pKey)
            continue;
        String keyText;
        if (pKeyType == pString)
            keyText = *static_cast<const String*>(pKey);
        else if (!pKeyType || Meta::ToString(pKey, pKeyType, keyText) != eMetaOp_Succeed)
            continue;
        // The first match wins, and its position holds only until the container next changes.
        if (keyText.size() == wanted.size() && keyText == wanted)
        {
            position = i;
            return true;
        }
    }
    return false;
}

// Flags the property set as belonging in save games, unless it carries the flag that keeps it out.
// An empty handle or a set that is not available is ignored.
void MarkPropertySetChanged(lua_State* L, int index)
{
    Handle<PropertySet> handle = ScriptManager::ToPropertySetHandle(L, index);
    if (handle.IsEmpty())
        return;
    PropertySet* pSet = static_cast<PropertySet*>(ScriptObjectArgs::UseHandleObject(handle.GetHandleObjectInfo()));
    if (pSet && !pSet->HasFlag(PropertySet::ePropertyFlag_NotInSaveGames))
        pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, true);
}

// Puts a value (and key) into the container. positionIndex/keyIndex 0: not given.
void PutFromScript(lua_State* L, ContainerInterface* pContainer, int positionIndex, int valueIndex, int keyIndex)
{
    if (!pContainer)
        return;
    MetaClassDescription* pKeyType = nullptr;
    bool useKey = false;
    if (keyIndex)
    {
        pKeyType = pContainer->GetKeyMetaClassDescription();
        if (!pKeyType || !pContainer->IsKeyed())
        {
            // On a container without keys, a number given as the key serves as the position if
            // none was given. Inserting with a third argument of 1 into three elements therefore
            // replaces element 1 instead of appending.
            if (!positionIndex && lua_isnumber(L, keyIndex))
                positionIndex = keyIndex;
            else
                ScriptManager::ReportError("ScriptError");
            pKeyType = nullptr;
        }
    }
    Temporary key(pKeyType);
    if (pKeyType)
    {
        if (key.Get() && ScriptManager::ToValue(L, keyIndex, key.Get(), pKeyType))
            useKey = true;
        else if (key.Get())
            ScriptManager::WrongArgument(L, keyIndex, pKeyType->GetName());
        else
            ScriptManager::ReportError("ScriptError");
    }
    MetaClassDescription* pElementType = pContainer->GetElementMetaClassDescription();
    // A nil or absent value is allowed and reaches the container as a null value with a null type,
    // with no conversion tried.
    bool hasValue = valueIndex && !lua_isnoneornil(L, valueIndex);
    Temporary value(hasValue ? pElementType : nullptr);
    if (hasValue)
    {
        if (!value.Get())
        {
            ScriptManager::ReportError("ScriptError");
            return;
        }
        // A value that fails to convert ends the call here, before the container has been touched.
        if (!ScriptManager::ToValue(L, valueIndex, value.Get(), pElementType))
        {
            ScriptManager::WrongArgument(L, valueIndex, pElementType->GetName());
            return;
        }
    }
    const void* pValue = hasValue ? value.Get() : nullptr;
    MetaClassDescription* pValueType = hasValue ? pElementType : nullptr;
    // A keyed container takes nothing without a converted key. A failed conversion has already
    // been reported above; a key that was never given is dropped silently.
    if (pContainer->IsKeyed() && !useKey)
        return;
    const void* pKey = useKey ? key.Get() : nullptr;
    int32_t size = pContainer->GetSize();
    if (!positionIndex)
    {
        pContainer->AddElement(size, pKey, pValue, pValueType);
        return;
    }
    int32_t p = Int(L, positionIndex);
    // With size 3, positions 0 to 2 replace an element, 3 appends when there is no key, and -1 or
    // 4 is reported.
    if (p >= 0 && p < size)
        pContainer->SetElement(p, pKey, pValue, pValueType);
    else if (p == size && !useKey)
        pContainer->AddElement(p, nullptr, pValue, pValueType);
    else
        ScriptManager::ReportError("ScriptError");
}

int ContainerGetNumElements(lua_State* L)
{
    ContainerInterface* pContainer = ToContainer(L, 1);
    lua_settop(L, 0);
    PushInt(L, pContainer ? pContainer->GetSize() : 0);
    return 1;
}

int ContainerGetElement(lua_State* L)
{
    ContainerInterface* pContainer = ToContainer(L, 1);
    int32_t position = -1;
    bool found = pContainer && FindPosition(L, pContainer, 2, position);
    // FindPosition does not check integers, so the range is tested here: with three elements, both
    // -1 and 3 answer nil.
    void* pElement = found && position >= 0 && position < pContainer->GetSize() ? pContainer->GetElement(position) : nullptr;
    MetaClassDescription* pType = pElement ? pContainer->GetElementMetaClassDescription() : nullptr;
    lua_settop(L, 0);
    if (pElement && pType)
        ScriptManager::PushValue(L, pElement, pType);
    else
        lua_pushnil(L);
    return 1;
}

int ContainerGetElementName(lua_State* L)
{
    ContainerInterface* pContainer = ToContainer(L, 1);
    int32_t position = Int(L, 2);
    lua_settop(L, 0);
    PushString(L, pContainer ? pContainer->GetElementName(position) : String());
    return 1;
}

int ContainerClear(lua_State* L)
{
    ContainerInterface* pContainer = ToContainer(L, 1);
    lua_settop(L, 0);
    // One element at a time from the front, bounded by the starting size.
    for (int32_t guard = pContainer ? pContainer->GetSize() : 0; pContainer && pContainer->GetSize() > 0 && guard >= 0; --guard)
        pContainer->RemoveElement(0);
    return 0;
}

int ContainerInsertElement(lua_State* L)
{
    ContainerInterface* pContainer = ToContainer(L, 1);
    // The third argument counts as a key only when exactly three were passed.
    PutFromScript(L, pContainer, 0, 2, lua_gettop(L) == 3 ? 3 : 0);
    lua_settop(L, 0);
    return 0;
}

int ContainerRemoveElement(lua_State* L)
{
    // The optional third argument is the property set that owns the container. It is marked before
    // the lookup, so the mark stays even if no element matches.
    if (lua_gettop(L) == 3)
        MarkPropertySetChanged(L, 3);
    ContainerInterface* pContainer = ToContainer(L, 1);
    int32_t position = -1;
    if (pContainer && FindPosition(L, pContainer, 2, position) && position >= 0)
        pContainer->RemoveElement(position);
    lua_settop(L, 0);
    return 0;
}

int ContainerSetElement(lua_State* L)
{
    if (lua_gettop(L) == 4)
        MarkPropertySetChanged(L, 4);
    ContainerInterface* pContainer = ToContainer(L, 1);
    // A text key on a keyed container goes in as a key with no position, which leads to AddElement
    // at the end position with that key; otherwise argument 2 is the position.
    if (pContainer && IsScriptString(L, 2) && pContainer->IsKeyed())
        PutFromScript(L, pContainer, 0, 3, 2);
    else
        PutFromScript(L, pContainer, 2, 3, 0);
    lua_settop(L, 0);
    return 0;
}

// The container tables' insert: position -1 appends.
bool ContainerPutHook(lua_State* L, void* pContainer, int keyIndex, int valueIndex, int position)
{
    ContainerInterface* p = static_cast<ContainerInterface*>(pContainer);
    if (!p)
        return false;
    if (position >= 0)
    {
        // PutFromScript reads its position from the stack, so the number is pushed for the call
        // and popped after it. The push shifts relative indices, so keyIndex and valueIndex must
        // be absolute.
        lua_pushnumber(L, static_cast<lua_Number>(position));
        int positionIndex = lua_gettop(L);
        PutFromScript(L, p, positionIndex, valueIndex, keyIndex);
        lua_pop(L, 1);
    }
    else
    {
        PutFromScript(L, p, 0, valueIndex, keyIndex);
    }
    // True says that the container was there, not that the value was stored: PutFromScript reports
    // its own failures.
    return true;
}

// Scripts find these functions by the quoted names, so changing a string breaks the scripts that
// call it, while the C++ names are free to change.
const ScriptFunctionRegistration kContainerFunctions[] = {
    {"ContainerGetNumElements", ContainerGetNumElements},
    {"ContainerGetElement", ContainerGetElement},
    {"ContainerGetElementName", ContainerGetElementName},
    {"ContainerClear", ContainerClear},
    {"ContainerInsertElement", ContainerInsertElement},
    {"ContainerRemoveElement", ContainerRemoveElement},
    {"ContainerSetElement", ContainerSetElement},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiContainerList, nullptr, kContainerFunctions);

void InstallContainerScriptHook()
{
    // The current hooks are read, one field is changed and the whole set is written back, so hooks
    // installed by others survive.
    ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
    hooks.ContainerPut = &ContainerPutHook;
    ScriptManager::SetEngineHooks(hooks);
}
