// Build-time tool: writes the sample game's scene and the agent modules' default files it
// uses, with the engine's own writers.
//   SampleScene <output folder>
// The scene "sample.scene": the scene's own agent (walking on "sample.wbox"); a hero at
// (1.6, 0, 0.3) facing the camera, drawn on its skeleton (SampleAssets), that can be selected,
// idles with "sample_wave.chore", walks with "sample_walk.anm" and moves its mouth to its lines
// through the phoneme table "sample_hero.ptable" (SampleAnimation); a trigger
// zone placed at (3, 0, 0); a transient marker; a speaker at (2.6, 0.3, 1.2) whose event emitter
// plays the sample bank's looping 3D chime /Sample/Speaker; a music agent playing its
// /Sample/Music and a text agent "caption" (its text set by the boot script); the textured box
// casts its shadow from a "Directional shadows" light "sun" onto a floor under it, lit by the
// "Directional" light "sunlight" along the same direction, under a faint ambient; the scene's
// after effects are on, so its shadows are drawn.
// Beside it: "english.langdb", the older language database of the sample's spoken lines, and
// "sample_lines.chore", in which the hero says them one after the other.
// "sparks" is a particle emitter of "sample_spark.sprite" left switched off ("sample_sparks.prop").
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "Host/audio/BankFormat.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "chore/Chore.h"
#include "chore/LipSync.h"
#include "chore/LipSync2.h"
#include "core/String.h"
#include "meta/LightType.h"
#include "meta/Meta.h"
#include "navigation/NavigationEngineSteps.h"
#include "particles/ParticleEngineSteps.h"
#include "particles/ParticleProperties.h"
#include "render/frame/R3OverlayData.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "core/Quaternion.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderAgentModules.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "scene/WalkBoxes.h"
#include "sound/front/SceneSoundModules.h"
#include "sound/front/SoundAgentModules.h"
#include "sound/front/SoundModules.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
const ToolArguments::Tool kTool{"SampleScene", "usage: SampleScene <output folder>\n",
                                "Writes the sample game's scene and the agent modules' default files into\n"
                                "the folder.\n"};

Handle<PropertySet> ModuleHandle(const char* fileName)
{
    ResourceAddressRegistry::NameSymbol(fileName);
    return Handle<PropertySet>(Symbol(fileName));
}

// The stream's image into the file of that name.
bool WriteStream(ResourceConcreteLocation* pLocation, const char* fileName, MetaStream& stream)
{
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    ResourceAddressRegistry::NameSymbol(fileName);
    Ptr<DataStream> out = pLocation->CreateStream(String(fileName), eResourceStream_Write);
    if (!image || !out)
        return false;
    const uint64_t size = image->GetSize();
    return image->Copy(out, 0, 0, size) == size;
}

bool WriteObject(ResourceConcreteLocation* pLocation, const char* fileName, void* pObject, MetaClassDescription* pDesc)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || MetaSerialize::SerializeObject(stream, pObject, pDesc) != eMetaOp_Succeed)
        return false;
    return WriteStream(pLocation, fileName, stream);
}

// The sample's spoken lines: record id, speaker and text (the comment in brackets is stripped
// where the game shows the line).
struct SampleLine
{
    int32_t mId;
    const char* mPrefix;
    const char* mText;
};
const SampleLine kSampleLines[] = {
    {1, "Guide", "Welcome to the sample."},
    {2, "Hero", "Glad to be here. [looks around]"},
};
constexpr float kLineLength = 0.5f;

const Vector3 kHeroPlace(1.6f, 0.0f, 0.3f);
const Vector3 kSpeakerPlace(2.6f, 0.3f, 1.2f);

bool WriteLanguageDatabase(ResourceConcreteLocation* pLocation)
{
    LanguageDatabase database;
    database.mName = "english.langdb";
    for (const SampleLine& line : kSampleLines)
    {
        LanguageResource& record = database.mLanguageResources[line.mId];
        record.mId = line.mId;
        record.mPrefix = line.mPrefix;
        record.mText = line.mText;
    }
    return WriteObject(pLocation, "english.langdb", &database, GetMetaClassDescription<LanguageDatabase>());
}

// The hero says the lines one after the other, each for kLineLength seconds.
bool WriteLinesChore(ResourceConcreteLocation* pLocation)
{
    Chore chore;
    chore.mName = "sample_lines.chore";
    chore.mLength = kLineLength * float(std::size(kSampleLines));
    const int32_t agent = chore.AddAgent("hero");
    float start = 0.0f;
    for (const SampleLine& line : kSampleLines)
    {
        const std::string name = std::to_string(line.mId) + ".langres";
        ResourceAddressRegistry::NameSymbol(name.c_str());
        const int32_t index = chore.FindOrCreateResource(Symbol(name.c_str()), nullptr, 0);
        ChoreResource* pResource = chore.GetResource(index);
        pResource->mhObject = Handle<LanguageResource>(Symbol(name.c_str()));
        pResource->mResLength = kLineLength;
        auto* pTime = static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("time"), nullptr).Get());
        auto* pContribution =
            static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("contribution"), nullptr).Get());
        if (!pTime || !pContribution)
            return false;
        pTime->AddKey(start, 0.0f, eTangentKnot);
        pTime->AddKey(start + kLineLength, 1.0f, eTangentKnot);
        // Heard only inside its own stretch: the line comes up when it starts.
        if (start > 0.0f)
            pContribution->AddKey(0.0f, 0.0f, eTangentStepped);
        pContribution->AddKey(start, 1.0f, eTangentStepped);
        pContribution->AddKey(start + kLineLength, 0.0f, eTangentStepped);
        ChoreResource::Block block;
        block.mStartTime = start;
        block.mEndTime = start + kLineLength;
        pResource->mBlocks.Add(block);
        chore.GetAgent(agent)->AddResource(index);
        start += kLineLength;
    }
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !WriteChore(stream, chore))
        return false;
    return WriteStream(pLocation, "sample_lines.chore", stream);
}

// The property files start afresh: one an earlier run left would be merged into (keeping its
// old values) rather than written anew.
void RemoveOldPropertyFiles(ResourceConcreteLocation* pLocation)
{
    int32_t count = 0;
    const char* const* modules = GetRegisteredModuleFileNames(count);
    for (int32_t i = 0; i < count; ++i)
        pLocation->DeleteResource(ResourceAddressRegistry::NameSymbol(modules[i]));
    for (const char* name : {"module_scene.prop", "module_skeleton.prop", "sample_speaker.prop", "sample_hero.prop",
                             "sample_camera.prop", "sample_music.prop", "common_sound_event_preload.prop"})
        pLocation->DeleteResource(ResourceAddressRegistry::NameSymbol(name));
}

// The speaker's own set: the emitter's defaults as its parent, the bank's looping 3D chime
// (/Sample/Speaker) to play, heard from where the speaker stands; drawn as a small dark post
// (the sample box, narrowed).
bool WriteSpeaker(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    for (const char* parent : {"module_soundevent_emitter.prop", "module_renderable.prop"})
    {
        set.mParentList.emplace_back();
        set.mParentList.back().mhParent = ModuleHandle(parent);
    }
    SoundEventName<0> chime;
    chime.mEventGuid = Symbol(HostAudio::GuidTextForPath("event:/Sample/Speaker").c_str());
    chime.mEventName = Symbol("/Sample/Speaker");
    set.SetKeyValue(Symbol("Sound Event Emitter - Event Name"), chime);
    set.SetKeyValue(Symbol("Sound Event Emitter - Event is Looping"), true);
    set.SetKeyValue(Symbol("Sound Event Emitter - Play"), true);
    ResourceAddressRegistry::NameSymbol("sample_box.d3dmesh");
    set.SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("sample_box.d3dmesh")));
    set.SetKeyValue(Symbol("Render Axis Scale"), Vector3(0.3f, 0.6f, 0.3f));
    set.SetKeyValue(Symbol("Render Diffuse Color"), Color(0.35f, 0.35f, 0.4f, 1.0f));
    return PropertySet::WriteToLocation(pLocation, String("sample_speaker.prop"), set);
}

// The music agent's set: the music interface's defaults as its parent, the sample bank's
// looping /Sample/Music (a lead of silence, then a low tone) to play.
bool WriteMusic(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    set.mParentList.emplace_back();
    set.mParentList.back().mhParent = ModuleHandle("module_sound_music_interface.prop");
    SoundEventName<0> music;
    music.mEventGuid = Symbol(HostAudio::GuidTextForPath("event:/Sample/Music").c_str());
    music.mEventName = music.mEventGuid; // played by its GUID name
    set.SetKeyValue(Symbol("Sound Music - Event Name"), music);
    set.SetKeyValue(Symbol("Sound Music - Event is Looping"), true);
    set.SetKeyValue(Symbol("Sound Music - Play"), true);
    return PropertySet::WriteToLocation(pLocation, String("sample_music.prop"), set);
}

// The skeleton module's defaults file, which the module registry does not write: the keys the
// skeleton instance reads at their defaults.
bool WriteSkeletonModule(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    set.SetKeyValue(Symbol("Skeleton Use Procedural Joint Corners"), false);
    set.SetKeyValue(Symbol("Skeleton Arm Width"), 0.25f);
    set.SetKeyValue(Symbol("Skeleton Leg Width"), 0.25f);
    return PropertySet::WriteToLocation(pLocation, String("module_skeleton.prop"), set);
}

// The hero's own set: selectable, drawn (the figure of "sample_hero.d3dmesh" on the skeleton
// "sample_hero.skl", both written by SampleAssets, casting its shadow), with a walk animator
// whose idle is the sample's wave chore and whose walk is "sample_walk.anm" (SampleAnimation),
// and lip-synced: its lines' phoneme keys shape its mouth through "sample_hero.ptable".
bool WriteHero(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    for (const char* parent : {"module_selectable.prop", "module_walk_animator.prop", "module_renderable.prop",
                               "module_skeleton.prop", "module_lipsync.prop"})
    {
        set.mParentList.emplace_back();
        set.mParentList.back().mhParent = ModuleHandle(parent);
    }
    ResourceAddressRegistry::NameSymbol("sample_wave.chore");
    AnimOrChore idle;
    idle.SetChore(Handle<Chore>(Symbol("sample_wave.chore")));
    set.SetKeyValue(Symbol("Walk Animation - Idle"), idle);
    ResourceAddressRegistry::NameSymbol("sample_walk.anm");
    AnimOrChore walk;
    walk.SetAnimation(Handle<Animation>(Symbol("sample_walk.anm")));
    set.SetKeyValue(Symbol("Walk Animation - Forward"), walk);
    ResourceAddressRegistry::NameSymbol("sample_hero.d3dmesh");
    ResourceAddressRegistry::NameSymbol("sample_hero.skl");
    set.SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("sample_hero.d3dmesh")));
    set.SetKeyValue(Symbol("Skeleton File"), Handle<Skeleton>(Symbol("sample_hero.skl")));
    set.SetKeyValue(Symbol("Cast Shadow"), true);
    ResourceAddressRegistry::NameSymbol("sample_hero.ptable");
    set.SetKeyValue(Symbol("Phoneme Table"), Handle<PhonemeTable>(Symbol("sample_hero.ptable")));
    return PropertySet::WriteToLocation(pLocation, String("sample_hero.prop"), set);
}
// The camera's own set: a navigation camera looking at the hero. The look point is raised to
// the camera's height, so the first view is the one the camera is placed with; the camera turns
// when the hero leaves the middle of the screen.
bool WriteCamera(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    for (const char* parent : {"module_camera.prop", "module_nav_cam.prop"})
    {
        set.mParentList.emplace_back();
        set.mParentList.back().mhParent = ModuleHandle(parent);
    }
    // Look-at is the module's default mode; the file names no type of the navigation area, so
    // it loads where that area is not installed.
    set.SetKeyValue(Symbol("NavCam - Target Agent"), String("hero"));
    set.SetKeyValue(Symbol("NavCam - Target Agent Node"), String(""));
    set.SetKeyValue(Symbol("NavCam - Target Offset"), Vector3(0.0f, 1.5f, 0.0f));
    return PropertySet::WriteToLocation(pLocation, String("sample_camera.prop"), set);
}
// The sparks' own set: a particle emitter of the spark sprite, off. The handle keys' types
// belong to the particles and sprites: processes without them leave the set out of the scene.
bool WriteSparks(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    set.mParentList.emplace_back();
    set.mParentList.back().mhParent = ModuleHandle("module_particleemitter.prop");
    ResourceAddressRegistry::NameSymbol("sample_spark.sprite");
    ResourceAddressRegistry::NameSymbol("sample_spark.particle");
    set.SetKeyValue(Symbol("Emitter - Enabled"), false);
    set.SetKeyValue(Symbol("Emitter - Sprite"), Handle<ParticleSprite>(Symbol("sample_spark.sprite")));
    set.SetKeyValue(Symbol("Emitter - Properties"), Handle<ParticleProperties>(Symbol("sample_spark.particle")));
    set.SetKeyValue(Symbol("Emitter - Max Particles"), int32_t(24));
    set.SetKeyValue(Symbol("Emitter - PP Lifespan Min"), 1.6f);
    set.SetKeyValue(Symbol("Emitter - PP Lifespan Max"), 2.0f);
    set.SetKeyValue(Symbol("Emitter - PP Speed Min"), 1.2f);
    set.SetKeyValue(Symbol("Emitter - PP Speed Max"), 1.6f);
    set.SetKeyValue(Symbol("Emitter - Spawn Angle"), Vector2(40.0f, 0.0f));
    set.SetKeyValue(Symbol("Emitter - Global Acceleration"), Vector3(0.0f, -1.2f, 0.0f));
    set.SetKeyValue(Symbol("Emitter - Global Tint"), Color(1.0f, 0.75f, 0.3f, 1.0f));
    return PropertySet::WriteToLocation(pLocation, String("sample_sparks.prop"), set);
}

// The walk animator's default set names the look-at module's as its parent, and the registry
// writes the look-at set after it: the file is there first, empty, so the writer finds it when it
// looks the parent up; the registry then merges the look-at module's keys into it.
bool WriteLookAtModuleFirst(ResourceConcreteLocation* pLocation)
{
    PropertySet empty;
    return PropertySet::WriteToLocation(pLocation, String("module_procedual_look_at.prop"), empty);
}

// The module files and the sample's own sets: the name of the first that could not be written,
// else empty.
std::string WriteSets(ResourceConcreteLocation* pLocation)
{
    if (!WriteLookAtModuleFirst(pLocation))
        return "module_procedual_look_at.prop";
    RegisterAgentModules(pLocation);
    int32_t count = 0;
    const char* const* modules = GetRegisteredModuleFileNames(count);
    for (int32_t i = 0; i < count; ++i)
        if (!pLocation->HasResource(ResourceAddressRegistry::NameSymbol(modules[i])))
            return modules[i];
    PropertySet sceneModule;
    if (!PropertySet::WriteToLocation(pLocation, String("module_scene.prop"), sceneModule))
        return "module_scene.prop";
    const struct
    {
        const char* mName;
        bool (*mpWrite)(ResourceConcreteLocation*);
    } sets[] = {{"sample_speaker.prop", &WriteSpeaker},   {"module_skeleton.prop", &WriteSkeletonModule},
                {"sample_hero.prop", &WriteHero},         {"sample_camera.prop", &WriteCamera},
                {"sample_music.prop", &WriteMusic},       {"english.langdb", &WriteLanguageDatabase},
                {"sample_lines.chore", &WriteLinesChore}, {"sample_sparks.prop", &WriteSparks}};
    for (const auto& set : sets)
        if (!set.mpWrite(pLocation))
            return set.mName;
    return std::string();
}

int Write(const std::string& folder)
{
    if (!ToolFiles::MakeFolder(kTool, folder))
        return ToolFiles::kFailed;
    // The modules of areas above the scene give their default keys too.
    InstallSoundAgentModules();
    InstallSceneSoundModules();
    RenderAgentModules::Install();
    InstallNavigation();
    InstallParticleEngineSteps();
    // The lip-sync modules' defaults: the phoneme keys of "module_lipsync.prop", and the switch
    // "Enable LipSync 2.0" of "project_lipsync2.prop", which the engine reads into its
    // preferences at start-up.
    LipSync::Install();
    LipSync2::Install();
    HandleObjectInfoTable::Create();
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    RegisterLanguageTypes();
    ObjectCache* pCache = new ObjectCache();
    CreateRootLocation();
    int result = 0;
    {
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<SampleScene>/"), String(folder.c_str()), 1);
        InstallSoundModules();
        // A scene takes an agent's parent set only from a set that loads, a set that failed to load
        // once stays failed, and the writer looks up the parents of every set it writes: the
        // folder joins the root before anything is written, so a parent written before its set is
        // found.
        if (location)
        {
            RemoveOldPropertyFiles(location.Get());
            GetRootLocation()->AddChild(ResourceAddressRegistry::NameSymbol("<SampleScene>/"), 100,
                                        Ptr<ResourceLogicalLocation>(location.Get()));
        }
        const std::string failed = location ? WriteSets(location.Get()) : std::string("module_null.prop");
        if (!failed.empty())
            result = ToolFiles::CannotWrite(kTool, folder + failed);
        else
        {
            Scene scene;
            scene.mName = "sample.scene";
            Scene::AgentInfo* pSceneAgent = scene.AddAgentInfo("sample.scene", ModuleHandle("module_scene.prop"));
            // The floor written by SampleAssets.
            ResourceAddressRegistry::NameSymbol("sample.wbox");
            pSceneAgent->mAgentSceneProps.SetKeyValue(Symbol("Walk Boxes"), Handle<WalkBoxes>(Symbol("sample.wbox")));
            // Shadows are drawn by the after-effects chain of the scene.
            pSceneAgent->mAgentSceneProps.SetKeyValue(Symbol("After Effects Enabled"), true);
            // A faint cool ambient: what the faces turned from the sun and the shadows still
            // hold (a scene without one leaves them black).
            pSceneAgent->mAgentSceneProps.SetKeyValue(Symbol("Ambient Color"), Color(0.12f, 0.12f, 0.15f, 1.0f));
            // The hero stands on the walk boxes beside the box, turned to face the camera.
            scene.AddAgentInfo("hero", ModuleHandle("sample_hero.prop"), kHeroPlace, Quaternion(0.0f, 1.0f, 0.0f, 0.0f), false,
                               false);
            scene.AddAgentInfo("zone", ModuleHandle("module_trigger.prop"), Vector3(3, 0, 0), Quaternion(), false, false);
            scene.AddAgentInfo("marker", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
            // The scene's camera, and a viewport agent showing it again in a corner.
            Scene::AgentInfo* pCamera = scene.AddAgentInfo("cam_sample", ModuleHandle("sample_camera.prop"),
                                                           Vector3(0, 1.5f, -6), Quaternion(), false, false);
            pCamera->mAgentSceneProps.SetKeyValue(Symbol("Camera Push"), true);
            Scene::AgentInfo* pViewport = scene.AddAgentInfo("picture", ModuleHandle("module_viewport.prop"));
            pViewport->mAgentSceneProps.SetKeyValue(Symbol("Viewport Camera"), Symbol("cam_sample"));
            pViewport->mAgentSceneProps.SetKeyValue(Symbol("Viewport Origin"), Vector2(0.75f, 0.05f));
            // The speaker stands on the floor beyond the far corner of the walk boxes.
            scene.AddAgentInfo("speaker", ModuleHandle("sample_speaker.prop"), kSpeakerPlace, Quaternion(), false, false);
            // The scene's music, through its music interface agent.
            scene.AddAgentInfo("music", ModuleHandle("sample_music.prop"));
            // The textured box ("sample_box.d3dmesh" of SampleAssets), turned to show three faces.
            const float half = 0.5f * 0.6f; // 0.6 rad about (1, 1, 0) normalised
            const float axis = std::sin(half) / std::sqrt(2.0f);
            Scene::AgentInfo* pBox = scene.AddAgentInfo("box", ModuleHandle("module_renderable.prop"),
                                                        Vector3(0.0f, 1.0f, 0.0f),
                                                        Quaternion(axis, axis, 0.0f, std::cos(half)), false, false);
            ResourceAddressRegistry::NameSymbol("sample_box.d3dmesh");
            pBox->mAgentSceneProps.SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("sample_box.d3dmesh")));
            pBox->mAgentSceneProps.SetKeyValue(Symbol("Cast Shadow"), true);
            // A floor under it (the same box, flattened and widened) and a "Directional
            // shadows" light falling steeply from the side, so the box casts its shadow onto
            // the floor.
            Scene::AgentInfo* pFloor = scene.AddAgentInfo("floor", ModuleHandle("module_renderable.prop"),
                                                          Vector3(0.0f, -0.05f, 0.0f), Quaternion(), false, false);
            pFloor->mAgentSceneProps.SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("sample_box.d3dmesh")));
            pFloor->mAgentSceneProps.SetKeyValue(Symbol("Render Axis Scale"), Vector3(8.0f, 0.1f, 8.0f));
            const float pitch = 0.5f * 1.1f, yaw = 0.5f * 0.6f;
            const Quaternion down(std::sin(pitch), 0.0f, 0.0f, std::cos(pitch));
            const Quaternion turn(0.0f, std::sin(yaw), 0.0f, std::cos(yaw));
            Scene::AgentInfo* pSun = scene.AddAgentInfo("sun", ModuleHandle("module_light.prop"), Vector3(0.0f, 6.0f, 0.0f),
                                                        turn * down, false, false);
            pSun->mAgentSceneProps.SetKeyValue(Symbol("Light Type"), LightType(LightType::eDirectionalShadows));
            // A shadow light only darkens: the sun's light itself is a "Directional" light along
            // the same direction.
            Scene::AgentInfo* pSunlight = scene.AddAgentInfo("sunlight", ModuleHandle("module_light.prop"),
                                                             Vector3(0.0f, 6.0f, 0.0f), turn * down, false, false);
            pSunlight->mAgentSceneProps.SetKeyValue(Symbol("Light Type"), LightType(LightType::eDirectional));
            // The caption: older text above the box, empty until the boot script gives it its
            // font and text (a font handle in the scene would make the scene need the font type).
            scene.AddAgentInfo("caption", ModuleHandle("module_text.prop"), Vector3(0.0f, 2.6f, 0.0f), Quaternion(),
                               false, false);
            // A small fountain of sparks beside the box, switched off until a script or a test
            // enables it.
            // Turned so that the emitter's forward axis (its cone's axis) points up.
            const float quarter = std::sqrt(0.5f);
            scene.AddAgentInfo("sparks", ModuleHandle("sample_sparks.prop"), Vector3(-1.3f, 0.3f, 0.0f),
                               Quaternion(-quarter, 0.0f, 0.0f, quarter), false, false);
            if (!WriteObject(location.Get(), "sample.scene", &scene, GetMetaClassDescription<Scene>()))
                result = ToolFiles::CannotWrite(kTool, folder + "sample.scene");
        }
    }
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete pCache;
    HandleObjectInfoTable::Destroy();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    return ToolFiles::RunWithOutputFolder(kTool, argc, argv, Write);
}
