// Script functions that change how an agent's mesh is shaded without touching its data: texture
// transforms, hiding and swapping textures, light-map replacements, toon outline colours, the
// constant alpha and light groups.
#include <cstdio>

#include "core/Color.h"
#include "lua.hpp"
#include "meta/Map.h"
#include "meta/Set.h"
#include "render/device/R3Texture.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/ObjOwner.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
using TextureInstance = RenderObject_Mesh::TextureInstance;

// Walks the node's object list for the entry that has the mesh type and an empty name; a mesh
// object under another name is passed over. A null agent or an agent without a node gives null, so
// callers pass agent.Get() untested. In turn, a result that is not null proves that the agent
// exists, and several functions below use the agent on that ground alone.
RenderObject_Mesh* MeshObject(Agent* pAgent)
{
    Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    MetaClassDescription* pType = GetMetaClassDescription<RenderObject_Mesh>();
    for (ObjOwner::ObjData* p = pNode ? pNode->GetFirstObjData() : nullptr; p; p = p->mpNext)
        if (p->mpType == pType && p->mName == Symbol())
            return static_cast<RenderObject_Mesh*>(p->mpObject);
    return nullptr;
}

// Null passes through, so this can wrap MeshObject directly. A mesh that is not null also proves
// the object is there, which is why callers test only the mesh.
D3DMesh* LoadedMesh(RenderObject_Mesh* pObject)
{
    return pObject ? pObject->GetMeshHandle().GetObject() : nullptr;
}

// The outline colour lives in the mesh's triangle sets, and the objects drawing the mesh keep
// it in their material blocks: they rebuild those at their next draw.
void OutlineColoursChanged(RenderObject_Mesh* pObject)
{
    if (pObject)
        RenderObject_Mesh::SetRenderDirtyOfMeshUsers(pObject->GetMeshHandle(), 0x02);
}

// The empty test comes first, so an empty handle is not asked for its object.
bool Loads(const Handle<R3Texture>& texture)
{
    return !texture.IsEmpty() && texture.GetObject() != nullptr;
}

// The slot-0 instance drawing that texture (by handle).
TextureInstance* FindByHandle(RenderObject_Mesh* pObject, const Handle<R3Texture>& texture)
{
    const int32_t count = pObject->GetTextureInstanceCount(0);
    for (int32_t i = 0; i < count; ++i)
    {
        TextureInstance& instance = pObject->GetDiffuseTextureInstance(i);
        // Compares the handles' info pointers and not the textures, so nothing has to be loaded
        // for the search. The first match wins, and the caller must have tested pObject.
        if (instance.mhTexture.GetHandleObjectInfo() == texture.GetHandleObjectInfo())
            return &instance;
    }
    return nullptr;
}

// Agent, texture (which must load), then the work on the texture's instance.
template <typename Work>
int OnTextureInstance(lua_State* L, Work work)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 2);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    TextureInstance* pInstance = pObject && Loads(texture) ? FindByHandle(pObject, texture) : nullptr;
    // The work runs before the stack is cleared because it reads its own value from argument 3.
    // With no mesh object, a texture that does not load or no matching instance it is not called,
    // and the script gets no error from here.
    if (pInstance)
        work(L, *pInstance);
    lua_settop(L, 0);
    return 0;
}

// One body for all the plain float settings: the member pointer is a template argument, so each
// setting becomes a separate function that fits the registration table. The lambda needs no
// capture for it and gets the Lua state as a parameter.
template <float TextureInstance::*Member>
int SetTransformValue(lua_State* L)
{
    return OnTextureInstance(L, [](lua_State* S, TextureInstance& instance) {
        instance.SetFloat(instance.*Member, ScriptArgs::Number(S, 3), 0x04);
    });
}

int ShaderHideTexture(lua_State* L)
{
    return OnTextureInstance(L, [](lua_State* S, TextureInstance& instance) {
        instance.SetHidden(ScriptArgs::Bool(S, 3));
    });
}

int ShaderSetRenderScale(lua_State* L)
{
    return OnTextureInstance(L, [](lua_State* S, TextureInstance& instance) {
        Vector3 scale;
        if (!ScriptManager::ToVector3(S, 3, scale))
            scale = Vector3();
        instance.SetRenderScale(scale);
    });
}

// The new texture must load before anything else; the old one is only compared by handle.
int ShaderSwapTexture(lua_State* L)
{
    Handle<R3Texture> replacement = ScriptManager::ToHandle<R3Texture>(L, 3);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 2);
    // All three arguments are converted before this; from here on only the local handles are used.
    lua_settop(L, 0);
    // A replacement that does not load ends the call with the present texture still in place.
    if (!Loads(replacement))
        return 0;
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    if (TextureInstance* pInstance = pObject ? FindByHandle(pObject, texture) : nullptr)
        pInstance->SetTexture(replacement);
    return 0;
}

// As the swap, the instance found by the old texture's name: its file need not exist.
int ShaderOverrideTexture(lua_State* L)
{
    Handle<R3Texture> replacement = ScriptManager::ToHandle<R3Texture>(L, 3);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 2);
    lua_settop(L, 0);
    if (!Loads(replacement))
        return 0;
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    if (TextureInstance* pInstance = pObject ? pObject->FindTextureInstance(texture.GetObjectName()) : nullptr)
        pInstance->SetTexture(replacement);
    return 0;
}

// Gives one texture to every slot-0 instance of the object. If the texture does not load, none of
// them is touched.
int ShaderOverrideAllTextures(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 2);
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    if (!pObject || !Loads(texture))
        return 0;
    for (int32_t i = 0; i < pObject->GetTextureInstanceCount(0); ++i)
        pObject->GetDiffuseTextureInstance(i).SetTexture(texture);
    return 0;
}

// The counterpart of ShaderOverrideAllTextures: each slot-0 instance is handed an empty handle in
// place of a loaded texture. The loop condition tests the object as well, so an agent without a
// mesh makes no pass.
int ShaderRestoreAllTextures(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    for (int32_t i = 0; pObject && i < pObject->GetTextureInstanceCount(0); ++i)
        pObject->GetDiffuseTextureInstance(i).SetTexture(Handle<R3Texture>());
    return 0;
}

int ShaderRestoreAllTexturesFromTable(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    D3DMesh* pMesh = LoadedMesh(pObject);
    if (pMesh && lua_istable(L, 2))
    {
        // The smaller count bounds the loop: with 3 textures in the mesh and 2 instances on the
        // object, at most 2 table entries are used.
        const int32_t limit = std::min(pMesh->mTextures[0].GetSize(), pObject->GetTextureInstanceCount(0));
        int32_t n = 0;
        lua_pushnil(L);
        // The limit is tested before lua_next, so no further entry is fetched once it is reached.
        // The key then still on the stack goes with the lua_settop below. Table keys are not
        // looked at: the first entry visited goes to instance 0, the second to instance 1. A
        // shorter table leaves the remaining instances as they are.
        while (n < limit && lua_next(L, 2) != 0)
        {
            Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, lua_gettop(L));
            pObject->GetDiffuseTextureInstance(n++).SetOverrideTexture(texture);
            // Takes off the value only; lua_next needs the key to find the next entry.
            lua_pop(L, 1);
        }
    }
    lua_settop(L, 0);
    return 0;
}

// The index of the last light map of the mesh with that texture name; -1 for none.
int32_t LastLightMapIndex(const D3DMesh& mesh, const Symbol& name)
{
    int32_t found = -1;
    const DCArray<D3DMesh::Texture>& lightMaps = mesh.mTextures[1];
    // The scan goes on after a hit, since the last match counts: for the names A, B, A a search
    // for A gives 2.
    for (int32_t i = 0; i < lightMaps.GetSize(); ++i)
        if (lightMaps[i].mName.GetObjectName() == name)
            found = i;
    return found;
}

// The light-map instance that the base mesh's light map at that index draws with (the object
// shares one instance among equal textures); null for none.
TextureInstance* LightMapInstance(RenderObject_Mesh* pObject, int32_t meshIndex)
{
    // Also takes the -1 of LastLightMapIndex, so callers pass that result on untested. The object
    // itself must not be null.
    if (meshIndex < 0 || pObject->GetTextureInstanceCount(1) == 0)
        return nullptr;
    // Two steps lead from the mesh's list to the object's: the mesh index selects an entry of
    // mTextureIndices[1], and that entry is the instance number. If light maps A, B, A are drawn
    // with instances 0, 1, 0, mesh index 2 leads to instance 0. Both numbers are checked against
    // their own list, as the lists may differ in length.
    const auto& indices = pObject->GetMeshInstance(0).mTextureIndices[1];
    const int32_t instance = meshIndex < indices.GetSize() ? indices[meshIndex] : -1;
    return instance >= 0 && instance < pObject->GetTextureInstanceCount(1) ? &pObject->GetLightMapTextureInstance(instance)
                                                                            : nullptr;
}

int ShaderOverrideLightMapTexture(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> lightMap = ScriptManager::ToHandle<R3Texture>(L, 2);
    Handle<R3Texture> replacement = ScriptManager::ToHandle<R3Texture>(L, 3);
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    D3DMesh* pMesh = LoadedMesh(pObject);
    // The replaced light map must load too, although it is only looked up by name afterwards;
    // ShaderOverrideTexture does not ask this of its old texture.
    if (!pMesh || !Loads(lightMap) || !Loads(replacement))
        return 0;
    if (TextureInstance* pInstance = LightMapInstance(pObject, LastLightMapIndex(*pMesh, lightMap.GetObjectName())))
        pInstance->SetTexture(replacement);
    return 0;
}

// Reads the name as a resource address and asks for a texture handle. The result says nothing
// about whether the file exists, so callers test it with Loads.
Handle<R3Texture> TextureNamed(const String& name)
{
    HandleBase handle;
    ScriptManager::GetHandle(handle, ParseResourceAddress(std::string_view(name.data(), name.size())),
                             GetMetaClassDescription<R3Texture>());
    return Handle<R3Texture>(handle);
}

String SeriesName(const String& prefix, int32_t i)
{
    char suffix[32];
    // Pads to three digits: number 7 after the prefix "wall" gives "wall_007.d3dtx", and number
    // 1000 simply takes four. The buffer has room for the longest int32_t.
    std::snprintf(suffix, sizeof(suffix), "_%03d.d3dtx", i);
    return prefix + String(suffix);
}

// Stores the value under the key in the set that holds it (own or parent), else in the set.
template <typename T>
void WriteWhereFound(PropertySet& set, const Symbol& key, const T& value)
{
    // A key found in a parent is changed there and not copied into this set, where the copy would
    // hide the parent's value. The whole value is replaced, so a caller that wants to keep earlier
    // content must read it first and add to it.
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    set.GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
    (pKey && pOwner ? pOwner : &set)->SetKeyValue(key, value);
}

// Replaces a numbered series of light maps on the loaded mesh, old prefix to new prefix, and on
// request stores the pairs in the agent's scene properties.
int ShaderOverrideLightMapTextures(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const String from = ScriptArgs::Str(L, 2);
    const String to = ScriptArgs::Str(L, 3);
    const bool remember = ScriptArgs::Bool(L, 4);
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    D3DMesh* pMesh = LoadedMesh(pObject);
    if (!pMesh)
        return 0;
    Map<String, String> remembered;
    // No count is passed in: the series starts at 0 and ends at the first number for which either
    // texture does not load or the old one has no instance. A gap therefore ends it: with 000, 001
    // and 003 present, only the first two are replaced.
    for (int32_t i = 0;; ++i)
    {
        const String oldName = SeriesName(from, i);
        const String newName = SeriesName(to, i);
        Handle<R3Texture> oldTexture = TextureNamed(oldName);
        Handle<R3Texture> newTexture = TextureNamed(newName);
        if (!Loads(oldTexture) || !Loads(newTexture))
            break;
        TextureInstance* pInstance = LightMapInstance(pObject, LastLightMapIndex(*pMesh, oldTexture.GetObjectName()));
        if (!pInstance)
            break;
        pInstance->SetOverrideTexture(newTexture);
        // Recorded after the override is set, so the map holds just the pairs that took effect.
        if (remember)
            remembered[oldName] = newName;
    }
    // Also reached when the first pair already failed; the stored value is then replaced by an
    // empty map. The agent needs no test here because a mesh was found through it.
    if (remember)
    {
        Handle<PropertySet> sceneProps = agent->GetSceneProperties();
        if (PropertySet* pSet = sceneProps.GetObject())
            WriteWhereFound(*pSet, Symbol("Render LightMap Overrides"), remembered);
    }
    return 0;
}

// The same series recorded into a scene for the agent's later loads; the agent need not exist.
int ShaderOverrideLightMapTexturesInScene(lua_State* L)
{
    Handle<Scene> scene = ScriptManager::ToHandle<Scene>(L, 1);
    const Symbol agentName(ScriptArgs::Text(L, 2));
    const String from = ScriptArgs::Str(L, 3);
    const String to = ScriptArgs::Str(L, 4);
    lua_settop(L, 0);
    Scene* pScene = scene.IsEmpty() ? nullptr : scene.GetObject();
    // The agent's entry in the scene is enough, and its mesh is not consulted. Unlike in
    // ShaderOverrideLightMapTextures, a pair is therefore taken even if no light map of the agent
    // uses the old name.
    Scene::AgentInfo* pInfo = pScene ? pScene->FindAgentInfo(agentName) : nullptr;
    if (!pInfo)
        return 0;
    Map<String, String> series;
    for (int32_t i = 0;; ++i)
    {
        const String oldName = SeriesName(from, i);
        const String newName = SeriesName(to, i);
        if (!Loads(TextureNamed(oldName)) || !Loads(TextureNamed(newName)))
            break;
        series[oldName] = newName;
    }
    // Replaces the stored map as a whole, with an empty one if no pair loaded. The write must come
    // before the save, or the saved scene would lack it.
    WriteWhereFound(pInfo->mAgentSceneProps, Symbol("Render LightMap Overrides"), series);
    scene.Save();
    return 0;
}

int ShaderSetToonOutlineColor(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<R3Texture> texture = ScriptManager::ToHandle<R3Texture>(L, 2);
    Color color(0, 0, 0, 1);
    // Black with full alpha is the colour for an argument that is missing or no colour, whatever
    // the failed conversion left behind.
    if (!ScriptManager::ToColor(L, 3, color))
        color = Color(0, 0, 0, 1);
    lua_settop(L, 0);
    D3DMesh* pMesh = LoadedMesh(MeshObject(agent.Get()));
    if (!pMesh || !Loads(texture))
        return 0;
    const DCArray<D3DMesh::Texture>& textures = pMesh->mTextures[0];
    bool changed = false;
    for (int32_t s = 0; s < pMesh->mTriangleSets.GetSize(); ++s)
    {
        D3DMesh::TriangleSet& set = pMesh->mTriangleSets[s];
        // A triangle set refers to its texture by index into the mesh's slot-0 list, so the match
        // goes from set to index to name. An index outside the list, such as -1, is passed over.
        // Several sets may use one texture, so the loop does not stop at the first.
        const int32_t index = set.mTxIndex[0];
        if (index >= 0 && index < textures.GetSize() && textures[index].mName.GetObjectName() == texture.GetObjectName())
        {
            // Written into the mesh resource and not into this agent's object, so other objects
            // drawing the same mesh are affected as well.
            set.mToonOutlineColor = color;
            changed = true;
        }
    }
    // Without a matching set nothing was written, and the users of the mesh need not rebuild
    // anything.
    if (changed)
        OutlineColoursChanged(MeshObject(agent.Get()));
    return 0;
}

// Sets one outline colour on every triangle set and returns the former colours as a table, which
// ShaderRestoreAllToonOutlineColorsFromTable accepts.
int ShaderOverrideAllToonOutlineColors(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Color color(0, 0, 0, 1);
    if (!ScriptManager::ToColor(L, 2, color))
        color = Color(0, 0, 0, 1);
    lua_settop(L, 0);
    // The cleared stack puts the table at index 1, where lua_rawseti expects it below. It is made
    // before the mesh is looked up, so a script gets an empty table and not nil when there is no
    // mesh.
    lua_newtable(L);
    D3DMesh* pMesh = LoadedMesh(MeshObject(agent.Get()));
    for (int32_t s = 0; pMesh && s < pMesh->mTriangleSets.GetSize(); ++s)
    {
        // The old colour must be pushed before it is overwritten two lines on. Lua arrays count
        // from 1, so set 0 is stored under key 1.
        ScriptManager::PushColor(L, pMesh->mTriangleSets[s].mToonOutlineColor);
        lua_rawseti(L, 1, s + 1);
        pMesh->mTriangleSets[s].mToonOutlineColor = color;
    }
    if (pMesh && pMesh->mTriangleSets.GetSize() > 0)
        OutlineColoursChanged(MeshObject(agent.Get()));
    return 1;
}

int ShaderRestoreAllToonOutlineColorsFromTable(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    D3DMesh* pMesh = LoadedMesh(MeshObject(agent.Get()));
    if (pMesh && lua_istable(L, 2))
    {
        int32_t n = 0;
        lua_pushnil(L);
        // Colours go to the triangle sets in the order lua_next visits the entries, whatever their
        // keys. Entries beyond the number of sets are ignored, and sets beyond the number of
        // entries keep their colour.
        while (n < pMesh->mTriangleSets.GetSize() && lua_next(L, 2) != 0)
        {
            Color color(0, 0, 0, 1);
            if (!ScriptManager::ToColor(L, lua_gettop(L), color))
                color = Color(0, 0, 0, 1);
            // An entry that is no colour still uses up its set, which becomes black, so the
            // entries after it stay in step.
            pMesh->mTriangleSets[n++].mToonOutlineColor = color;
            lua_pop(L, 1);
        }
        if (n > 0)
            OutlineColoursChanged(MeshObject(agent.Get()));
    }
    lua_settop(L, 0);
    return 0;
}

int ShaderSetAlphaBuffer(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const float alpha = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    // The mesh object is only a condition, which also proves the agent exists. The value goes to
    // the agent's own properties, as given and without clamping.
    if (MeshObject(agent.Get()))
        if (PropertySet* pProps = agent->GetAgentProps())
            pProps->SetKeyValue(Symbol("Render Constant Alpha"), alpha);
    return 0;
}

// The mean of the vertex-colour alpha of every loaded mesh the object draws (each mesh weighs
// the same); 0.9 without an object or a loaded mesh.
int ShaderGetAverageAlphaBuffer(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    float sum = 0.0f;
    int32_t meshes = 0;
    for (int32_t i = 0; pObject && i < pObject->GetMeshInstanceCount(); ++i)
    {
        const HandleBase& handle = pObject->GetMeshInstance(i).mhD3DMesh;
        // Meshes that are not loaded add neither to the sum nor to the count. Averages of 1.0 and
        // 0.5 with a third mesh absent give 0.75, not 0.5.
        if (const D3DMesh* pMesh = handle.IsEmpty() ? nullptr : static_cast<const D3DMesh*>(handle.GetObject()))
        {
            sum += pMesh->GetAverageVertexAlpha();
            ++meshes;
        }
    }
    // The count is tested before the division, so an object with nothing loaded gives the fixed
    // value.
    lua_pushnumber(L, meshes > 0 ? sum / float(meshes) : 0.9f);
    return 1;
}

// The adjustment itself is empty on this platform; the position is still brought into the
// node's space as the call would hand it on.
int ShaderAdjustAlphaBuffer(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    // No argument after the first is read; bringing the node's global transform up to date is the
    // only effect.
    if (agent && agent->mpNode && MeshObject(agent.Get()))
        agent->mpNode->UpdateGlobalTransform();
    return 0;
}

// Reads "Light Groups" from the agent's scene properties; writes back only on a change.
void ChangeLightGroup(lua_State* L, bool add)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol group(ScriptArgs::Text(L, 2));
    lua_settop(L, 0);
    Handle<PropertySet> sceneProps = agent ? agent->GetSceneProperties() : Handle<PropertySet>();
    PropertySet* pSet = sceneProps.GetObject();
    if (!pSet)
        return;
    static const Symbol kKey("Light Groups");
    Set<Symbol> groups;
    pSet->GetKeyValue(kKey, groups, true);
    const bool present = groups.find(group) != groups.end();
    // Covers both cases in which nothing would change: adding a group that is present and removing
    // one that is absent.
    if (add == present)
        return;
    if (add)
        groups.insert(group);
    else
        groups.erase(group);
    // The complete set of groups is written back, to the parent if the key was found there.
    WriteWhereFound(*pSet, kKey, groups);
}

int LightAddGroup(lua_State* L)
{
    ChangeLightGroup(L, true);
    return 0;
}

int LightRemoveGroup(lua_State* L)
{
    ChangeLightGroup(L, false);
    return 0;
}

int ShaderSetLightGroup(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol group(ScriptArgs::Text(L, 2));
    // The count must be taken before the stack is cleared. Only a call with exactly three
    // arguments can choose the agent's own properties; otherwise the scene properties are used.
    const bool sceneProperties = lua_gettop(L) == 3 ? ScriptArgs::Bool(L, 3) : true;
    lua_settop(L, 0);
    RenderObject_Mesh* pObject = MeshObject(agent.Get());
    if (!pObject)
        return 0;
    // Declared outside the branch so that the handle lasts as long as pSet, which points to its
    // object.
    Handle<PropertySet> sceneProps;
    PropertySet* pSet = nullptr;
    if (sceneProperties)
    {
        sceneProps = agent->GetSceneProperties();
        pSet = sceneProps.GetObject();
    }
    else
    {
        pSet = agent->GetAgentProps();
    }
    if (!pSet)
        return 0;
    static const Symbol kKey("Render Lighting Groups");
    Map<Symbol, Symbol> groups;
    // Starts from the stored map, so entries for textures this object does not draw are kept.
    // Textures it does draw get the new group, and instances with the same texture name share one
    // entry.
    pSet->GetKeyValue(kKey, groups, true);
    for (int32_t i = 0; i < pObject->GetTextureInstanceCount(0); ++i)
        groups[pObject->GetDiffuseTextureInstance(i).mhTexture.GetObjectName()] = group;
    WriteWhereFound(*pSet, kKey, groups);
    return 0;
}

// The functions above are local to this file, so scripts reach them only through a row here. The
// text is the name a script calls, and changing it breaks the scripts that use it.
const ScriptFunctionRegistration kShaderFunctions[] = {
    {"ShaderSetMoveU", SetTransformValue<&TextureInstance::mMoveU>},
    {"ShaderSetMoveV", SetTransformValue<&TextureInstance::mMoveV>},
    {"ShaderSetScaleU", SetTransformValue<&TextureInstance::mScaleU>},
    {"ShaderSetScaleV", SetTransformValue<&TextureInstance::mScaleV>},
    {"ShaderSetRotate", SetTransformValue<&TextureInstance::mRotate>},
    {"ShaderHideTexture", ShaderHideTexture},
    {"ShaderSetRenderScale", ShaderSetRenderScale},
    {"ShaderSwapTexture", ShaderSwapTexture},
    {"ShaderOverrideTexture", ShaderOverrideTexture},
    {"ShaderOverrideAllTextures", ShaderOverrideAllTextures},
    {"ShaderRestoreAllTextures", ShaderRestoreAllTextures},
    {"ShaderRestoreAllTexturesFromTable", ShaderRestoreAllTexturesFromTable},
    {"ShaderOverrideLightMapTexture", ShaderOverrideLightMapTexture},
    {"ShaderOverrideLightMapTextures", ShaderOverrideLightMapTextures},
    {"ShaderOverrideLightMapTexturesInScene", ShaderOverrideLightMapTexturesInScene},
    {"ShaderSetToonOutlineColor", ShaderSetToonOutlineColor},
    {"ShaderOverrideAllToonOutlineColors", ShaderOverrideAllToonOutlineColors},
    {"ShaderRestoreAllToonOutlineColorsFromTable", ShaderRestoreAllToonOutlineColorsFromTable},
    {"ShaderSetAlphaBuffer", ShaderSetAlphaBuffer},
    {"ShaderGetAverageAlphaBuffer", ShaderGetAverageAlphaBuffer},
    {"ShaderAdjustAlphaBuffer", ShaderAdjustAlphaBuffer},
    {"LightAddGroup", LightAddGroup},
    {"LightRemoveGroup", LightRemoveGroup},
    {"ShaderSetLightGroup", ShaderSetLightGroup},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiShaderList, nullptr, kShaderFunctions);
