#pragma once
// What the scene code asks of the areas above it: sound, dialogs, playback controllers, the
// render objects' light environment, effect programs and render thread, particles and the
// acting palettes. Each area installs its routines from its engine steps; a routine left null
// (its area not built yet, or a test) does nothing.
// The scene's own cameras, lights, preloads, physics and subtitles, and the frame clock and
// preferences below it, are called directly.

class ContainerInterface;
class ParticleManager;
class ResourceAddress;
class Scene;
class Symbol;

struct SceneServices
{
    // Sound.
    void (*mpPrepareSceneChange)() = nullptr;
    void (*mpOnSceneClosed)(const Symbol& sceneName) = nullptr;
    void (*mpSetSceneEventBanks)(const Symbol& sceneName, ContainerInterface* pBanks) = nullptr;
    // The light-environment object the render objects sample.
    void (*mpCreateLightEnvironment)(Scene* pScene) = nullptr;
    void (*mpDeleteLightEnvironment)(Scene* pScene) = nullptr;
    // Particles: the per-frame update of a scene's manager, and its removal when the scene
    // closes (called only for a scene that made one).
    void (*mpUpdateParticleManager)(ParticleManager* pManager, float frameTime) = nullptr;
    void (*mpDeleteParticleManager)(Scene* pScene) = nullptr;
    // Closing every scene.
    void (*mpResetActingPalettes)() = nullptr;
    void (*mpResetDialogs)() = nullptr;
    // Playback controllers.
    void (*mpDeleteUnreferencedControllers)() = nullptr;
    void (*mpOnSceneTimeScaleChanged)(Scene* pScene) = nullptr;
    // Text objects: the marked-up ones lay out again; all of them lay out again.
    void (*mpRefreshTextRenderObjects)() = nullptr;
    void (*mpRefreshAllText)() = nullptr;
    // Effect programs: asks for every program an effect preload pack lists, its times moved by
    // the offset; false when there is no such pack.
    bool (*mpLoadEffectPreloadPack)(const ResourceAddress& address, float timeOffset) = nullptr;
    // A waiting scene preload on the main thread, once its batch has loaded: the frame being
    // built goes to the render thread, and the call returns when everything handed over is drawn.
    void (*mpFlushRenderThread)() = nullptr;
};

void SetSceneServices(const SceneServices& services);
const SceneServices& GetSceneServices();
