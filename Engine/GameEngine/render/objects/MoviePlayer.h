#pragma once
// The movie player module: an agent under "module_movieplayer.prop" gets a MoviePlayer that
// names one diffuse texture of the agent's mesh as its surface and links that texture instance
// back to itself. Decoding and showing frames is not part of the engine: the per-frame,
// memory-pressure and draw hooks have no effect.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "render/objects/RenderObject_Mesh.h"

class Agent;
class PlaybackController;
class PropertySet;
void PtrAdjustRefCount(Agent* pAgent, int delta);
// The count of a controller held through Ptr<PlaybackController>. The count itself belongs to the
// animation area, above this one: that area hands its counter over while the program starts
// (SetPlaybackControllerCounter), so nothing here links against it.
void PtrAdjustRefCount(PlaybackController* pController, int delta);
using PlaybackControllerCounter = void (*)(PlaybackController* pController, int delta);
void SetPlaybackControllerCounter(PlaybackControllerCounter counter);

class MoviePlayer
{
public:
    MoviePlayer() = default;
    MoviePlayer(const MoviePlayer& other) = default;
    MoviePlayer& operator=(const MoviePlayer&) = delete;
    ~MoviePlayer();

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // The module's step and default file; once is enough.
    static void Install();

    void BindPropertyCallbacks(const Ptr<Agent>& agent);
    void SetTextureName(const String& name);
    void SetLooping(bool looping) { mbLooping = looping; }
    void SetVolumeScale(float scale) { mVolumeScale = scale; }
    // The chore that animates the movie keys; the player holds it counted.
    void SetPlaybackController(const Ptr<PlaybackController>& controller);

    static void UpdateAll() {}
    static void ReleaseMemory() {}
    bool UpdateTexture() { return false; }

    Ptr<Agent> mpAgent;
    String mMovieName;
    String mTextureName;
    bool mbLooping = false;
    float mVolumeScale = 2.0f;
    RenderObject_Mesh::TextureInstance* mpTextureInstance = nullptr;
    Ptr<PlaybackController> mpController;
};

META_DESCRIBED(MoviePlayer);
