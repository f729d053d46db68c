/*
 * Describes the save record and its per-agent entry to the meta system, so the generic serializer
 * can stream them member by member and the record can live in a bundle as a resource with the
 * extension "save". RegisterSaveGameTypes requests the descriptions up front, along with those of
 * the containers the record is built from.
 */
#include "save/SaveGame.h"

#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"

namespace {

int32_t Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// Hands the call on unchanged to the default member-wise serializer, so the record needs no work
// of its own before or after its members are streamed.
int32_t SerializeMembers(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
}


} // namespace

META_DESCRIBE(SaveGame::AgentInfo)
{
    b.Name("SaveGame::AgentInfo");
    b.Member("mAgentName", &SaveGame::AgentInfo::mAgentName);
    b.Member("mPosition", &SaveGame::AgentInfo::mPosition);
    b.Member("mQuaternion", &SaveGame::AgentInfo::mQuaternion);
    b.Member("mbAttached", &SaveGame::AgentInfo::mbAttached);
    b.Member("mAttachedToAgent", &SaveGame::AgentInfo::mAttachedToAgent);
    b.Member("mAttachedToNode", &SaveGame::AgentInfo::mAttachedToNode);
}

META_DESCRIBE(SaveGame)
{
    b.Name("SaveGame");
    b.Extension("save");
    b.Member("mLuaDoFile", &SaveGame::mLuaDoFile);
    b.Member("mAgentInfo", &SaveGame::mAgentInfo);
    b.Member("mRuntimePropNames", &SaveGame::mRuntimePropNames);
    b.Member("mEnabledDynamicSets", &SaveGame::mEnabledDynamicSets);
    b.Operation(eMetaOpSerialize, &SerializeMembers);
    // A save game does not take its resource name into a member.
    b.Operation(eMetaOp22, &Succeed);
}


void RegisterSaveGameTypes()
{
    GetMetaClassDescription<SaveGame>();
    GetMetaClassDescription<SaveGame::AgentInfo>();
    GetMetaClassDescription<DCArray<SaveGame::AgentInfo>>();
    GetMetaClassDescription<Set<Symbol>>();
    GetMetaClassDescription<BlendMode>();
}
