/*
 * Ties a movie player to an agent and to one texture of the agent's mesh. Install registers the
 * attach step and the default keys; attaching creates a player, binds a callback to each of the
 * five keys and runs them once. The texture key links player and texture instance in both
 * directions, looping and volume are stored, and the name and playing keys have handlers that do
 * nothing. Counting of playback controllers goes through a function pointer that has to be set
 * before the first controller is held.
 */
#include "render/objects/MoviePlayer.h"

#include "core/FunctionBase.h"
#include "core/Seams.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"

namespace
{
// constinit sets the null before any run-time initialiser runs, so a counter installed during
// start-up cannot be overwritten by it later.
constinit PlaybackControllerCounter sControllerCounter = nullptr;
const Seams::Table sControllerCounterSeams("PlaybackControllerCounter", {
    SEAM_VARIABLE("counter", sControllerCounter),
});

// Adapts one property key to a plain function on a player. The handlers are lambdas without
// captures, which convert to function pointers and so can be compared in IsEqual.
template <class T>
class PlayerKey final : public FunctionBase
{
public:
    using Fn = void (*)(MoviePlayer*, const T&);
    PlayerKey(MoviePlayer* player, Fn fn) : mpPlayer(player), mpFn(fn) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // The cast succeeds only for the same T, so callbacks for different value types are never
        // equal.
        const auto* o = dynamic_cast<const PlayerKey*>(other);
        return o && o->mpPlayer == mpPlayer && o->mpFn == mpFn;
    }
    void* GetTarget() const override { return mpPlayer; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* type) override
    {
        // The type must match exactly and nothing is converted: an int32_t sent to the float
        // volume key is ignored, as is a null value.
        if (value && type == GetMetaClassDescription<T>())
            mpFn(mpPlayer, *static_cast<const T*>(value));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    MoviePlayer* mpPlayer;
    Fn mpFn;
};

// The index must be 0 to 4 and is not checked. The order is shared with CreateModuleProps and
// BindPropertyCallbacks, so moving an entry here means renumbering both.
const Symbol& Key(int32_t i)
{
    static const Symbol kKeys[5] = {Symbol("Movie name"), Symbol("Movie texture name"), Symbol("Movie looping"),
                                    Symbol("Movie playing"), Symbol("Movie volume scale")};
    return kKeys[i];
}
} // namespace

void SetPlaybackControllerCounter(PlaybackControllerCounter counter)
{
    sControllerCounter = counter;
}

// Only a controller that exists is counted, and the animation area that makes controllers has
// installed its counter before any of them.
void PtrAdjustRefCount(PlaybackController* pController, int delta)
{
    sControllerCounter(pController, delta);
}

MoviePlayer::~MoviePlayer()
{
    SetPlaybackController(nullptr);
    mpAgent = nullptr;
}

void MoviePlayer::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(Key(0), String(), true);
    set.SetKeyValue(Key(1), String(), true);
    set.SetKeyValue(Key(2), false, true);
    set.SetKeyValue(Key(3), false, true);
    set.SetKeyValue(Key(4), 2.0f, true);
}

void MoviePlayer::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    auto* pPlayer = new MoviePlayer();
    // Binding already runs the texture handler, which searches the agent's node, so the mesh must
    // be on the node by now for the link to be made.
    pPlayer->BindPropertyCallbacks(agent);
    agent->mpNode->AddObjData(pPlayer, Symbol());
}

void MoviePlayer::Install()
{
    SetAgentModuleAttach("MoviePlayer", &AttachToAgent);
    SetAgentModuleDefaults("module_movieplayer.prop", &CreateModuleProps);
}

void MoviePlayer::BindPropertyCallbacks(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* p = agent ? agent->GetAgentProps() : nullptr;
    if (!p)
        return;
    p->AddKeyCallback(Key(0), new PlayerKey<String>(this, [](MoviePlayer*, const String&) {}));
    p->AddKeyCallback(Key(1), new PlayerKey<String>(this, [](MoviePlayer* m, const String& s) { m->SetTextureName(s); }));
    p->AddKeyCallback(Key(2), new PlayerKey<bool>(this, [](MoviePlayer* m, const bool& v) { m->SetLooping(v); }));
    p->AddKeyCallback(Key(3), new PlayerKey<bool>(this, [](MoviePlayer*, const bool&) {}));
    p->AddKeyCallback(Key(4), new PlayerKey<float>(this, [](MoviePlayer* m, const float& v) { m->SetVolumeScale(v); }));
    p->CallAllCallbacks(this);
}

void MoviePlayer::SetTextureName(const String& name)
{
    if (name == mTextureName)
        return;
    // The old link is undone before the new search, so at most one texture points at this player.
    // Going from "a" to "b", the instance for "a" loses its player first, then "b" receives it; if
    // "b" is not found, the player stays unlinked.
    if (mpTextureInstance)
    {
        mpTextureInstance->SetMoviePlayer(nullptr);
        mpTextureInstance = nullptr;
    }
    if (mpAgent && mpAgent->mpNode)
        if (RenderObject_Mesh* pMesh = mpAgent->mpNode->GetObjData<RenderObject_Mesh>(Symbol()))
            if (RenderObject_Mesh::TextureInstance* pTexture = pMesh->FindTextureInstance(Symbol(name)))
            {
                pTexture->SetMoviePlayer(this);
                mpTextureInstance = pTexture;
            }
    mTextureName = name;
}

// Assigning the Ptr counts the new controller up and the old one down through the installed
// counter; passing null, as the destructor does, just releases.
void MoviePlayer::SetPlaybackController(const Ptr<PlaybackController>& controller)
{
    mpController = controller;
}

META_DESCRIBE(MoviePlayer)
{
    b.Name("MoviePlayer");
    b.MemberAt("mpAgent", MetaMemberOffset(&MoviePlayer::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
}
