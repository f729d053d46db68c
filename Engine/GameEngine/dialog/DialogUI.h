#pragma once
// The legacy dialogs' bridge to scripts and screen: one callback list per dialog event, fired
// with the dialog instance id, and the timed texts that show an exchange without a chore as
// subtitles, line by line. Both are periodic objects. Main thread only.
#include <cstdint>
#include <vector>

#include "core/CallbackList.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Periodic.h"
#include "resources/Handle.h"

class Chore;
class DialogExchange;
class DialogItemInstance;
class PlaybackController;
class PropertySet;
class Subtitle;

class TimedText : public Periodic
{
public:
    TimedText(int32_t instanceID, DialogExchange* pExchange);
    ~TimedText() override;
    void Update() override;
    void Stop();
    PlaybackController* GetChoreController() const { return mpChoreController.Get(); }
    // The controller that times the text: the generated chore's, else the current line's.
    PlaybackController* GetController() const
    {
        return mpChoreController ? mpChoreController.Get() : mpController.Get();
    }
    void OnControllerComplete(PlaybackController& controller);
    static Handle<Chore> BuildChoreForExchange(DialogExchange* pExchange);

    // Bit 0: exchanges play as generated chores instead of line by line.
    static uint32_t sTimedTextUseCreateChores;

    Ptr<PlaybackController> mpController;
    Subtitle* mpSubtitle = nullptr;
    std::vector<int32_t> mLines; // language record ids still to show, front first; -1: missing
    int32_t mLineCount = 0;
    bool mbControllerDone = false;
    int32_t mInstanceID = -1;
    int32_t mFirstTextLine = -1;
    int32_t mLastTextLine = -1;
    bool mbFinished = false;
    Ptr<PlaybackController> mpChoreController;
    // The item instance whose exchange this shows; its end is told to that item alone, and to
    // no one once the item is gone (null with the flag clear: told to the dialog instance).
    DialogItemInstance* mpStarter = nullptr;
    bool mbStarterGone = false;

private:
    void TellInstanceDone();
    bool PlayLineLipSync(int32_t lineID, PlaybackController* pController);
    FunctionBase* MakeCompletionHandler();
};

class DialogUI : public Periodic
{
public:
    static DialogUI& Get();

    DialogUI() = default;
    ~DialogUI() override;
    void Update() override;

    void Reset() { ClearTimedTexts(); }
    void ClearTimedTexts();
    void AddTimedText(int32_t instanceID, DialogExchange* pExchange, DialogItemInstance* pStarter = nullptr);
    // The item instance is going: its timed texts tell no one when they end.
    void ForgetStarter(const DialogItemInstance* pStarter);
    TimedText* FindTimedText(int32_t instanceID) const;
    void OnInstanceEnded(int32_t instanceID);
    const std::vector<TimedText*>& GetTimedTexts() const { return mTimedTexts; }

    void CallDlgBeginCallbacks(int32_t id) { Fire(mDlgBeginCallbacks, id); }
    void CallDlgEndCallbacks(int32_t id) { Fire(mDlgEndCallbacks, id); }
    void CallBranchBeginCallbacks(int32_t id) { Fire(mBranchBeginCallbacks, id); }
    void CallBranchEndCallbacks(int32_t id) { Fire(mBranchEndCallbacks, id); }
    void CallItemBeginCallbacks(int32_t id) { Fire(mItemBeginCallbacks, id); }
    void CallItemEndCallbacks(int32_t id) { Fire(mItemEndCallbacks, id); }
    void CallExchangeBeginCallbacks(int32_t id) { Fire(mExchangeBeginCallbacks, id); }
    void CallExchangeEndCallbacks(int32_t id) { Fire(mExchangeEndCallbacks, id); }
    static void NewChoiceCallback(int32_t id) { Get().Fire(Get().mNewChoiceCallbacks, id); }
    // Drops every registered callback (a script state going away).
    void ClearCallbacks();
    // The script function a dialog test calls: a reference to the named global (0 when it is
    // not a function). Forgetting drops the reference without releasing it (the state is gone).
    void SetDlgTestFunction(const String& functionName);
    void ForgetDlgTestFunction() { mDlgTestFunction = 0; }
    bool CallDlgTest(const String& a, const String& b);
    int32_t GetDlgTestFunction() const { return mDlgTestFunction; }

    CallbackList mNewChoiceCallbacks;
    CallbackList mDlgBeginCallbacks;
    CallbackList mDlgEndCallbacks;
    CallbackList mBranchBeginCallbacks;
    CallbackList mBranchEndCallbacks;
    CallbackList mItemBeginCallbacks;
    CallbackList mItemEndCallbacks;
    CallbackList mExchangeBeginCallbacks;
    CallbackList mExchangeEndCallbacks;

private:
    static void Fire(CallbackList& list, int32_t id);

    int32_t mDlgTestFunction = 0;
    std::vector<TimedText*> mTimedTexts;
};

// The defaults of the dialog choice agent module ("module_dialog_choice.prop"): parents
// "module_selectable.prop" and "module_text.prop", "Game Selectable", "Text Font", "Text String".
PropertySet* BuildDialogChoiceModuleProps();
// Gives "module_dialog_choice.prop" its default writer.
bool InstallDialogChoiceModuleDefaults();
