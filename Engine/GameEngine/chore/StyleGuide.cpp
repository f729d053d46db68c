/*
 * Builds, loads and saves style guides, which own a list of palette classes, and resolves
 * references that name a class by its id within a guide. Loading accepts two layouts, classes
 * stored by value among the members or a counted list after them, and turns the first into the
 * second. The finish step then connects each class to the guide's overridable values, from which
 * it takes its parent. References can be moved to a replacement guide chosen by a mapper function
 * and a map named in the preferences.
 */
#include "chore/StyleGuide.h"

#include "streams/MetaStreamCounts.h"
#include "core/Console.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// Null until SetOverrideMapper is called, and while it is null both override routes do nothing.
StyleGuide::OverrideMapper gpOverrideMapper = nullptr;

template <class T>
void ReadProjectDefault(PropertySet* pPrefs, const char* key, T& value)
{
    // Read into a temporary, so a failed lookup cannot disturb the built-in default in value.
    T read{};
    if (pPrefs->GetKeyValue(Symbol(key), read, true))
        value = read;
}

bool ClassUIDAtIndex(StyleGuide* pGuide, int32_t index, int32_t& uid)
{
    if (!pGuide)
        return false;
    // An index outside the list falls back to the default class: with three classes, index 5 gives
    // the default. When there is no class at all, uid is left untouched and false is returned.
    ActingPaletteClass* pClass = index >= 0 && index < pGuide->mPaletteClassPtrs.GetSize()
                                     ? pGuide->mPaletteClassPtrs[index].Get()
                                     : pGuide->GetDefaultPaletteClass();
    if (!pClass)
        return false;
    uid = pClass->miUniqueID;
    return true;
}

void BuildStyleGuideDescription(MetaClassDescription* pDescription)
{
    MetaDescribeThunk<StyleGuide>(pDescription);
}

// The guide is described by this area, not by the resources stand-in.
const bool kStyleGuideHooked = (InstallStyleGuideType(), true);
} // namespace

void InstallStyleGuideType()
{
    // Runs during static initialization through the constant above, and may run again, since it
    // hands over the same two functions.
    StyleGuideTypeHooks hooks;
    hooks.mpBuildDescription = &BuildStyleGuideDescription;
    hooks.mpClassUIDAtIndex = &ClassUIDAtIndex;
    SetStyleGuideTypeHooks(hooks);
}

void StyleGuide::SetOverrideMapper(OverrideMapper mapper)
{
    gpOverrideMapper = mapper;
}

StyleGuide::OverrideMapper StyleGuide::GetOverrideMapper()
{
    return gpOverrideMapper;
}

// An empty result means that there is no replacement, whichever condition failed.
Handle<StyleGuide> StyleGuide::MapThroughOverride(const Handle<StyleGuide>& hGuide)
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    String mapName;
    if (!gpOverrideMapper || !pPrefs)
        return Handle<StyleGuide>();
    // The mapper's lookup reports a missing key on every request, this route included.
    if (!pPrefs->GetKeyValue(Symbol("Style Guide Override Map"), mapName, true))
    {
        ConsoleLogf(0, nullptr, "No style guide override map in the preferences (\"Style Guide Override Map\")\n");
        return Handle<StyleGuide>();
    }
    // Checked after the lookup, so a missing key is reported even when the guide handle is empty.
    if (hGuide.IsEmpty() || mapName.empty())
        return Handle<StyleGuide>();
    return gpOverrideMapper(mapName, hGuide);
}

StyleGuide::StyleGuide()
{
    CreateDefaultKeys();
    // Without a preferences set this whole block is skipped, and the guide keeps what
    // CreateDefaultKeys gave it rather than the numbers below.
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
    {
        // These values stand for each key the project does not define.
        float fadeTime = 0.25f, preDelay = 0.0f, postDelay = 0.0f;
        int32_t priority = 30;
        EnumeTangentModes blending;
        blending.mVal = 4;
        TRange<float> scale(1.0f, 1.0f), contribution(1.0f, 1.0f);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Fade Time Default", fadeTime);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Pre-delay Default", preDelay);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Post-delay Default", postDelay);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Priority Default", priority);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Blending Default", blending);
        ReadProjectDefault(pPrefs, "Auto-acted Animation Scale Range Default", scale);
        ReadProjectDefault(pPrefs, "Auto-acted Contribution Scale Range Default", contribution);
        SetFadeTime(fadeTime);
        SetPreDelay(preDelay);
        SetPostDelay(postDelay);
        SetPriority(priority);
        SetBlending(blending);
        SetScaleRange(scale);
        SetContributionRange(contribution);
    }
    // A range from 1 to 1 makes the multipliers neutral.
    GetTimeBetweenActionsMultiplierRange() = TRange<float>(1.0f, 1.0f);
    GetContributionMultiplierRange() = TRange<float>(1.0f, 1.0f);
    GetScaleMultiplierRange() = TRange<float>(1.0f, 1.0f);
    SetValidityRange(TRange<float>(0.0f, 2.0f));
}

StyleGuide::~StyleGuide()
{
    DeleteClasses();
    mPaletteClasses.Clear();
}

void StyleGuide::DeleteClasses()
{
    // The guide owns its classes and frees them by hand. Pointers handed out by the find methods,
    // and by AddNewPaletteClass, are invalid after this.
    for (Ptr<ActingPaletteClass>& p : mPaletteClassPtrs)
        delete p.Get();
    mPaletteClassPtrs.Clear();
}

MetaClassDescription* StyleGuide::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<StyleGuide>();
}

ActingPaletteClass* StyleGuide::GetDefaultPaletteClass() const
{
    // Null when the stored id matches no class, which is possible for an empty guide or before
    // loading has repaired the id.
    return FindPaletteClassByUID(mDefPaletteClassID);
}

ActingPaletteClass* StyleGuide::FindPaletteClassByName(const String& name) const
{
    // Real names are tried across the whole list before any alternate name. If the first class has
    // the alternate Happy and the third is named Happy, the third is returned.
    for (const Ptr<ActingPaletteClass>& p : mPaletteClassPtrs)
        if (p && ActingNamesEqual(p->mName, name))
            return p.Get();
    for (const Ptr<ActingPaletteClass>& p : mPaletteClassPtrs)
        if (p)
            for (const String& alternate : p->mAlternateNames)
                if (ActingNamesEqual(alternate, name))
                    return p.Get();
    return nullptr;
}

ActingPaletteClass* StyleGuide::FindPaletteClassByUID(int32_t uid) const
{
    for (const Ptr<ActingPaletteClass>& p : mPaletteClassPtrs)
        if (p && p->miUniqueID == uid)
            return p.Get();
    return nullptr;
}

ActingPaletteClass* StyleGuide::AddNewPaletteClass(bool makeDefaultIfOnly)
{
    auto* pClass = new ActingPaletteClass();
    // Room is made in growing steps, from 0 to 4, 8 and then 16, so that adding many classes does
    // not reallocate each time. On failure the new class is freed and the list is as it was.
    if (mPaletteClassPtrs.GetSize() == mPaletteClassPtrs.GetCapacity() &&
        !mPaletteClassPtrs.Reserve(mPaletteClassPtrs.GetCapacity() + std::max(4, mPaletteClassPtrs.GetCapacity())))
    {
        delete pClass;
        return nullptr;
    }
    if (!mPaletteClassPtrs.Add(Ptr<ActingPaletteClass>(pClass)))
    {
        delete pClass;
        return nullptr;
    }
    pClass->miUniqueID = GetNextID(true);
    // Lets the class fall back on the guide's own values for what it does not override.
    pClass->SetParent(GetOverridableValues());
    // The new class is already in the list, so a size of 1 means that it is the only one.
    if (makeDefaultIfOnly && mPaletteClassPtrs.GetSize() == 1)
        mDefPaletteClassID = pClass->miUniqueID;
    return pClass;
}

int32_t StyleGuide::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                            void* pUserData)
{
    auto* pGuide = static_cast<StyleGuide*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pGuide || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    const bool reading = stream.IsRead();
    // Set before the members are written, because mFlags is one of them and tells a later reader
    // that the list follows.
    if (!reading)
        pGuide->mFlags.mFlags |= kClassesInTrailingList;
    // Handles the described members, including mFlags; when reading, the test below depends on the
    // flag it has just loaded.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;

    bool changed = false;
    bool converted = false;
    if (!(pGuide->mFlags.mFlags & kClassesInTrailingList))
    {
        // An older file: its classes were stored by value.
        for (int32_t i = 0; i < pGuide->mPaletteClasses.GetSize(); ++i)
        {
            ActingPaletteClass& old = pGuide->mPaletteClasses[i];
            // AddNewPaletteClass gives the copy a fresh id. The stored one is put back afterwards,
            // so that a default id or a reference naming this class still finds it.
            const int32_t uid = old.miUniqueID;
            ActingPaletteClass* pClass = pGuide->AddNewPaletteClass(false);
            if (!pClass)
                return eMetaOp_OutOfMemory;
            old.CopyInto(*pClass, *pGuide, pGuide->GetOverridableValues());
            pClass->miUniqueID = uid;
        }
        // The by-value list is emptied, so the next save does not store the classes twice.
        for (int32_t i = pGuide->mPaletteClasses.GetSize() - 1; i >= 0; --i)
            pGuide->mPaletteClasses.RemoveElement(i);
        changed = true;
        converted = true;
    }
    pGuide->mFlags.mFlags |= kClassesInTrailingList;

    MetaClassDescription* pClassDesc = ::GetMetaClassDescription<ActingPaletteClass>();
    if (!reading)
    {
        int32_t count = pGuide->mPaletteClassPtrs.GetSize();
        stream.SerializeInt32(&count);
        for (int32_t i = 0; i < count; ++i)
        {
            result = Meta::PerformSerialize(pGuide->mPaletteClassPtrs[i].Get(), pClassDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }
    else if (!converted)
    {
        int32_t count = 0;
        stream.SerializeInt32(&count);
        // The count comes from the stream, so it is checked before memory is reserved for it.
        if (!MetaStreamCountFits(stream, count))
        {
            ConsoleLogf(0, "Acting", "Style guide: %d palette classes do not fit the file\n", count);
            return eMetaOp_Fail;
        }
        // Each class added below draws an id that its own data then overwrites. Putting the
        // counter back afterwards keeps loading from using up an id per class.
        const int32_t next = pGuide->GetNextID(true);
        if (count != 0 && !pGuide->mPaletteClassPtrs.Reserve(pGuide->mPaletteClassPtrs.GetCapacity() + count))
            return eMetaOp_OutOfMemory;
        for (int32_t i = 0; i < count; ++i)
        {
            ActingPaletteClass* pClass = pGuide->AddNewPaletteClass(false);
            if (!pClass)
                return eMetaOp_OutOfMemory;
            // On failure the classes read so far stay in the guide, and its destructor frees them.
            result = Meta::PerformSerialize(pClass, pClassDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        pGuide->miNextUniqueID = next;
    }

    // Gives an id to classes stored without a valid one. This has to precede the default handling,
    // which copies ids.
    for (Ptr<ActingPaletteClass>& p : pGuide->mPaletteClassPtrs)
        if (p->miUniqueID < 1)
            p->miUniqueID = pGuide->GetNextID(true);
    const int32_t classCount = pGuide->mPaletteClassPtrs.GetSize();
    // Turns a default stored by position into one stored by id. With ids 4 and 7, index 1 gives 7,
    // and the out-of-range index 9 gives the first class, 4. Setting the index to -1 marks it as
    // done.
    if (pGuide->mDefPaletteClassIndex != -1)
    {
        const int32_t index = pGuide->mDefPaletteClassIndex;
        if (index >= 0 && index < classCount)
            pGuide->mDefPaletteClassID = pGuide->mPaletteClassPtrs[index]->miUniqueID;
        else if (classCount > 0)
            pGuide->mDefPaletteClassID = pGuide->mPaletteClassPtrs[0]->miUniqueID;
        pGuide->mDefPaletteClassIndex = -1;
        changed = true;
    }
    // The default id can name a class that is not in the list; the first class then takes its
    // place, so a guide with classes has a default.
    if (classCount > 0 && !pGuide->GetDefaultPaletteClass())
    {
        pGuide->mDefPaletteClassID = pGuide->mPaletteClassPtrs[0]->miUniqueID;
        stream.SetFlags(eMetaStreamFlag_Converted);
    }
    if (changed)
        stream.SetFlags(eMetaStreamFlag_Converted);
    return eMetaOp_Succeed;
}

int32_t StyleGuide::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pGuide = static_cast<StyleGuide*>(pObj);
    if (!pGuide)
        return eMetaOp_Fail;
    int32_t result = ActingOverridablePropOwner::MetaOperation_SerializeFinish(
        static_cast<ActingOverridablePropOwner*>(pGuide), ::GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr,
        pUserData);
    MetaClassDescription* pClassDesc = ::GetMetaClassDescription<ActingPaletteClass>();
    // The class list is not a serialized member, so its classes are finished here by hand. The
    // parent is set after a class's own finish step.
    for (Ptr<ActingPaletteClass>& p : pGuide->mPaletteClassPtrs)
    {
        Meta::PerformSerializeFinish(p.Get(), pClassDesc, nullptr, pUserData);
        p->SetParent(pGuide->GetOverridableValues());
    }
    return result;
}

int32_t StyleGuide::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                         void* pUserData)
{
    auto* pGuide = static_cast<StyleGuide*>(pObj);
    if (!pGuide)
        return eMetaOp_Fail;
    // A failure does not end the loop, so the remaining classes still load their resources; the
    // total result is a failure if one of them did not succeed.
    bool all = true;
    for (Ptr<ActingPaletteClass>& p : pGuide->mPaletteClassPtrs)
    {
        MetaClassDescription* pClassDesc = p->GetMetaClassDescription();
        const int32_t result = Meta::PerformOperation(p.Get(), pClassDesc, eMetaOpLoadDependentResources, pUserData);
        if (result == eMetaOp_Fail)
            ReportFailedDependantsIfNamed(p.Get(), pClassDesc);
        if (result != eMetaOp_Succeed)
            all = false;
    }
    return all ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- References to a class of a guide ----

void StyleGuideRef::SetStyleGuide(const Handle<StyleGuide>& hGuide)
{
    mhStyleGuide = hGuide;
    // The old id means nothing in another guide, so the reference moves to the new guide's default
    // class, or to -1 if it has none. When the guide is not loaded, the id stays as it was.
    if (StyleGuide* pGuide = mhStyleGuide.GetObject())
    {
        ActingPaletteClass* pDefault = pGuide->GetDefaultPaletteClass();
        SetPaletteClassUID(pDefault ? pDefault->miUniqueID : -1);
    }
}

void StyleGuideRef::SetPaletteClassUID(int32_t uid)
{
    mPaletteClassUID = uid;
    if (uid == -1)
        return;
    // The id can be checked just against a loaded guide; one that the guide does not know becomes
    // -1. Without a loaded guide it is kept unchecked.
    if (StyleGuide* pGuide = mhStyleGuide.GetObject(); pGuide && !pGuide->FindPaletteClassByUID(uid))
        mPaletteClassUID = -1;
}

ActingPaletteClass* StyleGuideRef::GetPaletteClass() const
{
    // Null results from an empty handle, a guide that is not loaded, or an id without a class.
    StyleGuide* pGuide = mhStyleGuide.IsEmpty() ? nullptr : mhStyleGuide.GetObject();
    return pGuide ? pGuide->FindPaletteClassByUID(mPaletteClassUID) : nullptr;
}

void StyleGuideRef::ApplyStyleGuideOverride()
{
    // A reference is moved once. Without the flag, a second call would send the replacement guide
    // through the map again.
    if (mOverridden || mhStyleGuide.IsEmpty())
        return;
    StyleGuide* pGuide = mhStyleGuide.GetObject();
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    StyleGuide::OverrideMapper mapper = StyleGuide::GetOverrideMapper();
    if (!pGuide || !pPrefs || !mapper)
        return;
    String mapName;
    if (!pPrefs->GetKeyValue(Symbol("Style Guide Override Map"), mapName, true) || mapName.empty())
        return;
    Handle<StyleGuide> hMapped = mapper(mapName, mhStyleGuide);
    StyleGuide* pMapped = hMapped.IsEmpty() ? nullptr : hMapped.GetObject();
    if (!pMapped)
        return;
    // Looked up while the handle still refers to the original guide, since the id belongs to that
    // guide.
    ActingPaletteClass* pCurrent = GetPaletteClass();
    if (!pCurrent)
        return;
    ActingPaletteClass* pChosen = nullptr;
    // A default maps to the other guide's default, whatever the two are called. Other classes are
    // matched by their real name; alternate names are not tried.
    if (pCurrent == pGuide->GetDefaultPaletteClass())
    {
        pChosen = pMapped->GetDefaultPaletteClass();
    }
    else
    {
        for (Ptr<ActingPaletteClass>& p : pMapped->mPaletteClassPtrs)
            if (ActingNamesEqual(p->mName, pCurrent->mName))
            {
                pChosen = p.Get();
                break;
            }
    }
    // Without a counterpart the reference stays unchanged and unmarked, so a later call tries
    // again.
    if (!pChosen)
        return;
    const int32_t uid = pChosen->miUniqueID;
    // The handle is replaced before the id is set, because SetPaletteClassUID checks the id
    // against the current guide and would turn one unknown to the old guide into -1.
    mhStyleGuide = hMapped;
    SetPaletteClassUID(uid);
    mOverridden = true;
}

// ---- Description ----

void MetaDescriber<StyleGuide>::Describe(MetaBuilder<StyleGuide>& b)
{
    b.Name("StyleGuide");
    b.Extension("style");
    b.Base<UID::Generator>(MemberFlag_BaseClass);
    b.Base<ActingOverridablePropOwner>(MemberFlag_BaseClass);
    // Left out of the member pass because MetaOperation_Serialize writes this list itself, after
    // the members.
    b.Member("mPaletteClassPtrs", &StyleGuide::mPaletteClassPtrs, MemberFlag_NotSerialized);
    b.Member("mDefPaletteClassID", &StyleGuide::mDefPaletteClassID);
    b.Member("mbGeneratesLookAts", &StyleGuide::mbGeneratesLookAts);
    b.Member("mFlags", &StyleGuide::mFlags);
    // This list and mDefPaletteClassIndex carry the older layout. They stay described so that such
    // files can be read, and loading empties the one and sets the other to -1.
    b.Member("mPaletteClasses", &StyleGuide::mPaletteClasses);
    b.Member("mDefPaletteClassIndex", &StyleGuide::mDefPaletteClassIndex);
    b.Operation(eMetaOpLoadDependentResources, &StyleGuide::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOpSerialize, &StyleGuide::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &StyleGuide::MetaOperation_SerializeFinish);
}
