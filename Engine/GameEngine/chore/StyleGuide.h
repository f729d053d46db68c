#pragma once
// A style guide ("style"): an actor's acting vocabulary, an ordered list of palette classes of
// which one is the default, plus overridable acting properties that every class inherits.
// Loaded through Handle<StyleGuide>; the guide owns its classes.
#include <cstdint>

#include "chore/ActingOverridablePropOwner.h"
#include "chore/ActingPaletteClass.h"
#include "core/String.h"
#include "core/UID.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"
#include "resources/StyleGuideRef.h"
#include "resources/StyleGuideType.h"

class StyleGuide : public UID::Generator, public ActingOverridablePropOwner
{
public:
    // Bit 0 of mFlags: the classes follow the members in the trailing list.
    static constexpr uint32_t kClassesInTrailingList = 0x1;

    StyleGuide();
    StyleGuide(const StyleGuide&) = delete;
    StyleGuide& operator=(const StyleGuide&) = delete;
    ~StyleGuide() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() override { return this; }

    ActingPaletteClass* GetDefaultPaletteClass() const;
    // Own names first (every class), then alternate names; ASCII case ignored.
    ActingPaletteClass* FindPaletteClassByName(const String& name) const;
    ActingPaletteClass* FindPaletteClass(const String& name) const { return FindPaletteClassByName(name); }
    ActingPaletteClass* FindPaletteClassByUID(int32_t uid) const;
    ActingPaletteClass* AddNewPaletteClass(bool makeDefaultIfOnly);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    // The "sgm" mapper of the legacy dialog system: (mapper resource name, guide) -> the guide it
    // maps to, empty when none. Until that system installs it, no reference is overridden.
    using OverrideMapper = Handle<StyleGuide> (*)(const String& mapperName, const Handle<StyleGuide>& hGuide);
    static void SetOverrideMapper(OverrideMapper mapper);
    static OverrideMapper GetOverrideMapper();
    // The guide that the map named by "Style Guide Override Map" sends this one to; empty when
    // none.
    static Handle<StyleGuide> MapThroughOverride(const Handle<StyleGuide>& hGuide);

    DCArray<Ptr<ActingPaletteClass>> mPaletteClassPtrs;
    int32_t mDefPaletteClassID = -1;
    bool mbGeneratesLookAts = true;
    Flags mFlags;
    int32_t mDefPaletteClassIndex = -1;
    // Older files stored their classes by value here; always empty once loaded.
    DCArray<ActingPaletteClass> mPaletteClasses;

private:
    void DeleteClasses();
};
inline void PtrAdjustRefCount(StyleGuide*, int) {}

// Installs the guide's description and the lookups style-guide references need.
void InstallStyleGuideType();
