#pragma once
// The clock of one playing thing (an animation, a chore, a voice line, a timed text): time,
// length, time scale, contribution with its fades, priority, and a tree of parent and children
// that share contribution, volume and activity. Every controller sits on one global list that
// the frame advances once; the same pass deletes the controllers nothing references any more.
// Mixer entries hang on their controller so that its changes reach the mixers. Main thread only.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CallbackList.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "scene/ObjOwner.h"

class AnimationMixerValueInfo;
class HandleObjectInfo;
class Scene;
class PlaybackController;

// Counted references; reaching 0 deletes nothing (the per-frame pass does).
void PtrAdjustRefCount(PlaybackController* pController, int delta);

// Contribution factors callers hand to mixers: 512 ones.
extern float kContributionOnes[512];
void InitializeContributionOnes();

class PlaybackController : public ObjOwner
{
public:
    ENGINE_POOLED_CLASS(PlaybackController);

    enum Flag : uint32_t
    {
        eFlagSkipConstantValues = 1u << 0,
        eFlagOwnerTimed = 1u << 1,
        eFlagStartPending = 1u << 2,
        eFlagEndReached = 1u << 3,
        eFlagActiveRequest = 1u << 4,
        eFlagPaused = 1u << 5,
        eFlagLooping = 1u << 6,
        eFlagSyncToParent = 1u << 7,
        eFlagFadingIn = 1u << 8,
        eFlagFadingOut = 1u << 9,
        eFlagFading = 1u << 10,
        eFlagScriptLocked = 1u << 11,
        eFlagDone = 1u << 12,
        eFlagVoice = 1u << 13,
        eFlagTimeSyncDisabled = 1u << 15,
        eFlagMusic = 1u << 16,
        eFlagEndPause = 1u << 17,
        eFlagDrift = 1u << 18,
        eFlagAmbient = 1u << 19,
        eFlagTimeSet = 1u << 20,
        eFlagContributionOff = 1u << 21,
        eFlagTimedTextLine = 1u << 22, // read by subtitles on the root
        eFlagPauseAfterFade = 1u << 23,
        eFlagActive = 1u << 24,
        eFlagSkipped = 1u << 25,
        eFlagPoseEvaluating = 1u << 26, // set around one pose value's evaluation
        eFlagMirrored = 1u << 27,
        eFlagRelativeMotion = 1u << 28, // transforms played under it are relative motion
    };

    using Method = void (PlaybackController::*)(PlaybackController& other);

    PlaybackController();
    virtual ~PlaybackController();
    PlaybackController(const PlaybackController&) = delete;
    PlaybackController& operator=(const PlaybackController&) = delete;

    void SetName(const Symbol& name) { mName = name; }
    void SetLength(float seconds) { mLength = seconds; }
    void SetTime(float seconds);
    void SetTimeFraction(float fraction) { SetTime(mLength * fraction); }
    float GetTotalTimeScale() const;
    void SetScene(Scene* pScene);
    Scene* GetScene() const;
    // This controller's own scene pointer (the root's is the one that counts): for callers that
    // already hold the root and see the whole scene type.
    const WeakPtr<Scene>& GetOwnScene() const { return mpScene; }
    void SetPriority(int32_t priority);
    void SetContribution(float contribution);
    void SetSoundVolume(float volume);
    void SetAdditiveMix(float mix);
    void SetLooping(bool looping);

    void Play();
    void Pause();
    void Stop();
    void SetActive(bool active);
    void SetActiveIfChanged(bool active);
    void Finish();
    void Kill();
    bool IsPaused() const;
    bool IsActive() const { return (mFlags & eFlagActive) != 0; }
    bool IsDone() const { return (mFlags & eFlagDone) != 0; }

    void FadeIn(float duration, int32_t mode);
    void FadeOut(float duration, int32_t mode);
    void FadeTo(float duration, float from, float to, bool pauseWhenDone, int32_t mode);
    static void CrossFade(PlaybackController* pFrom, PlaybackController* pTo, float duration, float target, int32_t flag);

    void SetParent(PlaybackController* pParent);
    PlaybackController* GetParent() const { return mpParent.Get(); }
    PlaybackController* GetRoot() const;
    PlaybackController* GetFirstChild() const { return mpFirstChild.Get(); }
    PlaybackController* GetNextSibling() const { return mpNextSibling.Get(); }
    void SyncToParent();

    void AddMixerEntry(AnimationMixerValueInfo* pEntry);
    void RemoveMixerEntry(AnimationMixerValueInfo* pEntry);
    AnimationMixerValueInfo* GetFirstMixerEntry() const { return mMixerEntries.mpHead; }
    int32_t GetMixerEntryCount() const { return mMixerEntries.mCount; }

    void AddResourceLock(HandleObjectInfo* pInfo);
    void ReleaseResourceLocks();
    int32_t GetResourceLockCount() const { return int32_t(mLockedResources.size()); }

    // The chore instance attached under the empty name (an object of the chore area).
    void SetChoreInst(void* pChoreInst, MetaClassDescription* pType);
    void* GetChoreInst() const;
    void RemoveChoreInst();
    bool HasChoreInst() const { return GetChoreInst() != nullptr; }

    // A callback bound to this controller (it counts a reference while it lives).
    FunctionBase* MakeCallback(Method method);
    void OnLinkedCompleted(PlaybackController& other);
    void OnLinkedActiveChanged(PlaybackController& other);
    // The callback SetParent leaves on the parent's completion list.
    void DetachFromParent(PlaybackController& parent);

    // The per-frame pass: advances every listed controller and deletes the unreferenced ones.
    static void UpdateAll(float gameStep, float realStep);
    static void DeleteUnreferenced() { UpdateAll(0.0f, 0.0f); }
    static void KillAll();
    // Marks the controllers of the scene as timed from outside (its time scale changed).
    static void OnSceneTimeScaleChanged(Scene* pScene);
    static PlaybackController* GetFirst() { return spHead; }
    PlaybackController* GetNext() const { return mpNextController; }
    static int32_t GetCount() { return sCount; }

    static int32_t MetaOperation_ScriptLock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetObjectName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    void Advance(float gameStep, float realStep);
    void UpdateFade(float t, float gameStep);

    // What the frame's pass reads of every controller comes first, together (48 bytes from
    // the flags to the first child); what mixers read follows.
    uint32_t mFlags = 0;
    float mSyncTime = 0.0f;
    float mLength = 0.0f;
    float mTime = 0.0f;
    float mTimeScale = 1.0f;
    std::atomic<int32_t> mRefCount{0};

private:
    Ptr<PlaybackController> mpParent;
    WeakPtr<Scene> mpScene;
    Ptr<PlaybackController> mpFirstChild;
    PlaybackController* mpNextController = nullptr;

public:
    int32_t mPriority = 0;
    float mContribution = 1.0f;
    float mAdditiveMix = 1.0f;
    float mEffectiveContribution = 1.0f;
    float mMixContribution = 0.0f;
    float mEffectiveSoundVolume = 1.0f;
    Symbol mName;
    float mSoundVolume = 1.0f;
    int32_t mLoops = 0;
    float mFadeStartTime = 0.0f;
    float mFadeDuration = 0.0f;
    float mFadeFrom = 0.0f;
    float mFadeTo = 0.0f;
    int32_t mFadeMode = 0;
    std::vector<HandleObjectInfo*> mLockedResources;
    CallbackList mEndCallbacks;
    CallbackList mCompleteCallbacks;
    CallbackList mActiveCallbacks;
    CallbackList mFadeCallbacks;

private:
    void DetachFromParent();
    void AdvanceOutOfRange(float t);
    void PropagateToChildren(float time);
    void PropagateSyncTime(float time);
    void PropagateContribution(float effective, bool notify);
    void PropagateSoundVolume(float effective);
    void PropagateActive(bool active, bool force);
    void SetMixContribution(float contribution);
    void DeactivateForEnd();
    void FireCallbacks(CallbackList& list);
    void FirstPassStep(float gameStep, float realStep);
    static void CompactTable();

    PlaybackController* mpPrevController = nullptr;
    // This controller's place in the frame's table (see the .cpp).
    uint32_t mTableIndex = 0;
    Ptr<PlaybackController> mpNextSibling;
    // The entries of the mixers that play values under this controller, linked through their
    // controller hooks.
    struct MixerEntryList
    {
        int32_t mCount = 0;
        AnimationMixerValueInfo* mpHead = nullptr;
        AnimationMixerValueInfo* mpTail = nullptr;
    };
    MixerEntryList mMixerEntries;

    static PlaybackController* spHead;
    static PlaybackController* spTail;
    static int32_t sCount;
};

META_DESCRIBED(PlaybackController);
META_DESCRIBED(Ptr<PlaybackController>);
