// What the scene area asks of playback controllers: the walk animator's controllers, the
// subtitles' controller routines and the scene's controller steps, filled from the animation
// area's engine life.
#include "animation/PlaybackControllerServices.h"

#include "animation/PlaybackController.h"
#include "meta/Meta.h"
#include "scene/SceneServices.h"
#include "scene/Subtitle.h"
#include "scene/WalkAnimator.h"

namespace
{
// The walk animator's view of a controller. It holds one reference on the controller; the
// controller outlives it until the next frame pass finds it unreferenced.
class WalkPlaybackController final : public WalkController
{
public:
    WalkPlaybackController() : mpController(new PlaybackController()) {}

    // The wrapper keeps its own count, which starts at 0, and deletes itself when a change brings
    // it back to 0, so it must be created with new. Deleting it drops its reference on the
    // playback controller, which stays on the global list until the frame pass.
    void AdjustRefCount(int32_t delta) override
    {
        mRefCount += delta;
        if (mRefCount == 0)
            delete this;
    }
    void SetPriority(int32_t priority) override { mpController->SetPriority(priority); }
    void SetLooping(bool looping) override { mpController->SetLooping(looping); }
    void SetLength(float seconds) override { mpController->SetLength(seconds); }
    float GetTime() const override { return mpController->mTime; }
    void SetTime(float time) override { mpController->SetTime(time); }
    float GetContribution() const override { return mpController->mContribution; }
    void SetContribution(float contribution) override { mpController->SetContribution(contribution); }
    void SetTimeScale(float scale) override { mpController->mTimeScale = scale; }
    void SetName(const Symbol& name) override { mpController->SetName(name); }
    bool IsActive() const override { return mpController->IsActive(); }
    void SetActive(bool active) override { mpController->SetActiveIfChanged(active); }
    void Play() override { mpController->Play(); }
    void Pause() override { mpController->Pause(); }
    void Stop() override { mpController->Stop(); }
    void Kill() override { mpController->Kill(); }
    void FadeIn(float seconds) override { mpController->FadeIn(seconds, 0); }
    void FadeOut(float seconds) override { mpController->FadeOut(seconds, 0); }
    // A null pFrom is passed on as a null source. Any other pFrom must be a
    // WalkPlaybackController, because the static_cast doesn't check; controllers made through the
    // mpCreateController hook below are.
    void CrossFadeFrom(WalkController* pFrom, float seconds, float contribution) override
    {
        PlaybackController* pFromController = pFrom ? static_cast<WalkPlaybackController*>(pFrom)->mpController.Get() : nullptr;
        PlaybackController::CrossFade(pFromController, mpController.Get(), seconds, contribution, 0);
    }
    // Returns the bare object together with its type and adds no reference.
    // GetWalkControllerPlayback compares that type before it casts, so another kind of
    // WalkController can answer with an object of its own.
    void* GetScriptObject(MetaClassDescription*& type) override
    {
        type = GetMetaClassDescription<PlaybackController>();
        return mpController.Get();
    }

private:
    int32_t mRefCount = 0;
    Ptr<PlaybackController> mpController;
};

// Reads the number attached to the controller under "dialog_instance". When there is none, id
// keeps the caller's value and the result is false. pController must not be null.
bool GetDialogInstance(PlaybackController* pController, int32_t& id)
{
    static const Symbol kDialogInstance("dialog_instance");
    const auto* pId = static_cast<const int32_t*>(pController->GetObjData(GetMetaClassDescription<int32_t>(), kDialogInstance));
    if (!pId)
        return false;
    id = *pId;
    return true;
}
} // namespace

PlaybackController* GetWalkControllerPlayback(WalkController* pController)
{
    if (!pController)
        return nullptr;
    // Starts as null so that an implementation which leaves the type unset fails the comparison
    // below and yields null.
    MetaClassDescription* pType = nullptr;
    void* pObject = pController->GetScriptObject(pType);
    return pType == GetMetaClassDescription<PlaybackController>() ? static_cast<PlaybackController*>(pObject) : nullptr;
}

// Each of the three tables is read, changed and written back whole, so hooks that another area has
// already filled in stay in place. Starting from an empty table would drop them.
void InstallPlaybackControllerServices()
{
    WalkAnimatorServices walk = GetWalkAnimatorServices();
    // The new wrapper has a count of 0; the returned Ptr takes the first reference.
    walk.mpCreateController = [] { return Ptr<WalkController>(new WalkPlaybackController()); };
    SetWalkAnimatorServices(walk);

    Subtitle::Services subtitles = Subtitle::GetServices();
    subtitles.mpAdjustControllerRef = [](PlaybackController* p, int delta) { PtrAdjustRefCount(p, delta); };
    subtitles.mpGetContribution = [](PlaybackController* p) { return p->mContribution; };
    subtitles.mpGetTime = [](PlaybackController* p) { return p->mTime; };
    // Elapsed time comes from mSyncTime, while mpGetTime above reads mTime; the two fields are
    // separate and may differ.
    subtitles.mpGetElapsedTime = [](PlaybackController* p) { return p->mSyncTime; };
    subtitles.mpGetLength = [](PlaybackController* p) { return p->mLength; };
    subtitles.mpSetTime = [](PlaybackController* p, float time) { p->SetTime(time); };
    subtitles.mpGetParent = [](PlaybackController* p) { return p->GetParent(); };
    subtitles.mpGetFlags = [](PlaybackController* p) { return p->mFlags; };
    // Replaces the whole flag word. A caller that wants to change one bit has to read the flags
    // first and write them back with the others unchanged.
    subtitles.mpSetFlags = [](PlaybackController* p, uint32_t flags) { p->mFlags = flags; };
    subtitles.mpAddCompletionCallback = [](PlaybackController* p, FunctionBase* pCallback) { p->mCompleteCallbacks.Add(pCallback); };
    // The probe is a callback built with the same object and method as the one to remove; it need
    // not be the object that was added.
    subtitles.mpRemoveCompletionCallback = [](PlaybackController* p, const FunctionBase* pProbe) { p->mCompleteCallbacks.Remove(pProbe); };
    subtitles.mpGetDialogInstance = &GetDialogInstance;
    subtitles.mpHasScene = [](PlaybackController* p) { return p->GetScene() != nullptr; };
    subtitles.mpSetScene = [](PlaybackController* p, Scene* pScene) { p->SetScene(pScene); };
    Subtitle::SetServices(subtitles);

    SceneServices scene = GetSceneServices();
    // This is the normal frame pass run with both steps at 0, so unreferenced controllers go
    // without time being advanced.
    scene.mpDeleteUnreferencedControllers = &PlaybackController::DeleteUnreferenced;
    scene.mpOnSceneTimeScaleChanged = &PlaybackController::OnSceneTimeScaleChanged;
    SetSceneServices(scene);
}
