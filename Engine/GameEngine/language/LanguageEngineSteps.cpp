/*
 * Connects the language code to engine start-up, preferences, subtitles and shutdown.
 * InstallLanguageEngineSteps is the entry point: it queues two type registrations, fills the
 * subtitle services and acting hooks at once, and places actions in the initialize and shutdown
 * tables that run later. The service and hook tables are shared with other areas, so they are
 * copied, changed in a few slots and written back. The subtitle routines work on both the older
 * and the newer record class, told apart by a bool that comes with the handle.
 */
#include "language/LanguageEngineSteps.h"

#include "animation/AnimationMixing.h"
#include "chore/ActingCommand.h"
#include "chore/ActorAgentMapper.h"
#include "chore/Chore.h"
#include "chore/LipSync2.h"
#include "chore/StyleGuide.h"
#include "core/FunctionBase.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageHooks.h"
#include "language/LanguageLookupMap.h"
#include "language/LanguageModRes.h"
#include "language/LanguageRes.h"
#include "language/LanguageResProxy.h"
#include "language/LanguageResourceProxy.h"
#include "language/LanguageValueTypes.h"
#include "language/LocalizeInfo.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/PropertySet.h"
#include "scene/Subtitle.h"
#include "streams/TypeRegistrar.h"

namespace
{
// A key callback that passes a String value on to a plain function; other value types are
// ignored.
class LanguageKeyCallback : public FunctionBase
{
public:
    explicit LanguageKeyCallback(void (*fn)(const String&)) : mpFunction(fn) {}
    // Two callbacks are equal when they wrap the same function, wherever the objects live. A null
    // or a callback of another class fails the cast and compares unequal.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const LanguageKeyCallback*>(other);
        return o && o->mpFunction == mpFunction;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        // The value arrives untyped, so its description has to be compared before the cast; a null
        // value is dropped too.
        if (value && description == GetMetaClassDescription<String>())
            mpFunction(*static_cast<const String*>(value));
    }

private:
    void (*mpFunction)(const String&);
};

// Binding the same function to the same key again adds nothing, so the preference step can run
// more than once without a change being reported twice. The stack probe serves just for the
// comparison; the one handed to the set is a separate heap object.
void Bind(PropertySet* pPrefs, const Symbol& key, void (*fn)(const String&))
{
    LanguageKeyCallback probe(fn);
    if (!pPrefs->HasKeyCallback(key, &probe))
        pPrefs->AddKeyCallback(key, new LanguageKeyCallback(fn));
}

// The text of the line the record's id finds in the active databases, as the scripts' subtitle
// text reads it; none when no active database reports one.
String RecordText(const LanguageRes& record)
{
    // The database that holds the record is needed as well as the record, because its locale picks
    // the text. Passing true follows an alias, so the text may come from another record than the
    // one given.
    LanguageDB* pDatabase = nullptr;
    if (LanguageRes* pFound = LanguageDB::FindLanguageRes(record.mID, &pDatabase, true); pFound && pDatabase)
        return pFound->GetText(pDatabase->GetLocalizeInfo(), false);
    return String();
}

// The caller must pass true in resource for a LanguageResource handle and false for a LanguageRes
// handle: the object pointer is untyped and the cast checks nothing. When there is no object the
// result is false and flags keeps its old value.
bool GetSourceFlags(const HandleBase& source, bool resource, uint32_t& flags)
{
    void* pObject = source.GetObject();
    if (!pObject)
        return false;
    flags = resource ? static_cast<LanguageResource*>(pObject)->mFlags.mFlags
                     : static_cast<LanguageRes*>(pObject)->mFlags.mFlags;
    return true;
}

bool GetSourceId(const HandleBase& source, bool resource, uint32_t& id)
{
    void* pObject = source.GetObject();
    if (!pObject)
        return false;
    // The older id is signed and is converted bit for bit, so -1 would come out as 4294967295.
    id = resource ? static_cast<uint32_t>(static_cast<LanguageResource*>(pObject)->mId)
                  : static_cast<LanguageRes*>(pObject)->mID;
    return true;
}

bool SourceHasText(const HandleBase& source, bool resource)
{
    void* pObject = source.GetObject();
    if (!pObject)
        return false;
    String text = resource ? static_cast<LanguageResource*>(pObject)->GetText()
                           : RecordText(*static_cast<LanguageRes*>(pObject));
    // Markup goes first, so that a line made of nothing else counts as having no text.
    text.StripMarkup();
    return !text.empty();
}
} // namespace

// The returned descriptions are dropped; asking for them is the purpose.
void RegisterLanguageTypes()
{
    GetMetaClassDescription<LocalizeInfo>();
    GetMetaClassDescription<LocalizationRegistry>();
    GetMetaClassDescription<LanguageResLocal>();
    GetMetaClassDescription<LanguageRes>();
    GetMetaClassDescription<LanguageDB>();
    GetMetaClassDescription<UID::Generator>();
    GetMetaClassDescription<LanguageRegister>();
    GetMetaClassDescription<LanguageResProxy>();
    GetMetaClassDescription<LanguageDatabase>();
    GetMetaClassDescription<LanguageResource>();
    GetMetaClassDescription<LanguageResourceProxy>();
    GetMetaClassDescription<LanguageModRes>();
    GetMetaClassDescription<LanguageLookupMap>();
    AnimationMixing::RegisterHandleMixer<LanguageDatabase>();
    AnimationMixing::RegisterHandleMixer<LanguageResource>();
    RegisterLanguageValueTypes();
}

void BindLanguagePrefs()
{
    // Without a preference set nothing is bound and no error is raised.
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return;
    Bind(pPrefs, EngineKeys::kGameLanguage, &SetGameLanguage);
    Bind(pPrefs, EngineKeys::kGameLanguageDatabase, &LanguageDatabase::SetCurrent);
}

// The scene area cannot name the controller's type: it describes the subtitle's first member as a
// plain counted pointer, typed here; a description without it gets it here.
void DescribeSubtitleController()
{
    MetaClassDescription* pDescription = GetMetaClassDescription<Subtitle>();
    if (MetaMemberDescription* pExisting = pDescription->GetMemberDescription("mpController"))
    {
        // Just the type is replaced; the offset and the place in the member list stay as they were
        // described.
        pExisting->mpMemberDesc = GetMetaClassDescription<Ptr<PlaybackController>>();
        return;
    }
    // The description treats the bytes of a raw pointer member as a Ptr, which holds only while
    // both have the same size.
    static_assert(sizeof(Ptr<PlaybackController>) == sizeof(PlaybackController*));
    MetaMemberDescription* pMember = pDescription->NewRecord<MetaMemberDescription>();
    pMember->mpName = "mpController";
    pMember->mOffset = MetaMemberOffset(&Subtitle::mpController);
    pMember->mpHostClass = pDescription;
    pMember->mpMemberDesc = GetMetaClassDescription<Ptr<PlaybackController>>();
    // The new member goes to the head of the linked list. Its next pointer must take the old head
    // before the head is replaced, or the members already described would be lost.
    pMember->mpNextMember = pDescription->mpFirstMember;
    pDescription->mpFirstMember = pMember;
}

void InstallLanguageSubtitleServices()
{
    Subtitle::SetLineHandleTypes(GetMetaClassDescription<HandleLock<LanguageResource>>(),
                                 GetMetaClassDescription<HandleLock<LanguageRes>>());
    DescribeSubtitleController();
    // Starting from the current services keeps the routines that other code has put in the
    // remaining slots.
    Subtitle::Services services = Subtitle::GetServices();
    services.mpGetSourceFlags = &GetSourceFlags;
    services.mpSourceHasText = &SourceHasText;
    services.mpGetSourceId = &GetSourceId;
    Subtitle::SetServices(services);
}

// The list's "unsigned long" keys are the engine's 32-bit unsigned keys.
void RegisterLanguageContainerTypes()
{
    GetMetaClassDescription<Map<int32_t, LanguageResource>>();
    GetMetaClassDescription<Map<uint32_t, LanguageRes>>();
}

namespace
{
// Silent lines read their "linelength" from the acting command in braces; the prefix is the
// line's actor.
bool ParseLineActingCommand(const String& text, const String& prefix, LanguageActingCommand& out)
{
    // The output is filled even when the text does not parse, so callers have to test the result
    // before using it.
    ActingCommandSequence::Context context(text, prefix);
    out.mKind = context.mKind;
    out.mbHasParameters = !context.mParameters.empty();
    // Cleared first, so that an out object used for an earlier piece cannot pass on its old
    // length.
    out.mLineLength = String();
    StringMapGetString(context.mParameters, String("linelength"), out.mLineLength);
    return context.mbValid;
}

// The idle of the named palette class (its default group) in the guide of the chore agent's actor.
bool GetActorStyleIdle(ChoreAgent* pChoreAgent, const String& paletteClass, AnimOrChore& out)
{
    if (!pChoreAgent)
        return false;
    Handle<StyleGuide> guide = ActorAgentMapper::GetActorStyleGuide(pChoreAgent->mAABinding.mActorName, String());
    StyleGuide* pGuide = guide.IsEmpty() ? nullptr : guide.GetObject();
    ActingPaletteClass* pClass = pGuide ? pGuide->FindPaletteClass(paletteClass) : nullptr;
    ActingPaletteGroup* pGroup = pClass ? pClass->GetDefaultGroup() : nullptr;
    // A missing guide, class or group ends here as a null group. An idle without a name counts as
    // none, and out is written only on success.
    if (!pGroup || pGroup->mIdle.GetName().IsEmpty())
        return false;
    out = pGroup->mIdle;
    return true;
}
} // namespace

void InstallLanguageActingHooks()
{
    // The whole table is copied and set back because SetLanguageHooks replaces every slot.
    LanguageHooks hooks = GetLanguageHooks();
    hooks.mpParseActingCommand = &ParseLineActingCommand;
    hooks.mpGetStyleIdle = &GetActorStyleIdle;
    SetLanguageHooks(hooks);
}

void InstallLanguageEngineSteps()
{
    AddGameTypeRegistration(&RegisterLanguageTypes);
    AddContainerTypeRegistration(&RegisterLanguageContainerTypes);
    InstallLanguageSubtitleServices();
    InstallLanguageActingHooks();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t step = init.Find("Preference Bindings");
    // The present action is copied before SetAction replaces it, and the lambda holds that copy by
    // value. Looking the step up inside the lambda would find the lambda itself and recurse. If
    // the step does not exist yet, the copy is empty, hence the test before the call.
    EngineStepTable::Action bindEngine = step >= 0 ? init.Get(step).mAction : EngineStepTable::Action();
    // Ours go first: the engine's bindings end by calling every callback with the loaded values.
    init.SetAction("Preference Bindings", [bindEngine] {
        BindLanguagePrefs();
        if (bindEngine)
            bindEngine();
    });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    shutdown.SetAction("Unpin Language Database", [] { LanguageDatabase::UnpinCurrent(); });
    shutdown.SetAction("Release Language Database", [] { LanguageDatabase::ReleaseCurrent(); });
}

// Passing false keeps the lookup on the record with this very id, unlike RecordText. The text is
// the best match for the locale of the database that holds the record, not necessarily an exact
// one.
String GetLanguageLineText(int32_t lineId)
{
    LanguageDB* pDatabase = nullptr;
    if (LanguageRes* pRes = LanguageDB::FindLanguageRes(uint32_t(lineId), &pDatabase, false); pRes && pDatabase)
        return pRes->GetText(pDatabase->GetLocalizeInfo(), false);
    return String();
}
