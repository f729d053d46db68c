// A property set in a stream (".prop"): the described members, then one block with the parent
// handles and the keys grouped by value type.
#include <map>
#include <vector>

#include "core/ConsoleText.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/PropertySetImage.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/SerializedVersionInfo.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

constexpr int32_t kWrittenVersion = 2;
// Sets inside sets (values and trailing sets) nest by recursion; hostile data must not be able
// to exhaust the stack.
constexpr int32_t kMaxNesting = 64;
thread_local int32_t tNesting = 0;

struct NestingScope
{
    NestingScope() { ++tNesting; }
    ~NestingScope() { --tNesting; }
};
constexpr uint32_t kSymbolBytes = 8;

// What is left to read: bytes in the binary form; in the JSON form the values and objects left
// in the node being read (a JSON stream has no size, its position counts values).
uint64_t Remaining(MetaStream& stream)
{
    if (stream.GetStreamType() != 0)
    {
        const MetaStream_JSON* pJson = dynamic_cast<const MetaStream_JSON*>(&stream);
        return pJson ? uint64_t(pJson->GetEntriesLeft()) : 0;
    }
    uint64_t pos = stream.GetPos();
    uint64_t size = stream.GetSize();
    return size > pos ? size - pos : 0;
}

// A count read from the data must fit what remains: minBytes per element in the binary form, one
// value or object per element in the JSON form.
bool CountFits(MetaStream& stream, int32_t count, uint32_t minBytes)
{
    if (count < 0)
        return false;
    if (stream.GetStreamType() != 0)
        minBytes = 1;
    return uint64_t(count) * minBytes <= Remaining(stream);
}

// Names stored as text (the oldest form): a type name goes through the table of changed type
// names; a key is hashed as it was spelled.
void SerializeName(MetaStream& stream, Symbol& name, bool asText, bool isType)
{
    if (!asText)
    {
        stream.SerializeSymbol(&name);
        return;
    }
    String text;
    stream.SerializeString(&text);
    name = isType ? Symbol(SerializedVersionDatabase::ResolveTypeName(text)) : Symbol(text);
}

int32_t WriteSet(PropertySet* pSet, MetaClassDescription* pDesc, MetaMemberDescription* pMember, MetaStream& stream)
{
    pSet->mPropVersion = kWrittenVersion;
    if (pSet->HasFlag(PropertySet::ePropertyFlag_Modified))
    {
        if (HandleObjectInfo* pInfo = pSet->GetHandleObjectInfo())
        {
            ResourceLogf(2, nullptr, "Property set %s written\n", ConsoleSafeText(pInfo->GetNameText()).c_str());
            pInfo->SetNonPurgeable(false);
        }
        pSet->SetFlag(PropertySet::ePropertyFlag_Modified, false);
    }
    int32_t result = Meta::MetaOperation_Serialize(pSet, pDesc, pMember, &stream);
    if (result != eMetaOp_Succeed)
        return result;
    stream.BeginBlock();

    List<Handle<PropertySet>> parents;
    if (!pSet->HasFlag(PropertySet::ePropertyFlag_Runtime))
    {
        for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
        {
            PropertySet* pParent = GetPropertySetOf(parent.mhParent);
            if (pParent && (parent.mhParent.IsRuntime() || pParent->HasFlag(PropertySet::ePropertyFlag_Generated)))
                continue;
            parents.push_back(parent.mhParent);
        }
    }
    Meta::PerformSerialize(&parents, GetMetaClassDescription<List<Handle<PropertySet>>>(), nullptr, stream);

    // Groups in a stable order within the run; keys ascending within a group.
    std::map<MetaClassDescription*, std::vector<PropertySet::KeyInfo*>> groups;
    for (auto& entry : pSet->mKeyMap)
        if (!entry.second.mValue.IsEmpty())
            groups[entry.second.mValue.GetType()].push_back(&entry.second);
    int32_t groupCount = static_cast<int32_t>(groups.size());
    stream.SerializeInt(&groupCount);
    for (auto& group : groups)
    {
        Symbol typeName = group.first->GetSymbol();
        stream.SerializeSymbol(&typeName);
        int32_t keyCount = static_cast<int32_t>(group.second.size());
        stream.SerializeInt(&keyCount);
        for (PropertySet::KeyInfo* pKey : group.second)
        {
            Symbol key = pKey->mKeyName;
            stream.SerializeSymbol(&key);
            stream.BeginObject(key, 0);
            int32_t r = Meta::PerformSerialize(pKey->mValue.GetValue(), group.first, nullptr, stream);
            stream.EndObject(key);
            if (r != eMetaOp_Succeed && r != eMetaOp_Invalid)
                result = eMetaOp_Fail;
        }
    }
    stream.EndBlock();
    return result;
}

int32_t ReadSet(PropertySet* pSet, MetaClassDescription* pDesc, MetaMemberDescription* pMember, MetaStream& stream)
{
    pSet->mPropVersion = 0;
    uint32_t kept = pSet->mPropertyFlags.mFlags & PropertySet::ePropertyFlag_KeptOnRead;
    int32_t result = Meta::MetaOperation_Serialize(pSet, pDesc, pMember, &stream);
    pSet->mPropertyFlags.mFlags = (pSet->mPropertyFlags.mFlags & ~uint32_t(PropertySet::ePropertyFlag_KeptOnRead)) | kept;
    pSet->SetFlag(PropertySet::ePropertyFlag_OwnsRuntimeHandle, false);
    if (result != eMetaOp_Succeed)
        return result;
    if (pSet->mPropVersion < 0 || pSet->mPropVersion > kWrittenVersion)
        pSet->mPropVersion = 1;
    bool namesAsText = pSet->mPropVersion == 0;

    stream.BeginBlock();
    int32_t parentCount = 0;
    stream.SerializeInt(&parentCount);
    // The handles sit in the list's own object (the JSON form), so the count is checked there.
    stream.BeginObject("List", 0);
    stream.SetObjectAsArrayType();
    if (!CountFits(stream, parentCount, namesAsText ? 4 : kSymbolBytes))
    {
        // A count the block cannot hold: nothing of the parents or keys is trusted.
        stream.EndObject("List");
        stream.EndBlock();
        return eMetaOp_Succeed;
    }
    pSet->ClearParents(1);
    MetaClassDescription* pHandleDesc = GetMetaClassDescription<Handle<PropertySet>>();
    List<Handle<PropertySet>> readParents;
    for (int32_t i = 0; i < parentCount; ++i)
    {
        Handle<PropertySet> hParent;
        int32_t id = stream.BeginAnonObject(0);
        Meta::PerformSerialize(&hParent, pHandleDesc, nullptr, stream);
        stream.EndAnonObject(id);
        readParents.push_back(hParent);
    }
    stream.EndObject("List");
    for (const Handle<PropertySet>& hParent : readParents)
    {
        PropertySet::ParentInfo info;
        info.mhParent = hParent;
        pSet->mParentList.push_back(info);
    }

    int32_t groupCount = 0;
    stream.SerializeInt(&groupCount);
    bool keysOk = CountFits(stream, groupCount, (namesAsText ? 4 : kSymbolBytes) + 4);
    for (int32_t g = 0; keysOk && g < groupCount; ++g)
    {
        Symbol typeName;
        SerializeName(stream, typeName, namesAsText, true);
        int32_t keyCount = 0;
        stream.SerializeInt(&keyCount);
        MetaClassDescription* pType = MetaClassDescription::FindBySymbol(typeName);
        if (!pType)
        {
            // Keep the stream aligned for whoever reads on, then fail the whole read.
            stream.EndBlock();
            return eMetaOp_Fail;
        }
        if (!CountFits(stream, keyCount, namesAsText ? 4 : kSymbolBytes))
        {
            keysOk = false;
            break;
        }
        for (int32_t k = 0; k < keyCount; ++k)
        {
            if (Remaining(stream) == 0)
            {
                keysOk = false;
                break;
            }
            Symbol key;
            SerializeName(stream, key, namesAsText, false);
            PropertySet::KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            pSet->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_Create);
            if (!pKey)
            {
                keysOk = false;
                break;
            }
            stream.BeginObject(key, 0);
            pKey->SetValue(pOwner, nullptr, pType);
            int32_t r = Meta::PerformSerialize(pKey->mValue.GetValue(), pType, nullptr, stream);
            stream.EndObject(key);
            if (r != eMetaOp_Succeed)
            {
                keysOk = false;
                break;
            }
        }
    }

    if (pSet->HasFlag(PropertySet::ePropertyFlag_TrailingSet))
    {
        PropertySet trailing;
        if (Remaining(stream) == 0 || Meta::PerformSerialize(&trailing, pDesc, nullptr, stream) != eMetaOp_Succeed)
            result = eMetaOp_Fail;
    }
    stream.EndBlock();

    for (const Handle<PropertySet>& hParent : readParents)
    {
        HandleObjectInfo* pInfo = hParent.GetHandleObjectInfo();
        if (pInfo && !pInfo->GetObjectName().IsEmpty())
            pInfo->LoadDependency(&stream);
    }
    return result;
}

} // namespace

int32_t PropertySet::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    NestingScope scope;
    if (tNesting > kMaxNesting)
        return eMetaOp_Fail;
    if (stream.IsRead())
        return ReadSet(pSet, pDesc, pMember, stream);
    return WriteSet(pSet, pDesc, pMember, stream);
}

int32_t PropertySet::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                   void* pUserData)
{
    int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    if (result == eMetaOp_Succeed && pStream && pStream->IsRead())
        static_cast<PropertySet*>(pObj)->RegisterWithParents();
    return result;
}

Ptr<DataStream> SerializePropertySetImage(PropertySet& set)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return nullptr;
    const int32_t result = MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    return result == eMetaOp_Succeed ? image : nullptr;
}

bool PropertySet::WriteToLocation(ResourceConcreteLocation* pLocation, const String& name, PropertySet& set, int32_t)
{
    if (!pLocation || name.empty())
        return false;
    // The name's text is registered with its symbol so the location can make the file name.
    const Symbol symbol = ResourceAddressRegistry::NameSymbol(std::string_view(name.c_str(), name.size()));
    if (pLocation->HasResource(symbol))
    {
        Handle<PropertySet> handle;
        handle.SetObject(ResourceAddressMakeChild(pLocation->GetAddress(), symbol), GetMetaClassDescription<PropertySet>());
        PropertySet* pLoaded = GetPropertySetOf(handle);
        if (!pLoaded)
            return false;
        if (!pLoaded->MergeKeysFrom(set))
            return true;
        return handle.Save();
    }
    // Written in memory first: a set that cannot be written creates no file.
    Ptr<DataStream> image = SerializePropertySetImage(set);
    if (!image)
        return false;
    Ptr<DataStream> file = pLocation->CreateStream(name, eResourceStream_Write);
    if (!file)
        return false;
    const uint64_t size = image->GetSize();
    const bool complete = image->Copy(file, 0, 0, size) == size;
    file = nullptr;
    if (!complete)
        pLocation->DeleteResource(symbol);
    return complete;
}
