#pragma once
// What the scene code asks of subsystems that sit above it or are not built yet (sound,
// cameras, lights, particles, preloading, dialogs, physics, playback controllers, the event
// log). Each subsystem installs its routines; a routine left null does nothing.
#include <cstdint>

class ContainerInterface;
class PropertySet;
class HandleBase;
class Scene;
class String;
class Symbol;

struct SceneServices
{
    // Sound.
    void (*mpPrepareSceneChange)() = nullptr;
    void (*mpOnSceneClosed)(const Symbol& sceneName) = nullptr;
    void (*mpSetSceneEventBanks)(const Symbol& sceneName, ContainerInterface* pBanks) = nullptr;
    // Cameras and lights of a scene.
    void (*mpPushCameraLayer)(Scene* pScene, const String& name) = nullptr;
    void (*mpDeleteCameraLayers)(Scene* pScene) = nullptr;
    void (*mpSetActiveCameraFromKey)(Scene* pScene, const String& name) = nullptr;
    void (*mpCreateDefaultLightGroup)(Scene* pScene) = nullptr;
    void (*mpDeleteLightGroups)(Scene* pScene) = nullptr;
    void (*mpCreateLightEnvironment)(Scene* pScene) = nullptr;
    void (*mpDeleteLightEnvironment)(Scene* pScene) = nullptr;
    void (*mpDeleteParticleManager)(Scene* pScene) = nullptr;
    // The scene's render objects are told of newly dirty bits.
    void (*mpNotifyRenderObjects)(Scene* pScene, uint32_t mask) = nullptr;
    // Walk boxes are loaded as soon as a scene takes them.
    void (*mpLoadWalkBoxes)(HandleBase& walkBoxes) = nullptr;
    // Closing every scene.
    void (*mpResetActingPalettes)() = nullptr;
    void (*mpResetDialogs)() = nullptr;
    void (*mpClearPreloadRecords)() = nullptr;
    void (*mpStopPhysics)() = nullptr;
    // Playback controllers.
    void (*mpDeleteUnreferencedControllers)() = nullptr;
    void (*mpOnSceneTimeScaleChanged)(Scene* pScene) = nullptr;
    // Frame clock.
    void (*mpResetFrameAverage)() = nullptr;
    // Preloading: runs the scene's preload record when it has one; answers whether it ran.
    bool (*mpPreloadScene)(Scene* pScene, bool wait) = nullptr;
    void (*mpClearSubtitleNames)() = nullptr;
    void (*mpFreeRetainedLoadBlocks)() = nullptr;
    // Time of the frame (already scaled) and the global script time scale; null: the frame clock.
    float (*mpGetFrameTime)() = nullptr;
    float (*mpGetTimeScale)() = nullptr;
    float (*mpGetGameTime)() = nullptr;
};

void SetSceneServices(const SceneServices& services);
const SceneServices& GetSceneServices();

// The user preferences (read at every open for "Legacy Chore Camera Layers"); installed by
// their owner, null while they are not loaded.
void SetScenePreferencesGetter(PropertySet* (*getter)());
