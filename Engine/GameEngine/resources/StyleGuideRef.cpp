#include "resources/StyleGuideRef.h"

#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

ActingPaletteClass* StyleGuide::GetDefaultPaletteClass() const
{
    for (ActingPaletteClass* pClass : mPaletteClassPtrs)
        if (pClass && pClass->miUniqueID == mDefPaletteClassID)
            return pClass;
    return nullptr;
}

int32_t StyleGuideRef::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    StyleGuideRef* pRef = static_cast<StyleGuideRef*>(pObj);
    if (pRef->mPaletteClassIndex == -1)
        return eMetaOp_Succeed;
    // An index (older data, or a record not yet converted) becomes the class's UID, in memory,
    // whichever way the stream runs.
    if (StyleGuide* pGuide = pRef->mhStyleGuide.GetObject())
    {
        int32_t index = pRef->mPaletteClassIndex;
        ActingPaletteClass* pClass = nullptr;
        if (index >= 0 && index < pGuide->mPaletteClassPtrs.GetSize())
            pClass = pGuide->mPaletteClassPtrs[index];
        else
            pClass = pGuide->GetDefaultPaletteClass();
        if (pClass)
            pRef->mPaletteClassUID = pClass->miUniqueID;
    }
    pRef->mPaletteClassIndex = -1;
    if (pUserData)
        static_cast<MetaStream*>(pUserData)->SetFlags(eMetaStreamFlag_Converted);
    return eMetaOp_Succeed;
}

int32_t StyleGuideRef::MetaOperation_Operation4(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(StyleGuide)
{
    b.Name("StyleGuide");
    b.Extension("style");
}

META_DESCRIBE(StyleGuideRef)
{
    b.Name("StyleGuideRef");
    b.Member("mhStyleGuide", &StyleGuideRef::mhStyleGuide);
    b.Member("mPaletteClassUID", &StyleGuideRef::mPaletteClassUID);
    b.Member("mPaletteClassGroupUID", &StyleGuideRef::mPaletteClassGroupUID);
    b.Member("mOverridden", &StyleGuideRef::mOverridden, MemberFlag_0x20);
    b.Member("mPaletteClassIndex", &StyleGuideRef::mPaletteClassIndex, MemberFlag_0x20);
    b.Member("mPalettesUsed", &StyleGuideRef::mPalettesUsed, MemberFlag_0x20);
    b.Operation(eMetaOp4, &StyleGuideRef::MetaOperation_Operation4);
    b.Operation(eMetaOpSerialize, &StyleGuideRef::MetaOperation_Serialize);
}
