#pragma once
// The run-time record of one spoken line's text while the line plays. The line's player creates
// it, names the text source and hands over the playback controller that plays the line; the
// subtitle follows the controller's contribution each frame and tells the scripts when the line
// comes up and goes (create, destroy) and when a sequence of lines begins and ends. Main thread
// only.
#include <cstdint>
#include <set>

#include "core/CallbackList.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/Periodic.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class FunctionBase;
class PlaybackController;

class Subtitle : public Periodic
{
public:
    // Flag values set by the creator.
    static constexpr uint32_t kOpensSequence = 1;
    static constexpr uint32_t kClosesSequence = 2;
    // Bits of the controllers' flag words that skipping a line sets, and the one that keeps the
    // second language flag from suppressing.
    static constexpr uint32_t kRootSkippedFlag = 1u << 20;
    static constexpr uint32_t kSkippedFlag = 1u << 25;
    static constexpr uint32_t kIgnoreHiddenTextFlag = 1u << 22;
    // Values of the text sources' flag words that suppress a subtitle.
    static constexpr uint32_t kTextSuppressed = 0x4;
    static constexpr uint32_t kTextHiddenUnlessForced = 0x10;

    // What subtitles need of playback controllers, language resources, dialogs and text render
    // objects, which live above the scene area; their owners install these. A routine left
    // null answers the empty result (no contribution, no text, no flags, nothing bound).
    struct Services
    {
        void (*mpAdjustControllerRef)(PlaybackController* pController, int delta) = nullptr;
        float (*mpGetContribution)(PlaybackController* pController) = nullptr;
        float (*mpGetTime)(PlaybackController* pController) = nullptr;
        // The play time the controller hands to the controllers that follow it (the text
        // objects reveal and turn pages by it; it differs from mTime while following a parent).
        float (*mpGetElapsedTime)(PlaybackController* pController) = nullptr;
        float (*mpGetLength)(PlaybackController* pController) = nullptr;
        void (*mpSetTime)(PlaybackController* pController, float time) = nullptr;
        PlaybackController* (*mpGetParent)(PlaybackController* pController) = nullptr;
        uint32_t (*mpGetFlags)(PlaybackController* pController) = nullptr;
        void (*mpSetFlags)(PlaybackController* pController, uint32_t flags) = nullptr;
        // The completion list takes ownership; Remove deletes the first equal entry.
        void (*mpAddCompletionCallback)(PlaybackController* pController, FunctionBase* pCallback) = nullptr;
        void (*mpRemoveCompletionCallback)(PlaybackController* pController, const FunctionBase* pProbe) = nullptr;
        // The controller's int32 object data "dialog_instance"; false when it has none.
        bool (*mpGetDialogInstance)(PlaybackController* pController, int32_t& id) = nullptr;
        bool (*mpHasScene)(PlaybackController* pController) = nullptr;
        void (*mpSetScene)(PlaybackController* pController, Scene* pScene) = nullptr;
        // Binds the agent's text render object to the controller (null unbinds).
        void (*mpBindTextObject)(Agent* pAgent, PlaybackController* pController) = nullptr;
        // A text source's flags (false when it does not load) and whether its text, markup
        // stripped, is not empty; resource: a language resource, else a language record.
        bool (*mpGetSourceFlags)(const HandleBase& source, bool resource, uint32_t& flags) = nullptr;
        bool (*mpSourceHasText)(const HandleBase& source, bool resource) = nullptr;
        // The id of the record a text source names; false when it does not load.
        bool (*mpGetSourceId)(const HandleBase& source, bool resource, uint32_t& id) = nullptr;
        // Whether the dialog instance shows subtitles; false when there is no such instance.
        bool (*mpDialogShowsSubtitles)(int32_t dialogInstanceId, bool& shows) = nullptr;
    };
    static void SetServices(const Services& services);
    static const Services& GetServices();

    Subtitle();
    ~Subtitle() override;
    // An entry of its own at the list's tail, with its own controller reference and handle
    // locks; the other fields are copied.
    Subtitle(const Subtitle& other);
    Subtitle& operator=(const Subtitle&) = delete;

    void Update() override;

    // Follows a new controller (a previous one is left first).
    void DisplayCommon(PlaybackController* pController);
    void DisplayLanguageResource(PlaybackController* pController, const HandleBase& languageResource);
    void DisplayLanguageRes(PlaybackController* pController, const HandleBase& languageRes);
    void Detach();
    void BindDisplayAgent(const Ptr<Agent>& agent);
    PlaybackController* GetController() const { return mpController; }
    void AdvanceToEnd() { mbAdvanceToEnd = true; }
    bool IsSuppressed() const;
    bool HasText() const;
    // The completion callback: the controller is done with the line.
    void OnControllerDone();

    static void ClearAll();
    static Subtitle* FindById(int32_t id);
    static Subtitle* FindActiveByDialogInstance(int32_t dialogInstanceId);
    // The first subtitle that shows the record with the id (its language resource, else its
    // language record) while its controller contributes; null when none.
    static Subtitle* FindActiveForLanguageResource(uint32_t id);
    // The record id this subtitle shows; false when it names none that loads.
    bool GetRecordId(uint32_t& id) const;
    static void AdvanceActiveSubtitles();
    static void ClearActiveSequences();
    static const std::set<String>& GetActiveSequences();
    static void FireCreate(int32_t id);
    static void FireDestroy(int32_t id);
    static void BeginSequence(int32_t id);
    static void EndSequence(int32_t id);
    static CallbackList& GetCreateCallbacks();
    static CallbackList& GetDestroyCallbacks();
    static CallbackList& GetBeginSequenceCallbacks();
    static CallbackList& GetEndSequenceCallbacks();
    static Subtitle* GetFirst() { return spFirst; }
    Subtitle* GetNext() const { return mpNextSubtitle; }
    static int32_t GetCount() { return sCount; }

    // Every subtitle leaves its controller, then the callback lists empty (the script state's
    // shutdown runs the two apart, with the input handlers let go between them).
    static void OnScriptShutdown();
    static void ClearCallbackLists();
    // Describes the type and fills the scene's subtitle slot and the script shutdown hook.
    static void Install();
    // The language area gives the two line handles their locked-handle types.
    static void SetLineHandleTypes(MetaClassDescription* pResourceLock, MetaClassDescription* pResLock);

    Ptr<Agent> mpDisplayAgent;
    PlaybackController* mpController = nullptr; // counted through the services
    HandleBase mhLanguageResource;                // locked while held
    HandleBase mhLanguageRes;                     // locked while held
    int32_t mID = 0;
    int32_t mDialogInstanceID = -1;
    bool mbAdvanceToEnd = false;
    String mSequenceName;
    uint32_t mFlags = 0;
    float mLastContribution = 0.0f;

private:
    static int32_t NextId();
    void SetSource(HandleBase& keep, HandleBase& drop, const HandleBase& source);
    // Appends this subtitle to the list of all.
    void LinkLast();

    Subtitle* mpPrevSubtitle = nullptr;
    Subtitle* mpNextSubtitle = nullptr;

    static Subtitle* spFirst;
    static Subtitle* spLast;
    static int32_t sCount;
    static int32_t sNextSubtitleId;
};

META_DESCRIBED(Subtitle);
