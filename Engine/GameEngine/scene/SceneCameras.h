#pragma once
// The scene's cameras, lights and capture routines as the rest of the engine plugs them in:
// the scene services they fill, and what the scene asks of the sound modules when it answers
// the sound system's questions about listener, player origin and reverb.
class Agent;
class String;
struct SceneSoundEventName;

// What the sound code's agent modules tell the scene; a hook left null answers nothing.
struct SceneAudioHooks
{
    // The listener-agent and player-origin names of the agent's listener settings module.
    bool (*mpGetListenerSettings)(Agent* pAgent, String& listenerName, String& playerOriginName) = nullptr;
    // The snapshot event of the agent's reverb module.
    bool (*mpGetReverbSnapshot)(Agent* pAgent, SceneSoundEventName& out) = nullptr;
};
void SetSceneAudioHooks(const SceneAudioHooks& hooks);
const SceneAudioHooks& GetSceneAudioHooks();
