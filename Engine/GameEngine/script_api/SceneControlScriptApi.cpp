// Script functions that ask for scenes to be opened, added and closed. They only leave
// requests: the scene pass of the next frame serves them.
#include <cstdio>

#include "core/Console.h"
#include "core/MTQueuedAction.h"
#include "lua.hpp"
#include "resources/MainThreadActions.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "scene/LocationInfo.h"
#include "scene/PreloadPackage.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/SceneCallbackText.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// A scene's resource name always carries the "scene" extension.
String SceneResourceName(lua_State* L, int index)
{
    // Str gives the empty text for an argument that is no string or number, so the extension is
    // set on whatever comes back and nothing is rejected here. Setting it lets scripts leave it
    // out: "office" becomes "office.scene".
    String name = Str(L, index);
    name.SetExtension("scene");
    return name;
}

// The text run once the scene is open. A number counts as a string.
String CallbackText(lua_State* L, const String& sceneName, bool openWithNameOnly)
{
    // Four outcomes. With one argument and openWithNameOnly, "office.scene" gives "office()". With
    // no string or number in second place the text is empty. A third argument that is text or a
    // number makes a quoted call: "Foo" and "a" give Foo("a"). Otherwise "Foo" becomes "Foo()",
    // while "Foo(1)" already has a bracket and stays as written.
    const int count = lua_gettop(L);
    if (openWithNameOnly && count == 1)
    {
        const size_t dot = sceneName.rfind('.');
        String text = dot == String::npos ? sceneName : String(sceneName.substr(0, dot));
        text += "()";
        return text;
    }
    if (count < 2 || !lua_isstring(L, 2))
        return String();
    String text = Str(L, 2);
    if (count >= 3 && lua_isstring(L, 3))
    {
        // The argument pointer belongs to the Lua value in slot 3. CallWithText copies its bytes
        // into a String before this returns, so callers may clear the stack afterwards, but not
        // before. The length travels along so that zero bytes inside the text survive.
        size_t length = 0;
        const char* argument = Text(L, 3, &length);
        return SceneCallbackText::CallWithText(text, argument, length);
    }
    if (text.find('(') == String::npos)
        text += "()";
    return text;
}

ResourceAddress SceneAddress(const String& name)
{
    return ParseResourceAddress(std::string_view(name.data(), name.size()));
}

// A scene that is not there is passed over when the request is served, a frame later, without
// a word: the call says so at once.
void NoteIfNoScene(const char* function, const ResourceAddress& address, const String& name)
{
    // Looking up the handle's info does not ask for a load. The note is left out when any one of
    // three things holds: the scene is loaded, it is a runtime object, or its resource exists. The
    // result is not returned, so callers make their request either way.
    Handle<Scene> handle;
    handle.SetObject(address, GetMetaClassDescription<Scene>());
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo || (!pInfo->IsLoaded() && !pInfo->IsRuntime() && !pInfo->ResourceExists()))
        NoteMissing(function, "scene", name);
}

// Both the name and the callback text must be built before lua_settop clears the arguments they
// come from. The pre-open callback is called before the request is made, so whatever it does
// happens ahead of the opening.
int SceneOpen(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    const String text = CallbackText(L, name, true);
    lua_settop(L, 0);
    const ResourceAddress address = SceneAddress(name);
    NoteIfNoScene("SceneOpen", address, name);
    Scene::CallPreOpenCallback(name);
    Scene::RequestOpen(address, text);
    return 0;
}

// Differs from SceneOpen in two ways: a lone name produces no callback text, and no pre-open
// callback is called.
int SceneAdd(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    const String text = CallbackText(L, name, false);
    lua_settop(L, 0);
    NoteIfNoScene("SceneAdd", SceneAddress(name), name);
    Scene::RequestAdd(SceneAddress(name), text);
    return 0;
}

// The scene is named by Symbol rather than by address, and a name that matches nothing is not
// reported here. The extension is still added first, so "office" and "office.scene" ask for the
// same scene.
int SceneRemove(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    lua_settop(L, 0);
    Scene::RequestRemove(Symbol(name));
    return 0;
}

// Arguments are not read and stay on the stack, so the call hands them back as its results.
int SceneRemoveAll(lua_State* L)
{
    Scene::RemoveAllScenes();
    return lua_gettop(L);
}

// ---- preloading ----

constexpr char kPackageExtension[] = "preloadpackagerts";

// Runs the open scene's own package once it loads; the immediate form waits for every resource
// and may not skip render resources.
void PreloadOpenScene(Scene* pScene, float priority, int32_t group, bool immediate)
{
    // The runtime data handle can hold an object of another type, so its type description is
    // compared before the static_cast; without that test the cast could reinterpret a foreign
    // object. Scripts count groups from 1 and Preload from 0, so the default group 1 is passed as
    // 0.
    if (!pScene || !pScene->mhPreloadRuntimeData.GetObject())
        return;
    if (pScene->mhPreloadRuntimeData.GetTypeDescription() !=
        GetMetaClassDescription<PreloadPackage::RuntimeDataScene>())
        return;
    auto* pPackage = static_cast<PreloadPackage::RuntimeDataScene*>(pScene->mhPreloadRuntimeData.GetObject());
    if (pPackage)
        pPackage->Preload(priority, group - 1, immediate, !immediate);
}

// Carries a ScenePreload request over to the time when the scene and its package have finished
// loading. It keeps its own handle, priority and group because the script call that made it has
// long returned by then.
class PreloadSceneAsQueuedAction : public MTQueuedAction
{
public:
    PreloadSceneAsQueuedAction(const Handle<Scene>& scene, float priority, int32_t group)
        : mhScene(scene), mPriority(priority), mGroup(group)
    {
    }
    void Execute() override
    {
        // The condition it was posted with decides only when this runs, so the handle is tested
        // again before its object is used. A scene that did not load is logged by the CRC of its
        // name. The immediate form never comes this way, hence the fixed false.
        if (mhScene.IsLoaded())
            PreloadOpenScene(mhScene.GetObject(), mPriority, mGroup, false);
        else
            ConsolePrintf("Scene preload: %llu is not loaded\n",
                          static_cast<unsigned long long>(mhScene.GetObjectName().GetCRC()));
    }

private:
    Handle<Scene> mhScene;
    float mPriority;
    int32_t mGroup;
};

// The package handle of a scene resource: the scene's name followed by the package extension.
HandleBase ScenePackageHandle(const Handle<Scene>& scene)
{
    // Nothing is stripped from the scene's name: one called "office.scene" leads to
    // "office.scene.preloadpackagerts". The handle is looked up here but not loaded; ScenePreload
    // asks for that itself.
    HandleBase package;
    MetaClassDescription* pType = GetMetaClassDescription<PreloadPackage::RuntimeDataScene>();
    const Symbol name = scene.GetObjectName().Concat(".").Concat(kPackageExtension);
    ScriptManager::GetHandle(package, ResourceAddress(name, eResourceScheme_Locator), pType);
    return package;
}

// Takes scene, priority, group (1 if absent) and the immediate flag (false if absent). A scene
// given by name or symbol and not immediate is loaded in the background and its package run later.
// Everything else works at once on a scene that is already open.
int ScenePreload(lua_State* L)
{
    const int count = lua_gettop(L);
    const float priority = Number(L, 2);
    const int32_t group = count >= 3 ? Int(L, 3) : 1;
    const bool immediate = count >= 4 && Bool(L, 4);
    Handle<Scene> scene;
    // Other kinds of value, such as a table, leave the handle empty and so fall through to the
    // open-scene path below.
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER || ScriptManager::IsSymbol(L, 1))
        scene = ScriptManager::ToHandle<Scene>(L, 1);
    if (!scene.IsEmpty() && !immediate)
    {
        lua_settop(L, 0);
        if (HandleObjectInfo* pInfo = scene.GetHandleObjectInfo())
            pInfo->LoadAsync(priority);
        HandleBase package = ScenePackageHandle(scene);
        if (HandleObjectInfo* pInfo = package.GetHandleObjectInfo())
            pInfo->LoadAsync(priority);
        // Both loads are requested before the action is posted. The AND condition holds it back
        // until both handles are done, since PreloadOpenScene needs the scene object and its
        // runtime data together.
        MTQRef<MTQueuedAction> action(new PreloadSceneAsQueuedAction(scene, priority, group));
        MTQueuedAction::Post(action, ANDCondition::Create(AsyncLoadingOfHandleComplete::Create(scene),
                                                          AsyncLoadingOfHandleComplete::Create(package)));
        return 0;
    }
    // Argument 1 is read a second time here, which works because the stack is cleared only inside
    // the branch above, and that branch returns.
    Ptr<Scene> open = ToOpenScene(L, 1);
    lua_settop(L, 0);
    PreloadOpenScene(open.Get(), priority, group, immediate);
    return 0;
}

// The switch is set on PreloadPackage as a whole, not on one scene.
int SceneSetSkipRenderResroucesDuringPreload(lua_State* L)
{
    const bool skip = Bool(L, 1);
    lua_settop(L, 0);
    PreloadPackage::SetSkipRenderResourcesDuringPreload(skip);
    return 0;
}

// ---- scene state ----

int SceneHide(lua_State* L)
{
    // The flag follows Lua truth: a missing second argument is false and unhides the scene, while
    // the number 0 counts as true and hides it.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const bool hidden = Bool(L, 2);
    lua_settop(L, 0);
    if (scene)
        scene->SetHidden(hidden);
    return 0;
}

int SceneIsHidden(lua_State* L)
{
    // Gives three answers: true or false for an open scene, nil when none is found, so a script
    // can tell "visible" from "not there".
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    if (scene)
        lua_pushboolean(L, scene->mbHidden ? 1 : 0);
    else
        lua_pushnil(L);
    return 1;
}

// A key of the scene's own agent's property set.
template <class T>
void SetSceneAgentKey(Scene* pScene, const char* key, const T& value)
{
    // A missing scene, agent or property set ends the call quietly. The local Ptr holds the agent
    // while its properties are written.
    Ptr<Agent> agent = pScene ? pScene->GetSceneAgent() : nullptr;
    if (PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr)
        pProps->SetKeyValue(Symbol(key), value, true);
}

int SceneSetRenderPriority(lua_State* L)
{
    // The key's value type comes from the variable passed, here int32_t; changing that variable's
    // type would change what is stored.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const int32_t priority = Int(L, 2);
    lua_settop(L, 0);
    SetSceneAgentKey(scene.Get(), "Scene Render Priority", priority);
    return 0;
}

int SceneAddReference(lua_State* L)
{
    // The reference is resolved only if the scene was found, and added only once it has loaded; a
    // failed load leaves the scene as it was.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Handle<Scene> reference = scene ? ScriptManager::ToHandle<Scene>(L, 2) : Handle<Scene>();
    lua_settop(L, 0);
    if (scene && !reference.IsEmpty() && reference.EnsureLoaded())
        scene->AddReferencedScene(reference);
    return 0;
}

int SceneAddAgent(lua_State* L)
{
    // An agent already described in the scene has its entry reset in place, so no second entry
    // appears under the same name. A new name goes to CreateAgent in an active scene and to
    // AddAgentInfo otherwise. A property set that is empty or fails to load changes nothing.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const String name = Str(L, 2);
    Handle<PropertySet> props = scene ? ScriptManager::ToPropertySetHandle(L, 3) : Handle<PropertySet>();
    lua_settop(L, 0);
    if (!scene || props.IsEmpty() || !props.EnsureLoaded())
        return 0;
    if (Scene::AgentInfo* pInfo = scene->FindAgentInfo(Symbol(name)))
    {
        // The entry is added anew: it starts at the origin, kept and visible, with the new set.
        PropertySet& start = pInfo->mAgentSceneProps;
        // The location is read, altered and written back, so that whatever else it holds beside
        // the initial transform is kept.
        LocationInfo location;
        start.GetKeyValue(SceneKeys::LocationInfo(), location, true);
        location.SetInitialLocalTransform(Transform(Quaternion(), Vector3()));
        start.SetKeyValue(SceneKeys::LocationInfo(), location, true);
        start.SetKeyValue(SceneKeys::Transient(), false, true);
        start.SetKeyValue(SceneKeys::StartVisibility(), true, true);
        scene->SetAgentInfoParent(pInfo, props);
        return 0;
    }
    if (scene->IsActive())
        scene->CreateAgent(name, props, Vector3(), Quaternion(), false, false);
    else
        scene->AddAgentInfo(name, props, Vector3(), Quaternion(), false, false);
    return 0;
}

int SceneDeleteAgent(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const Symbol name(Str(L, 2));
    lua_settop(L, 0);
    if (scene)
        scene->DeleteAgent(name);
    return 0;
}

int SceneSetWalkBoxes(lua_State* L)
{
    // The walk boxes must load before their handle is stored in the scene agent's properties;
    // otherwise the earlier value stays.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Handle<WalkBoxes> boxes = scene ? ScriptManager::ToHandle<WalkBoxes>(L, 2) : Handle<WalkBoxes>();
    lua_settop(L, 0);
    if (scene && !boxes.IsEmpty() && boxes.EnsureLoaded())
        SetSceneAgentKey(scene.Get(), "Walk Boxes", boxes);
    return 0;
}

int SceneAddOnCameraChangeCallback(lua_State* L)
{
    // Names are appended without a search for duplicates, so adding "OnCam" twice leaves two
    // entries.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    const String name = Str(L, 2);
    lua_settop(L, 0);
    if (scene)
        scene->mCameraChangeCallbacks.push_back(name);
    return 0;
}

// ---- start state ----

constexpr int32_t kAllAgentParts = 0x0FFFFFFF;

int SceneCaptureAgentInfo(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    // Only 1 and 2 select a single part. A missing argument reads 0 and, like 3 or any other
    // number, captures everything.
    const int32_t which = count >= 3 ? Int(L, 3) : 0;
    lua_settop(L, 0);
    if (scene && agent)
        scene->CaptureAgentInfo(agent, which == 1 || which == 2 ? which : kAllAgentParts);
    return 0;
}

int SceneRestoreAllAgents(lua_State* L)
{
    Ptr<Scene> scene = ToOpenScene(L, 1);
    lua_settop(L, 0);
    if (scene)
        scene->RestoreAllAgents(kAllAgentParts);
    return 0;
}

// Changes the start transform kept in the agent's description, when the scene has one.
template <class Change>
void ChangeStartTransform(lua_State* L, Change change)
{
    // Clears the stack before returning, so callers must read their own arguments first. The
    // location is read, changed and stored as a whole: setting the position keeps the rotation,
    // and the reverse.
    Ptr<Scene> scene = ToOpenScene(L, 1);
    Scene::AgentInfo* pInfo = scene ? scene->FindAgentInfo(Symbol(Str(L, 2))) : nullptr;
    if (pInfo)
    {
        LocationInfo location;
        pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, true);
        change(location);
        pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), location, true);
    }
    lua_settop(L, 0);
}

int SceneSetAgentStartPosition(lua_State* L)
{
    // Read before ChangeStartTransform empties the stack. A missing coordinate becomes 0, not the
    // old value.
    const Vector3 position{Number(L, 3), Number(L, 4), Number(L, 5)};
    ChangeStartTransform(L, [&](LocationInfo& location) { location.SetInitialLocalPosition(position); });
    return 0;
}

int SceneSetAgentStartQuaternion(lua_State* L)
{
    // The four components are passed on in argument order and not normalised here.
    const Quaternion rotation{Number(L, 3), Number(L, 4), Number(L, 5), Number(L, 6)};
    ChangeStartTransform(L, [&](LocationInfo& location) { location.SetInitialLocalRotation(rotation); });
    return 0;
}

// Scripts call these functions by the exact spelling in this table, so a renamed entry breaks its
// callers. ScenePrepareToRender stays callable but only discards its arguments.
const ScriptFunctionRegistration kSceneControlFunctions[] = {
    {"SceneOpen", SceneOpen},
    {"SceneAdd", SceneAdd},
    {"SceneRemove", SceneRemove},
    {"SceneRemoveAll", SceneRemoveAll},
    {"ScenePreload", ScenePreload},
    {"SceneSetSkipRenderResroucesDuringPreload", SceneSetSkipRenderResroucesDuringPreload},
    {"ScenePrepareToRender", DoNothing},
    {"SceneHide", SceneHide},
    {"SceneIsHidden", SceneIsHidden},
    {"SceneSetRenderPriority", SceneSetRenderPriority},
    {"SceneAddReference", SceneAddReference},
    {"SceneAddAgent", SceneAddAgent},
    {"SceneDeleteAgent", SceneDeleteAgent},
    {"SceneSetWalkBoxes", SceneSetWalkBoxes},
    {"SceneAddOnCameraChangeCallback", SceneAddOnCameraChangeCallback},
    {"SceneCaptureAgentInfo", SceneCaptureAgentInfo},
    {"SceneRestoreAllAgents", SceneRestoreAllAgents},
    {"SceneSetAgentStartPosition", SceneSetAgentStartPosition},
    {"SceneSetAgentStartQuaternion", SceneSetAgentStartQuaternion},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiSceneControlList, nullptr, kSceneControlFunctions);

// The argument as a quoted script string: every byte that could end the literal or change its
// meaning is escaped, so the callback receives the text unchanged and can run nothing else.
static void AppendQuoted(String& text, const char* argument, size_t length)
{
    // The loop runs by length, not to a terminator, so a zero byte is written as \000 instead of
    // cutting the text short.
    text += '"';
    for (size_t i = 0; i < length; ++i)
    {
        // Made unsigned first: where char is signed, bytes from 0x80 up would be negative, pass
        // the test for control characters and be escaped wrongly. They are copied as they are,
        // which keeps UTF-8 text whole.
        const unsigned char c = static_cast<unsigned char>(argument[i]);
        if (c == '"' || c == '\\')
        {
            text += '\\';
            text += static_cast<char>(c);
        }
        else if (c < 0x20 || c == 0x7f)
        {
            // Always three digits, because Lua reads up to three. A newline followed by "5"
            // becomes \0105, read as byte 10 and then "5"; unpadded it would be \105, the letter
            // i. The longest result, \127, needs five bytes with its terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\%03u", static_cast<unsigned>(c));
            text += escaped;
        }
        else
            text += static_cast<char>(c);
    }
    text += '"';
}

// Only the argument is escaped; the function text goes in as given. Foo with the three bytes a"b
// yields Foo("a\"b").
String SceneCallbackText::CallWithText(const String& function, const char* argument, size_t length)
{
    String text = function;
    text += "(";
    AppendQuoted(text, argument, length);
    text += ")";
    return text;
}
