/*
 * Shows the lines of a dialog exchange as timed subtitles, or through a generated chore, and
 * reports back when the exchange is over. A timed text is driven by its controller: completion
 * only sets a flag, and the next update acts on it by showing another line or ending the exchange.
 * The UI object owns the timed texts and deletes them once they are marked finished, in an update
 * separate from the one that steps the lines. An ended exchange is reported to the item that
 * started it, or to the dialog instance found by id when no starter was given. The rest fires
 * script callbacks with an instance id and supplies the default properties of the dialog choice
 * module.
 */
#include "dialog/DialogUI.h"

#include <algorithm>

#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/FunctionBase.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DlgChoreServices.h"
#include "language/LanguageDatabase.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Subtitle.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
using CompletionHandler = MethodOptimizedImpl<TimedText, void (TimedText::*)(PlaybackController&)>;

const Symbol& DialogInstanceKey()
{
    static const Symbol s("dialog_instance");
    return s;
}

const Symbol& GeneratedChoreKey()
{
    static const Symbol s("TimedText-generated chore");
    return s;
}

// Null for a negative id, when there is no current language database, or when the database has no
// such record. The negative case matters because the timed text stores -1 for lines it could not
// resolve.
LanguageResource* FindLine(int32_t id)
{
    if (id < 0)
        return nullptr;
    Handle<LanguageDatabase> database = LanguageDatabase::GetCurrent();
    LanguageDatabase* pDatabase = database.IsEmpty() ? nullptr : database.GetObject();
    return pDatabase ? pDatabase->FindResource(id) : nullptr;
}

// The fallback survives both a missing preference set and a key that the lookup leaves unwritten.
float PrefFloat(const Symbol& key, float fallback)
{
    float value = fallback;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(key, value, true);
    return value;
}

bool IsActionActor(const String& actor)
{
    const auto test = GetLegacyDialogServices().mpIsActionActor;
    return test && test(actor);
}

// The id is copied into a heap object of its meta type because the controller keeps the data after
// this call returns. If that object cannot be created, the controller simply stays untagged.
void TagWithInstance(PlaybackController* pController, int32_t id)
{
    MetaClassDescription* pType = GetMetaClassDescription<int32_t>();
    if (void* pId = pType->New())
    {
        *static_cast<int32_t*>(pId) = id;
        pController->AddObjData(pId, pType, DialogInstanceKey());
    }
}

void WriteDialogChoiceModuleDefaults(PropertySet& set)
{
    for (const char* parent : {"module_selectable.prop", "module_text.prop"})
    {
        set.mParentList.emplace_back();
        set.mParentList.back().mhParent = Handle<PropertySet>(Symbol(parent));
    }
    set.SetKeyValue(Symbol("Game Selectable"), true);
    set.SetKeyValue(Symbol("Text Font"), Handle<Font>(ResourceAddressRegistry::NameSymbol("Comic Sans MS_12.font")));
    set.SetKeyValue(Symbol("Text String"), String("Dialog Choice"));
}
} // namespace

// Bit 0 selects the mode: set, an exchange plays as one generated chore; clear, its lines are
// shown one after another as subtitles. It is read again after construction, by the update and by
// the stop.
uint32_t TimedText::sTimedTextUseCreateChores = 0;

// ---- TimedText ----

FunctionBase* TimedText::MakeCompletionHandler()
{
    // The destructor removes this handler by means of a temporary one with the same object and
    // method, so the three places must stay in step.
    return new CompletionHandler(this, &TimedText::OnControllerComplete);
}

TimedText::TimedText(int32_t instanceID, DialogExchange* pExchange) : mInstanceID(instanceID)
{
    if (sTimedTextUseCreateChores & 0x1u)
    {
        Handle<Chore> chore = BuildChoreForExchange(pExchange);
        if (Chore* pChore = chore.IsEmpty() ? nullptr : chore.GetObject())
        {
            mpChoreController = new PlaybackController();
            mpChoreController->mFlags |= PlaybackController::eFlagTimedTextLine;
            mpChoreController->SetTime(0.0f);
            mpChoreController->SetContribution(1.0f);
            mpChoreController->mCompleteCallbacks.Add(MakeCompletionHandler());
            if (const auto attach = GetDlgChoreServices().mpAttachChore)
                attach(mpChoreController.Get(), chore, GeneratedChoreKey());
            ChoreInstance::Create(*pChore, DialogItemInstance::kExchangeChorePriority, nullptr, mpChoreController.Get(), false, false);
            mpChoreController->Play();
        }
        else
        {
            // Nothing can play: the exchange is over at the first update.
            mbControllerDone = true;
        }
        return;
    }
    mpController = new PlaybackController();
    mpController->SetTime(0.0f);
    mpController->SetContribution(1.0f);
    mpController->mCompleteCallbacks.Add(MakeCompletionHandler());
    mpSubtitle = new Subtitle();
    TagWithInstance(mpController.Get(), mInstanceID);
    int32_t skipped = 0;
    for (int32_t i = 0; pExchange && i < pExchange->GetNumLines(); ++i)
    {
        DialogLine* pLine = pExchange->GetLine(i);
        if (pLine && IsActionActor(pLine->mLangResProxy.GetPrefix(false)))
        {
            ++skipped;
            continue;
        }
        LanguageResource* pRecord = pLine ? pLine->mLangResProxy.Resolve() : nullptr;
        // An unresolved line still takes a place, as -1, so that the first and last text indices
        // agree with positions in this list.
        mLines.push_back(pRecord ? pLine->mLangResProxy.mLangID : -1);
        if (!pRecord)
            continue;
        String text = pRecord->GetText();
        // Text made of markup alone counts as empty and cannot become the first or last text line.
        if (!text.StripMarkup().empty())
        {
            mLastTextLine = i - skipped;
            if (mFirstTextLine == -1)
                mFirstTextLine = i - skipped;
        }
    }
    mLineCount = int32_t(mLines.size());
    // Nothing is playing yet, but the flag says the previous line is over, which makes the first
    // update show the first line.
    mbControllerDone = true;
}

TimedText::~TimedText()
{
    if (mpController)
    {
        // A controller may outlive this object through other references, so the handler has to
        // come off before the object goes; otherwise a later completion would call into freed
        // memory.
        CompletionHandler probe(this, &TimedText::OnControllerComplete);
        mpController->mCompleteCallbacks.Remove(&probe);
        mpController = nullptr;
    }
    delete mpSubtitle;
    mpSubtitle = nullptr;
    mLines.clear();
    if (mpChoreController)
    {
        CompletionHandler probe(this, &TimedText::OnControllerComplete);
        mpChoreController->mCompleteCallbacks.Remove(&probe);
        if (const auto release = GetDlgChoreServices().mpReleaseAttachedChore)
            release(mpChoreController.Get(), GeneratedChoreKey());
        mpChoreController = nullptr;
    }
}

// Only records the completion. The next line or the report waits for the update, so no subtitle or
// controller is replaced from within the controller's own callback.
void TimedText::OnControllerComplete(PlaybackController&)
{
    mbControllerDone = true;
}

void TimedText::TellInstanceDone()
{
    DialogInstance* pInstance = DialogManager::Get().GetDialogInstance(mInstanceID);
    // When the starter has been destroyed, the instance may already be playing something else, so
    // nothing is reported.
    if (!pInstance || mbStarterGone)
        return;
    // The instance may play another item by now (a continuation into another dialog, a branch
    // set by a script): only the item that showed the exchange has ended it.
    if (mpStarter)
        mpStarter->SetExchangeDone(true);
    else
        pInstance->FinishCurrentExchange();
}

void TimedText::Update()
{
    if (!mbControllerDone || mbFinished)
        return;
    // A generated chore covers the whole exchange with a single controller, so its completion, or
    // the failure to build it, ends the exchange at once.
    if (sTimedTextUseCreateChores & 0x1u || !mpController)
    {
        TellInstanceDone();
        mbFinished = true;
        return;
    }
    delete mpSubtitle;
    mpSubtitle = new Subtitle();
    // The same controller times each line in turn, so it is stopped and rewound before it gets the
    // new length.
    mpController->Stop();
    mpController->SetTime(0.0f);
    // Counts the entries already taken, which is the index of the next one. With two text lines,
    // the first pass has 2 - 2 = 0 and sets the first-line flag, and the second has 2 - 1 = 1 and
    // sets the last-line flag.
    const int32_t shown = mLineCount - int32_t(mLines.size());
    if (mFirstTextLine != -1 && shown == mFirstTextLine)
        mpSubtitle->mFlags |= 0x1u;
    if (mLastTextLine != -1 && shown == mLastTextLine)
        mpSubtitle->mFlags |= 0x2u;
    int32_t lineID = -1;
    LanguageResource* pRecord = nullptr;
    // Entries without a record are passed over in the same update, so they take no screen time.
    while (!mLines.empty() && !pRecord)
    {
        lineID = mLines.front();
        mLines.erase(mLines.begin());
        pRecord = FindLine(lineID);
    }
    // The list ran out, either after the last line or because a stop emptied it. Marking the text
    // finished lets the UI delete it.
    if (!pRecord)
    {
        TellInstanceDone();
        mbFinished = true;
        mbControllerDone = false;
        return;
    }
    String text = pRecord->GetText();
    const uint32_t letters = uint32_t(text.StripMarkup().size());
    // With the fallback values, 40 letters give 40 * 0.075 = 3 seconds, while 10 letters give 0.75
    // and are raised to the minimum of 1. Markup is not counted.
    float duration = std::max(PrefFloat(EngineKeys::kTimedTextMinSeconds, 1.0f), float(letters) * PrefFloat(EngineKeys::kTimedTextSecondsPerLetter, 0.075f));
    Handle<SoundData> voice = pRecord->GetVoiceHandle();
    if (const auto play = GetLegacyDialogServices().mpPlayVoice; play && !voice.IsEmpty())
    {
        const float length = play(voice, mpController.Get());
        // A voice that plays sets the duration, even if it is shorter than the text timing; a
        // negative answer keeps the text timing.
        if (length >= 0.0f)
            duration = length;
    }
    mpController->SetLength(duration);
    HandleBase line(Handle<LanguageResource>(pRecord->GetName()));
    mpSubtitle->DisplayLanguageResource(mpController.Get(), line);
    mpController->Play();
    PlayLineLipSync(lineID, mpController.Get());
    // Cleared after the controller calls above, so that only a completion arriving from now on
    // moves to the next line.
    mbControllerDone = false;
}

// Finds the agent from the line's prefix, first through the actor mapping, then through the
// manager's chore agent remap. The animation runs on the controller that times the line, so both
// end together. The update ignores a false result: the line is still shown without lip sync.
bool TimedText::PlayLineLipSync(int32_t lineID, PlaybackController* pController)
{
    LanguageResource* pRecord = FindLine(lineID);
    if (!pRecord || !pController)
        return false;
    const String actor = pRecord->GetPrefix();
    const auto toAgent = GetLegacyDialogServices().mpActorToAgent;
    String agentName = toAgent ? toAgent(actor) : actor;
    const Map<String, String>& remap = DialogManager::Get().mChoreAgentRemap;
    if (auto it = remap.find(agentName); it != remap.end())
        agentName = it->second;
    Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName.c_str()));
    AnimationManager* pManager = agent ? AnimationManager::Find(agent.Get()) : nullptr;
    Handle<Animation> animation = pRecord->GetAnimationHandle();
    Animation* pAnimation = animation.IsEmpty() ? nullptr : animation.GetObject();
    if (!pManager || !pAnimation)
        return false;
    Ptr<PlaybackController> controller(pController);
    pManager->ApplyAnimation(controller, Ptr<Animation>(pAnimation), -1);
    return true;
}

// Does not finish the text itself. It hurries the current playback to its end and drops the
// remaining lines, so a later update finds nothing to show and reports the exchange done.
void TimedText::Stop()
{
    if (mpSubtitle)
        mpSubtitle->AdvanceToEnd();
    if ((sTimedTextUseCreateChores & 0x1u) && mpChoreController)
    {
        mpChoreController->SetActive(false);
        mpChoreController->Finish();
    }
    mLines.clear();
}

Handle<Chore> TimedText::BuildChoreForExchange(DialogExchange* pExchange)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pExchange || !pTable)
        return Handle<Chore>();
    MetaClassDescription* pType = GetMetaClassDescription<Chore>();
    auto* pChore = static_cast<Chore*>(pType->New());
    if (!pChore)
        return Handle<Chore>();
    pChore->SetLength(100.0f);
    for (int32_t i = 0; i < pExchange->GetNumLines(); ++i)
        if (DialogLine* pLine = pExchange->GetLine(i); pLine && !IsActionActor(pLine->mLangResProxy.GetPrefix(false)))
            pLine->mLangResProxy.Resolve();
    pChore->SetLength(-1.0f);
    Handle<Chore> handle = pTable->AddRuntimeObject(pType, pChore, false, ResourceAddress());
    // The table did not take the chore, so it still belongs to this function and must be deleted
    // here.
    if (handle.IsEmpty())
    {
        pType->Delete(pChore);
        return Handle<Chore>();
    }
    pChore->SetRuntimeHandle(handle);
    return handle;
}

// ---- DialogUI ----

DialogUI& DialogUI::Get()
{
    // Lives for the process, like the manager that fires it.
    static DialogUI* spUI = new DialogUI();
    return *spUI;
}

DialogUI::~DialogUI()
{
    if (mDlgTestFunction != 0)
        ScriptManager::ReleaseReference(mDlgTestFunction);
    mTimedTexts.clear();
}

// Drops the reference to the previous function first. A name that is not a global function leaves
// 0, which turns the test off.
void DialogUI::SetDlgTestFunction(const String& functionName)
{
    if (mDlgTestFunction != 0)
        ScriptManager::ReleaseReference(mDlgTestFunction);
    mDlgTestFunction = ScriptManager::IsGlobalFunction(functionName) ? ScriptManager::RefGlobal(functionName) : 0;
}

// The result tells whether a function was set and called, not what the script answered.
bool DialogUI::CallDlgTest(const String& a, const String& b)
{
    if (mDlgTestFunction == 0)
        return false;
    ScriptManager::CallRefWithStrings(mDlgTestFunction, a, b);
    return true;
}

void DialogUI::Fire(CallbackList& list, int32_t id)
{
    list.Call(&id, GetMetaClassDescription<int32_t>());
}

void DialogUI::ClearCallbacks()
{
    for (CallbackList* pList : {&mNewChoiceCallbacks, &mDlgBeginCallbacks, &mDlgEndCallbacks, &mBranchBeginCallbacks,
                                &mBranchEndCallbacks, &mItemBeginCallbacks, &mItemEndCallbacks, &mExchangeBeginCallbacks,
                                &mExchangeEndCallbacks})
        pList->Clear();
}

void DialogUI::Update()
{
    for (size_t i = 0; i < mTimedTexts.size();)
    {
        // The index stays put after an erase because the next text has moved into this slot.
        if (mTimedTexts[i]->mbFinished)
        {
            TimedText* pText = mTimedTexts[i];
            mTimedTexts.erase(mTimedTexts.begin() + std::ptrdiff_t(i));
            delete pText;
        }
        else
        {
            ++i;
        }
    }
}

// Each text leaves the list before it is deleted, so the list never holds a dangling pointer.
// Unfinished texts go without reporting their exchange as done.
void DialogUI::ClearTimedTexts()
{
    while (!mTimedTexts.empty())
    {
        TimedText* pText = mTimedTexts.front();
        mTimedTexts.erase(mTimedTexts.begin());
        delete pText;
    }
}

void DialogUI::AddTimedText(int32_t instanceID, DialogExchange* pExchange, DialogItemInstance* pStarter)
{
    mTimedTexts.push_back(new TimedText(instanceID, pExchange));
    // The starter can be set after construction because the constructor never reports completion;
    // that happens in the text's update.
    mTimedTexts.back()->mpStarter = pStarter;
}

// Must run before a starter is destroyed, since texts keep a plain pointer to it. Clearing the
// pointer is not enough: a null starter alone would make the text finish whatever exchange the
// instance is playing, hence the extra flag.
void DialogUI::ForgetStarter(const DialogItemInstance* pStarter)
{
    for (TimedText* pText : mTimedTexts)
        if (pStarter && pText->mpStarter == pStarter)
        {
            pText->mpStarter = nullptr;
            pText->mbStarterGone = true;
        }
}

// Returns the earliest added text of the instance if there are several, and the list keeps
// ownership.
TimedText* DialogUI::FindTimedText(int32_t instanceID) const
{
    for (TimedText* pText : mTimedTexts)
        if (pText->mInstanceID == instanceID)
            return pText;
    return nullptr;
}

// The texts are stopped but stay listed until their own update marks them finished.
void DialogUI::OnInstanceEnded(int32_t instanceID)
{
    for (TimedText* pText : mTimedTexts)
        if (pText->mInstanceID == instanceID)
            pText->Stop();
}

// The caller owns the returned set.
PropertySet* BuildDialogChoiceModuleProps()
{
    auto* pSet = new PropertySet();
    WriteDialogChoiceModuleDefaults(*pSet);
    return pSet;
}

// Registers the writer function rather than a built set, so this and the builder above share one
// source of defaults.
bool InstallDialogChoiceModuleDefaults()
{
    return SetAgentModuleDefaults("module_dialog_choice.prop", &WriteDialogChoiceModuleDefaults);
}
