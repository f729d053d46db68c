#pragma once
// Node kinds that play a chore on a playback controller: the shared chore player (pause, resume
// and stop reach the controller; a crossfade point authored in the chore ends the node early),
// the chore node and the exchange node, which makes an empty chore when it has lines but none.
#include "dialog/DlgNodeInstance.h"

class Chore;
class PlaybackController;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class DlgNodeInstanceChorePlayer : public DlgNodeInstance
{
public:
    DlgNodeInstanceChorePlayer(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node);
    ~DlgNodeInstanceChorePlayer() override;

    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    void Pause() override;
    void Resume() override;
    void OnStop() override;
    virtual Handle<Chore> GetChoreHandle() = 0;

    PlaybackController* GetController() const { return mpController.Get(); }
    void ReadCrossfadeTime();
    void CheckCrossfade();

    Ptr<PlaybackController> mpController;
    float mCrossfadeTime = -1.0f;

protected:
    // A new controller on the bottom scene, made while the manager names this run as the one
    // making a chore's controller; the chore system plays the chore on it through start.
    template <class Start>
    void MakeController(Start&& start);
};

class DlgNodeInstanceChore : public DlgNodeInstanceChorePlayer
{
public:
    using DlgNodeInstanceChorePlayer::DlgNodeInstanceChorePlayer;
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    Handle<Chore> GetChoreHandle() override;
};

class DlgNodeInstanceExchange : public DlgNodeInstanceChorePlayer
{
public:
    using DlgNodeInstanceChorePlayer::DlgNodeInstanceChorePlayer;
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void OnStop() override;
    Handle<Chore> GetChoreHandle() override;
    // An empty run-time chore for an exchange with lines but no chore; empty otherwise.
    Handle<Chore> MakeGeneratedChore();

    static const Symbol& GeneratedChoreName();
};
