#include "script/ScriptInputHost.h"

#include "platform/Cursor.h"
#include "platform/InputMapper.h"
#include "script/ScriptManager.h"

namespace
{
ScriptManager::InputEvent ToScriptEvent(const InputScriptEvent& event)
{
    ScriptManager::InputEvent out;
    out.mCode = event.mCode;
    out.mType = event.mType;
    out.mX = event.mX;
    out.mY = event.mY;
    out.mController = event.mController;
    // The input code carries agents as weak-pointer targets; only the scene area knows which
    // of them are agents.
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    out.mpAgent = event.mpAgent && hooks.AgentFromWeakPointer ? hooks.AgentFromWeakPointer(event.mpAgent) : nullptr;
    out.mAgentName = event.mAgentName;
    return out;
}

class ScriptManagerInputHost final : public InputScriptHost
{
public:
    int32_t RefGlobal(const String& name) override
    {
        return ScriptManager::RefGlobal(name);
    }

    void ReleaseReference(int32_t reference) override
    {
        if (reference != 0 && reference != -1)
            ScriptManager::ReleaseReference(reference);
    }

    void CallFunction(int32_t functionReference, const InputScriptEvent& event) override
    {
        if (functionReference == 0 || functionReference == -1)
            return;
        ScriptManager::CallInputHandler(functionReference, ToScriptEvent(event));
    }

    void CallHandlerMethod(int32_t handlerReference, const String& name, const InputScriptEvent& event) override
    {
        if (handlerReference == 0 || handlerReference == -1)
            return;
        ScriptManager::CallInputHandlerMethod(handlerReference, name, ToScriptEvent(event));
    }
};

ScriptManagerInputHost sHost;
} // namespace

InputScriptHost* GetScriptInputHost()
{
    return &sHost;
}

void InstallScriptInputHost()
{
    SetInputScriptHost(&sHost);
}

void ShutdownScriptInput()
{
    // The script text "InputMapperDeactivateAll()" has run by now; mappers a script left active
    // (or all of them, without the input functions) are deactivated here so that no cached
    // function reference outlives the state.
    InputMapper::DeactivateAll();
    InputMapper::ReleaseAllHandlers();
    ClearAllRolloverCallbacks();
    if (GetInputScriptHost() == &sHost)
        SetInputScriptHost(nullptr);
}
