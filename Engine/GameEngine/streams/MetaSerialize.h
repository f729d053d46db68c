#pragma once
// The serialisation defaults of the reflection system: the member-wise Serialize (74) and
// SerializeFinish (75), the per-type member table they walk, and the Serialize routines of the
// intrinsic types. They live above the streams because they drive a MetaStream; the reflection
// layer reaches them only through its default-operation table.
#include <cstdint>

#include "meta/MetaFwd.h"

class MetaStream;
class String;
struct SerializedVersionMemberInfo;
using MetaOperation = int32_t (*)(void* pObj, MetaClassDescription* pObjDescription,
                                  MetaMemberDescription* pContextDescription, void* pUserData);

// One member of a type's serialisation table: the routines to run on it.
struct MetaMemberSerializeEntry
{
    MetaOperation mpSerialize;
    MetaOperation mpSerializeFinish;
    MetaMemberDescription* mpMember;
};

namespace Meta
{
int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                      void* pUserData);

// The table (built and published once, lock-free), ended by an all-null entry; null for a type
// without serialised members.
const MetaMemberSerializeEntry* BuildMemberSerializerTable(MetaClassDescription* pDesc);

// Runs the type's Serialize (74), or the default, on an object with the stream.
int32_t PerformSerialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, MetaStream& stream);
int32_t PerformSerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
} // namespace Meta

inline const MetaMemberSerializeEntry* GetMemberSerialisationTable(MetaClassDescription* pDesc)
{
    return Meta::BuildMemberSerializerTable(pDesc);
}

// Adds Serialize (74) to the intrinsic types and to Symbol.
void RegisterIntrinsicSerialize();

namespace MetaSerialize
{
// Installs the defaults of operations 21, 74 and 75 and the intrinsic routines; once per
// process (every MetaStream calls it).
void Install();

// Serialises count elements of one type laid out stride bytes apart in one go when the binary
// form of the type is plain numbers and bools (read or written in a few large transfers; a
// single copy when the memory image is the stored image). eMetaOp_Invalid when the elements
// must go one by one (JSON, own Serialize routines, strings, blocks, another stored layout, or
// fewer bytes left than the elements need); nothing is consumed then. Only for trivially
// copyable element types: the bytes are written straight into the elements. On a read the
// first element holds a default value and the others are raw storage: unless the answer is
// eMetaOp_Invalid every element is a value on return, its bytes that the stream does not hold
// (and whole elements the data did not reach) taken from that first default.
int32_t SerializeElements(MetaStream& stream, void* pFirst, int32_t count, uint32_t stride, MetaClassDescription* pDesc);

// Test interface of the bulk read: false keeps it off the wide path (a few elements per
// 64-byte permute, where the processor has one) so the word-wise spread runs on any machine;
// WideSpreadInUse answers whether reads take the wide path now.
void SetWideSpreadAllowed(bool allowed);
bool WideSpreadInUse();

// Serialises one top-level object: its Serialize then, on success, its SerializeFinish.
int32_t SerializeObject(MetaStream& stream, void* pObj, MetaClassDescription* pDesc);
} // namespace MetaSerialize

// Opens a named object (a version record's member) or an anonymous one on a stream for the
// life of the scope.
class MetaStreamObjectScope
{
public:
    MetaStreamObjectScope(const SerializedVersionMemberInfo* pRecord, MetaStream& stream);
    ~MetaStreamObjectScope();
    MetaStreamObjectScope(const MetaStreamObjectScope&) = delete;
    MetaStreamObjectScope& operator=(const MetaStreamObjectScope&) = delete;

private:
    MetaStream& mStream;
    const SerializedVersionMemberInfo* mpRecord;
    int32_t mId = 0;
};
