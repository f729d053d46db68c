/*
 * Describes the style guide reference to the meta system and upgrades records that name their
 * palette class by position. Serialising runs the default member pass first, then turns a leftover
 * index into a UID through a hook supplied for the guide type. The index is then reset to -1,
 * which marks the record as converted.
 */
#include "resources/StyleGuideRef.h"

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

int32_t StyleGuideRef::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    // Runs first because, on reading, the index and the guide handle are filled in here.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    StyleGuideRef* pRef = static_cast<StyleGuideRef*>(pObj);
    if (pRef->mPaletteClassIndex == -1)
        return eMetaOp_Succeed;
    // An index (older data, or a record not yet converted) becomes the class's UID, in memory,
    // whichever way the stream runs.
    const StyleGuideTypeHooks& hooks = GetStyleGuideTypeHooks();
    if (StyleGuide* pGuide = hooks.mpClassUIDAtIndex ? pRef->mhStyleGuide.GetObject() : nullptr)
    {
        int32_t uid = -1;
        // For example, if the hook reports UID 57 for index 2, the UID becomes 57. When the hook
        // returns false, the UID keeps its value.
        if (hooks.mpClassUIDAtIndex(pGuide, pRef->mPaletteClassIndex, uid))
            pRef->mPaletteClassUID = uid;
    }
    // Later passes now return early, so a UID set afterwards is not overwritten from an old
    // position.
    pRef->mPaletteClassIndex = -1;
    if (pUserData)
        static_cast<MetaStream*>(pUserData)->SetFlags(eMetaStreamFlag_Converted);
    // The conversion's note has no text: it only resets the console's level and channel.
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
    }
    return eMetaOp_Succeed;
}

int32_t StyleGuideRef::MetaOperation_Operation4(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(StyleGuideRef)
{
    b.Name("StyleGuideRef");
    b.Member("mhStyleGuide", &StyleGuideRef::mhStyleGuide);
    b.Member("mPaletteClassUID", &StyleGuideRef::mPaletteClassUID);
    b.Member("mPaletteClassGroupUID", &StyleGuideRef::mPaletteClassGroupUID);
    b.Member("mOverridden", &StyleGuideRef::mOverridden, MemberFlag_0x20);
    // Stays described so that the default pass can load the position the conversion starts from.
    b.Member("mPaletteClassIndex", &StyleGuideRef::mPaletteClassIndex, MemberFlag_0x20);
    b.Member("mPalettesUsed", &StyleGuideRef::mPalettesUsed, MemberFlag_0x20);
    b.Operation(eMetaOp4, &StyleGuideRef::MetaOperation_Operation4);
    b.Operation(eMetaOpSerialize, &StyleGuideRef::MetaOperation_Serialize);
}
