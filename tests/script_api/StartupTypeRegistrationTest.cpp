// The start-up type lists: after the executable's installs and its reflection step, the listed
// game types are found by name, and a property set holding a value of every listed container
// type loads (each type found by its symbol alone) and writes back the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "chore/ChoreEngineSteps.h"
#include "dialog/DialogResource.h"
#include "language/LanguageEngineSteps.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "render/objects/VertexSample.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "render/objects/TextModules.h"
#include "script_api/EngineAreas.h"
#include "sound/front/SoundSystem.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/UpperAreaTypeRegistration.h"
#include "support/ObjectImage.h"
#include "support/ResourceScope.h"

namespace
{
// The engine's list, one entry per type, by the names their descriptions carry.
const char* const kListedContainers[] = {
    "DCArray<bool>",
    "DCArray<Color>",
    "DCArray<DCArray<PropertySet>>",
    "DCArray<DCArray<String>>",
    "DCArray<DlgNodeInstanceSequence::ElemInstanceData>",
    "DCArray<DlgNodeInstanceParallel::ElemInstanceData>",
    "DCArray<float>",
    "DCArray<FileName<SoundEventBankDummy>>",
    "DCArray<Handle<AnimOrChore>>",
    "DCArray<Handle<AudioData>>",
    "DCArray<Handle<SoundData>>",
    "DCArray<Handle<Chore>>",
    "DCArray<Handle<D3DMesh>>",
    "DCArray<Handle<PropertySet>>",
    "DCArray<Handle<Rules>>",
    "DCArray<Handle<Scene>>",
    "DCArray<Handle<R3Texture>>",
    "DCArray<HandleLock<Scene>>",
    "DCArray<Map<String,String,less<String>>>",
    "DCArray<int>",
    "DCArray<Procedural_LookAt::Constraint>",
    "DCArray<PropertySet>",
    "DCArray<String>",
    "DCArray<Symbol>",
    "DCArray<R3ToonGradientRegion>",
    "DCArray<unsignedchar>",
    "DCArray<Vector3>",
    "DCArray<PreloadPackage::RuntimeDataDialog::DialogResourceInfo>",
    "List<bool>",
    "List<Color>",
    "List<DCArray<String>>",
    "List<List<Symbol>>",
    "List<float>",
    "List<Handle<AnimOrChore>>",
    "List<Handle<AudioData>>",
    "List<Handle<SoundData>>",
    "List<Handle<Chore>>",
    "List<Handle<D3DMesh>>",
    "List<Handle<PropertySet>>",
    "List<Handle<Rules>>",
    "List<Handle<Scene>>",
    "List<Handle<R3Texture>>",
    "List<HandleLock<Scene>>",
    "List<List<PropertySet>>",
    "List<Map<String,String,less<String>>>",
    "List<int>",
    "List<PropertySet>",
    "List<String>",
    "List<R3ToonGradientRegion>",
    "List<unsignedint>",
    "List<Vector3>",
    "Map<String,DCArray<unsignedchar>,less<String>>",
    "Map<DlgObjID,int,DlgObjIDLess>",
    "Map<int,int,less<int>>",
    "Map<int,LanguageResource,less<int>>",
    "Map<int,String,less<int>>",
    "Map<int,Symbol,less<int>>",
    "Map<int,PropertySet,less<int>>",
    "Map<String,bool,less<String>>",
    "Map<String,float,less<String>>",
    "Map<String,int,less<String>>",
    "Map<String,Map<String,DCArray<String>,less<String>>,less<String>>",
    "Map<String,PhonemeTable::PhonemeEntry,less<String>>",
    "Map<String,PropertySet,less<String>>",
    "Map<String,Set<Symbol,less<Symbol>>,less<String>>",
    "Map<String,String,less<String>>",
    "Map<String,StyleGuideRef,less<String>>",
    "Map<Symbol,bool,less<Symbol>>",
    "Map<Symbol,int,less<Symbol>>",
    "Map<Symbol,PhonemeTable::PhonemeEntry,less<Symbol>>",
    "Map<Symbol,Symbol,less<Symbol>>",
    "Map<Symbol,String,less<Symbol>>",
    "Map<String,DCArray<String>,less<String>>",
    "Map<String,Vector3,less<String>>",
    "Map<String,Handle<PropertySet>,less<String>>",
    "Map<SoundFootsteps::EnumMaterial,DCArray<Handle<SoundData>>,less<SoundFootsteps::EnumMaterial>>",
    "Map<Symbol,FootSteps::FootstepBank,less<Symbol>>",
    "Map<Symbol,Footsteps2::FootstepBank,less<Symbol>>",
    "Map<Symbol,WalkPath,less<Symbol>>",
    // The engine's unsigned long keys are its 32-bit unsigned keys; blanks leave the names.
    "Map<unsignedint,LanguageRes,less<unsignedint>>",
    "Map<unsignedint,Font::GlyphInfo,less<unsignedint>>",
    "Map<unsignedint,Set<Symbol,less<Symbol>>,less<unsignedint>>",
    "Map<Symbol,SoundBankWaveMapEntry,less<Symbol>>",
    "Map<PreloadPackage::ResourceKey,PreloadPackage::ResourceSeenTimes,less<PreloadPackage::ResourceKey>>",
    "Map<Symbol,PreloadPackage::ResourceSeenTimes,less<Symbol>>",
    "Map<String,Set<Symbol,less<Symbol>>,StringCompareCaseInsensitive>",
    "Set<Symbol,less<Symbol>>",
    "Set<FileName<SoundEventBankDummy>,less<FileName<SoundEventBankDummy>>>",
    "Set<int,less<int>>",
    "Set<String,less<String>>",
    "Set<Color,less<Color>>",
};

// The tests call a start-up helper themselves instead of doing so in SetUp, because there are two:
// the static one here runs six named installs, and the free function RunEngineStartupRegistration
// runs InstallEngineAreas. A new test has to call one of them before its first lookup.
class StartupTypeRegistrationTest : public ResourceScope
{
protected:
    // What the executable does: its installs add the areas' container routines, then the
    // engine's reflection step requests the game types and the container list.
    static void RunStartupRegistration()
    {
        // The installs stand before the step's action because the action is run just once, at the
        // end, and can use only what has been added by then.
        InstallSceneEngineSteps();
        InstallAnimationEngineSteps();
        InstallChoreEngineSteps();
        InstallScriptEngineSteps();
        InstallLanguageEngineSteps();
        InstallUpperAreaTypeRegistrations();
        EngineStepTable& init = GameEngine::GetInitializeSteps();
        const int32_t step = init.Find("Reflection Types");
        // A negative index means that no step has this name. A fatal assertion leaves only the
        // function it stands in, so after a failure here the calling test still goes on to its own
        // checks.
        ASSERT_GE(step, 0);
        ASSERT_TRUE(init.Get(step).mAction);
        // Just this one action is called. The other entries of the initialize table are looked
        // past, so the tests need none of the services those steps would bring up.
        init.Get(step).mAction();
    }

    // A new container of the type with one default element (a default key for maps).
    static void* NewWithOneElement(MetaClassDescription* pDesc)
    {
        // The caller owns the object and has to give it back to Delete of the same description,
        // since with only a void pointer nothing else knows the real type.
        void* pObj = pDesc->New();
        if (!pObj)
            return nullptr;
        // The cast starts from a void pointer, so the compiler adjusts nothing: it holds only for
        // types whose ContainerInterface part lies at the very start of the object.
        auto* pContainer = static_cast<ContainerInterface*>(pObj);
        // The result is null for a container that is not keyed, and also for a keyed one that
        // gives no key description. Both cases take the AddElement branch below.
        MetaClassDescription* pKeyDesc = pContainer->IsKeyed() ? pContainer->GetKeyMetaClassDescription() : nullptr;
        if (pKeyDesc)
        {
            void* pKey = pKeyDesc->New();
            // Only the key is passed; the null arguments leave the value to the container, which
            // gives the default element. The key is deleted right after the call, so this relies
            // on SetElement not keeping the pointer.
            pContainer->SetElement(0, pKey, nullptr, nullptr);
            pKeyDesc->Delete(pKey);
        }
        else
        {
            // Without a key there is nothing to hand over, so index 0 and three nulls ask for one
            // default element. The round-trip test checks that the size is then 1.
            pContainer->AddElement(0, nullptr, nullptr, nullptr);
        }
        return pObj;
    }
};

TEST_F(StartupTypeRegistrationTest, EveryListedContainerIsFoundAfterStartUp)
{
    RunStartupRegistration();
    // The number pins the length of the list, so adding or removing an entry means changing it
    // here too. It is not fatal: the loop below still checks the entries that are there.
    EXPECT_EQ(std::size(kListedContainers), 91u);
    for (const char* name : kListedContainers)
    {
        // The lookup goes through the symbol of the written name and mentions no C++ type, which
        // is also all that a reader of a stored property set has to go by.
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(name));
        EXPECT_NE(pDesc, nullptr) << name << " is not registered at start-up";
        // The missing type has already been reported without ending the test, so the loop moves on
        // and one run names all the absent types. The skip also keeps the checks below from using
        // a null description.
        if (!pDesc)
            continue;
        // The description must carry exactly the listed spelling, without blanks: unsigned int
        // appears as unsignedint, for example in List<unsignedint>.
        EXPECT_STREQ(pDesc->GetName(), name);
        EXPECT_TRUE(pDesc->HasFlag(TypeFlag_Container)) << name;
    }
    // The registration routine hands back a description, expected to be that of the last entry in
    // the list above. Pointers are compared, so both sides must be the same object and not two
    // descriptions with equal names. A new last entry would need this name changed as well.
    EXPECT_EQ(RegisterContainerTypeDescriptions(), MetaClassDescription::FindBySymbol(Symbol("Set<Color,less<Color>>")));
}

// Containers of records that are never stored in a property set: found by name after start-up,
// before anything asked for them.
TEST_F(StartupTypeRegistrationTest, LipSyncAndActingContainersAreFoundAfterStartUp)
{
    RunStartupRegistration();
    // These names are kept out of the list above because that list also feeds the round-trip test,
    // which stores a value of each entry in a property set.
    for (const char* name : {"Map<PlaybackController*,LipSync2::PhonemeAnimationData,less<PlaybackController*>>",
                             "Map<Handle<PhonemeTable>,Ptr<PlaybackController>,less<Handle<PhonemeTable>>>",
                             "DCArray<Ptr<ActingPaletteClass>>", "DCArray<ActingPaletteClass>",
                             "DCArray<Ptr<ActingPalette>>", "DCArray<Ptr<ActingPaletteGroup>>",
                             "List<ActingPaletteGroup::ActingPaletteTransition>", "DCArray<Ptr<ActingResource>>"})
    {
        // This lookup comes right after start-up and no template request for the same types
        // precedes it in the test, so a hit does not depend on the test having asked for the type.
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(name));
        EXPECT_NE(pDesc, nullptr) << name << " is not registered at start-up";
        if (pDesc)
        {
            EXPECT_TRUE(pDesc->HasFlag(TypeFlag_Container)) << name;
        }
    }
}

TEST_F(StartupTypeRegistrationTest, ListedGameTypesOfEveryAreaAreFoundAfterStartUp)
{
    RunStartupRegistration();
    // Being found is all that is asked of these names. They are mostly plain records and enums, so
    // neither the container flag nor a default element would make sense here.
    for (const char* name : {"StringFilter", "ResourceGroups", "Polar", "LogicGroup", "FileName<SoundEventBankDummy>",
                             "PreloadPackage::ResourceKey", "PreloadPackage::ResourceSeenTimes",
                             "PreloadPackage::RuntimeDataDialog", "PreloadPackage::RuntimeDataScene",
                             "PreloadPackage::RuntimeDataDialog::DialogResourceInfo", "FootSteps::FootstepBank",
                             "Footsteps2::FootstepBank", "WalkPath", "UID::Generator", "EnumPlatformType",
                             "R3SamplerStateBlock", "R3ToonGradientRegion", "SoundBusSystem::BusDescription",
                             "SoundBusSystem::BusHolder"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name << " is not registered at start-up";
}

// One element per container is stored, written, read into a fresh set and written again. The
// checks go from coarse to fine: the number of keys, then each key's type and size, and last the
// bytes of both images.
TEST_F(StartupTypeRegistrationTest, PropertySetWithEveryListedContainerRoundTripsByteEqual)
{
    RunStartupRegistration();
    PropertySet written;
    // Each value stays here with the description that made it, because the loop that deletes them
    // needs both.
    std::vector<std::pair<MetaClassDescription*, void*>> values;
    for (const char* name : kListedContainers)
    {
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(name));
        ASSERT_NE(pDesc, nullptr) << name;
        // A container with an element makes the image carry element data too; an empty one would
        // exercise little more than the container's own name and count.
        void* pValue = NewWithOneElement(pDesc);
        ASSERT_NE(pValue, nullptr) << name;
        EXPECT_EQ(static_cast<ContainerInterface*>(pValue)->GetSize(), 1) << name;
        // The loop knows the type only at run time, so the value goes in as an untyped pointer
        // together with its description. The key is built from the type name, as in "key
        // Set<int,less<int>>", which keeps the keys distinct and lets the reading loop rebuild
        // them.
        written.SetKeyValue(Symbol(std::string("key ") + name), static_cast<const void*>(pValue), pDesc);
        values.emplace_back(pDesc, pValue);
    }
    // The originals are gone before the image is written, so what gets written must come from the
    // set's own values and not from these objects.
    for (auto& [pDesc, pValue] : values)
        pDesc->Delete(pValue);
    MetaClassDescription* pSetDesc = GetMetaClassDescription<PropertySet>();
    const std::string image = testsupport::WriteImage(&written, pSetDesc);
    ASSERT_FALSE(image.empty());

    PropertySet read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, pSetDesc));
    // Equal counts show that no key was dropped and none was added or merged while reading. The
    // loop that follows then finds each key by name.
    EXPECT_EQ(read.GetKeyCount(false), int32_t(std::size(kListedContainers)));
    for (const char* name : kListedContainers)
    {
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        // Both pointers start as null, and the assertion that follows relies on this to tell a key
        // that was not found from one that was.
        read.GetKeyInfo(Symbol(std::string("key ") + name), &pKey, &pOwner, PropertySet::eKeyInfo_Own);
        ASSERT_NE(pKey, nullptr) << name;
        // The type is compared by name, the same text the value was stored under, so a value that
        // came back as some other container type shows up here with both names.
        EXPECT_STREQ(pKey->mValue.GetType()->GetName(), name);
        EXPECT_EQ(static_cast<ContainerInterface*>(pKey->mValue.GetValue())->GetSize(), 1) << name;
    }
    // Type and size say nothing about what is inside the elements. Writing the read set again and
    // comparing whole images also catches a changed element value or a changed order of keys.
    EXPECT_EQ(testsupport::WriteImage(&read, pSetDesc), image);
}
// The whole executable's installs, then its reflection step.
void RunEngineStartupRegistration()
{
    // One call takes the place of the separate installs in the fixture's helper. As there, it has
    // to come before the step's action is run.
    InstallEngineAreas();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    const int32_t step = init.Find("Reflection Types");
    // This assertion also ends only this helper, but it does keep the action from being fetched
    // with a negative index.
    ASSERT_GE(step, 0);
    init.Get(step).mAction();
}

// The engine's list of game types, in its order (one type is listed twice), by the names their
// descriptions carry: each is found by its symbol once the executable's reflection step ran.
const char* const kListedGameTypes[] = {
    "ActingOverridablePropOwner",
    "CameraFacingTypes",
    "Chore::EnumExtentsMode",
    "LocationInfo",
    "ClipResourceFilter",
    "Color",
    "ColorHDR",
    "CompressedPhonemeKeys",
    "CompressedQuaternionKeys2",
    "CompressedSkeletonPoseKeys",
    "CompressedTransformKeys",
    "CompressedVector3Keys2",
    "CompressedVertexNormalKeys",
    "CompressedVertexPositionKeys",
    "CompressedPathBlockingValue",
    "DateStamp",
    "DialogItem::EnumPlaybackMode",
    "DlgChoice",
    "DlgChoicesChildPre",
    "DlgChoicesChildPost",
    "DlgConditionalCase",
    "DlgConditionInput",
    "DlgConditionRule",
    "DlgConditionTime",
    "DlgFolderChild",
    "DlgNodeChoices",
    "DlgNodeConditional",
    "DlgNodeChore",
    "DlgNodeExchange",
    "DlgNodeExit",
    "DlgNodeIdle",
    "DlgNodeJump",
    "DlgNodeLogic",
    "DlgNodeNotes",
    "DlgObjectProps",
    "DlgNodeScript",
    "DlgNodeSequence",
    "DlgNodeSequence::Element",
    "DlgNodeParallel",
    "DlgNodeParallel::PElement",
    "DlgNodeStart",
    "DlgNodeText",
    "DlgNodeWait",
    "DlgNodeMarker",
    "DlgNodeStoryBoard",
    "DlgNodeCancelChoices",
    "DlgObjID",
    "LanguageDB",
    "LanguageRes",
    "LanguageResProxy",
    "LanguageLookupMap",
    "DlgNodeInstanceSequence::ElemInstanceData",
    "DlgNodeInstanceParallel::ElemInstanceData",
    "EnumDepthOfFieldType",
    "EnumEmitterSpawnShape",
    "EnumEmitterColorType",
    "EnumParticleSortMode",
    "EnumeTangentModes",
    "EnumParticleAffectorType",
    "EnumPlatformType",
    "EnumRenderMaskTest",
    "EnumRenderMaskWrite",
    "EnumHTextAlignmentType",
    "EnumVTextAlignmentType",
    "EnumTextOrientationType",
    "EnumTonemapType",
    "EnumParticleGeometryType",
    "EventStorage",
    "FileName<SoundEventBankDummy>",
    "FilterArea",
    "FootSteps::FootstepBank",
    "Footsteps2::FootstepBank",
    "HermiteCurvePathSegment",
    "IdleSlotDefaults",
    "InputMapper::EventMapping",
    "InverseKinematics",
    "InverseKinematicsAttach",
    "KeyframedValue<R3VertexBufferSample<R3NormalSampleData,R3HeapAllocator>>",
    "KeyframedValue<Handle<Chore>>",
    "LightType",
    "LogicGroup",
    "Matrix4",
    "MovieCaptureInfo",
    "NavCam::EnumMode",
    "PathSegment",
    "PerAgentClipResourceFilter",
    "PhonemeKey",
    "PhonemeTable",
    "Map<Symbol,PhonemeTable::PhonemeEntry,less<Symbol>>",
    "Polar",
    "PreloadPackage::ResourceKey",
    "PreloadPackage::ResourceSeenTimes",
    "PreloadPackage::RuntimeDataDialog",
    "PreloadPackage::RuntimeDataScene",
    "PreloadPackage::RuntimeDataDialog::DialogResourceInfo",
    "Procedural_LookAt",
    "Procedural_LookAt::Constraint",
    "DCArray<Procedural_LookAt::Constraint>",
    "Procedural_LookAt_Value",
    "ProceduralEyes",
    "Rect",
    "Map<Symbol,Symbol,less<Symbol>>",
    "ResourceGroups",
    "SingleQuaternionValue",
    "SingleVector3Value",
    "SkeletonPoseValue",
    "SoundAmbience::AmbienceDefinition",
    "SoundReverbPreset",
    "SoundBusSystem::BusDescription",
    "SoundBusSystem::BusHolder",
    "SoundReverbDefinition",
    "SoundBusSnapshot::Snapshot",
    "SoundBusSnapshot::SnapshotSuite",
    "SoundBankWaveMap",
    "SoundEventBankMap",
    "SoundEventName<2>",
    "SoundEventName<2>",
    "StringFilter",
    "Symbol",
    "Scene::AgentInfo",
    "TRange<float>",
    "UID::Generator",
    "UID::Owner",
    "Vector2",
    "Vector3",
    "WalkPath",
    "R3RenderStateBlock",
    "R3SamplerStateBlock",
    "R3ToonGradientRegion",
    "TextAlignmentType",
    "ZTestFunction",
};

TEST_F(StartupTypeRegistrationTest, EveryListedGameTypeIsFoundAfterStartUp)
{
    RunEngineStartupRegistration();
    // The number counts entries, not different types: SoundEventName<2> stands in the list twice,
    // so 131 entries make 130 names. Looking the repeated name up again does no harm.
    EXPECT_EQ(std::size(kListedGameTypes), 131u);
    for (const char* name : kListedGameTypes)
    {
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(name));
        EXPECT_NE(pDesc, nullptr) << name << " is not registered at start-up";
        // The lookup is not fatal, so the name is compared only when there is a description, and
        // the remaining entries are still checked after a miss.
        if (pDesc)
        {
            EXPECT_STREQ(pDesc->GetName(), name);
        }
    }
}

TEST_F(StartupTypeRegistrationTest, SoundBankMapsAreFoundBeforeTheSoundSystemStarts)
{
    RunEngineStartupRegistration();
    // This is a precondition, not a result. With a sound system already running, the lookups below
    // could succeed thanks to its start, and the test would no longer show that start-up alone
    // registers the two maps.
    ASSERT_EQ(SoundSystem::Get(), nullptr);
    for (const char* name : {"SoundBankWaveMap", "SoundEventBankMap"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name << " is not registered at start-up";
}

TEST_F(StartupTypeRegistrationTest, HandlesOfTheUpperAreasAreDescribedAndMixable)
{
    RunEngineStartupRegistration();
    for (const char* name : {"Handle<ActorAgentMapper>", "Handle<DialogResource>", "Handle<ParticleProperties>",
                             "Handle<TransitionMap>", "Handle<Dlg>"})
    {
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(name));
        ASSERT_NE(pDesc, nullptr) << name << " is not registered at start-up";
        // Only the presence of the operation is checked; no mixer is created. A handle type can be
        // registered and found and still lack this operation, which is why the lookup alone is not
        // enough.
        EXPECT_NE(pDesc->GetOperation(eMetaOpCreateAnimationMixer), nullptr) << name;
    }
}

TEST_F(StartupTypeRegistrationTest, TextAndDialogModulesHoldTheirDialogResourceKeys)
{
    RunEngineStartupRegistration();
    // The description is fetched once and kept, so that the types of both modules' keys can be
    // compared with this very object below.
    MetaClassDescription* pHandle = MetaClassDescription::FindBySymbol(Symbol("Handle<DialogResource>"));
    ASSERT_NE(pHandle, nullptr);
    PropertySet text;
    TextModules::WriteTextModuleDefaults(text);
    PropertySet dialog;
    TextModules::WriteDialogModuleDefaults(dialog);
    // Deduction turns both string literals into const char pointers, so the two pairs have one
    // type although the texts differ in length. The braced list needs that to be iterated over.
    for (auto [pSet, key] : {std::pair{&text, "Text Dialog File"}, std::pair{&dialog, "Dialog Resource"}})
    {
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        pSet->GetKeyInfo(Symbol(key), &pKey, &pOwner, PropertySet::eKeyInfo_Own);
        ASSERT_NE(pKey, nullptr) << key;
        // Pointers are compared here, not names: the key must hold the registered handle type
        // itself. A key that held a plain string or another handle type would fail.
        EXPECT_EQ(pKey->mValue.GetType(), pHandle) << key;
    }

    // A set holding a key of the type reads whole, the handle naming its resource.
    PropertySet written;
    // The test creates no resource called intro.dlg. Only the name held by the handle is followed
    // through writing and reading, so nothing needs to be loaded.
    const Handle<DialogResource> named(Symbol("intro.dlg"));
    written.SetKeyValue(Symbol("Text Dialog File"), named);
    // A second key of another type shows that the rest of the set comes back along with the
    // handle, not just the handle alone.
    written.SetKeyValue(Symbol("Text Dialog Text Resource"), String("greeting"));
    MetaClassDescription* pSetDesc = GetMetaClassDescription<PropertySet>();
    const std::string image = testsupport::WriteImage(&written, pSetDesc);
    ASSERT_FALSE(image.empty());
    PropertySet read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, pSetDesc));
    // The value comes back as an untyped pointer. The cast to the handle base is enough because
    // the check needs only the object name, which does not depend on the resource type.
    auto* pRead = static_cast<HandleBase*>(read.GetKeyValuePointer(Symbol("Text Dialog File"), false));
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(pRead->GetObjectName(), Symbol("intro.dlg"));
    String resource;
    EXPECT_TRUE(read.GetKeyValue(Symbol("Text Dialog Text Resource"), resource, false));
    EXPECT_EQ(resource, String("greeting"));
}

// A keyframed value of vertex normals, found by its name alone after start-up: its members in
// order, and two keys whose blocks hold different vertex counts come back with every float.
TEST_F(StartupTypeRegistrationTest, KeyframedNormalSamplesAreFoundByNameAndKeepTheirVertices)
{
    RunStartupRegistration();
    const char* const kName = "KeyframedValue<R3VertexBufferSample<R3NormalSampleData,R3HeapAllocator>>";
    // The search by name comes before the template request below, so within this test nothing has
    // yet asked for the type through its C++ name.
    MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(kName));
    ASSERT_NE(pDesc, nullptr);
    // Both ways must lead to one object. With two descriptions for the type, a value made through
    // one would not match code that compares type pointers with the other.
    EXPECT_EQ(pDesc, GetMetaClassDescription<KeyframedValue<R3NormalSample>>());
    std::vector<std::string> members;
    // The members form a linked list that ends with null. Base classes are entries in it as well,
    // which is why two Baseclass names lead the expected list.
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        members.emplace_back(m->mpName);
    // Comparing vectors checks the order as well as the names. The extra parentheses keep the
    // macro from splitting its argument at the commas inside the braces.
    EXPECT_EQ(members, (std::vector<std::string>{"Baseclass_AnimatedValueInterface<T>", "Baseclass_KeyframedValueInterface",
                                                 "mMinVal", "mMaxVal", "mSamples"}));
    // The name of the array type is put together from the value's name, giving
    // DCArray<KeyframedValue<...>::Sample>. The samples are stored in an array, so its element
    // type needs a description too.
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(std::string("DCArray<") + kName + "::Sample>")), nullptr);

    auto* pValue = static_cast<KeyframedValue<R3NormalSample>*>(pDesc->New());
    ASSERT_NE(pValue, nullptr);
    // The counts differ on purpose of the check: a reader that used the first key's count for the
    // second would give 2 where 3 is expected.
    const int32_t counts[2] = {2, 3};
    for (int32_t k = 0; k < 2; ++k)
    {
        KeyframedSample<R3NormalSample> sample;
        // The keys lie at 0 and 0.5, both exact in binary, so the times can be compared with plain
        // equality after reading.
        sample.mTime = 0.5f * float(k);
        // A new sample may have no vertex block yet, so the block is obtained through this call
        // and sized by Allocate before its floats are touched.
        R3VertexSampleDataBase* pData = GetOrCreateVertexSampleData(sample.mValue);
        ASSERT_NE(pData, nullptr);
        ASSERT_TRUE(pData->Allocate(counts[k], 12));
        // The block of key 0 holds 0.25, 1.25 and so on, that of key 1 holds 100.25, 101.25 and so
        // on. Swapped blocks or shifted floats therefore show, and the quarter is exact in binary,
        // so equality needs no tolerance.
        for (int32_t i = 0; i < pData->GetFloatCount(); ++i)
            pData->GetFloats()[i] = float(k * 100 + i) + 0.25f;
        pValue->mSamples.Add(sample);
    }
    const std::string image = testsupport::WriteImage(pValue, pDesc);
    ASSERT_FALSE(image.empty());
    auto* pRead = static_cast<KeyframedValue<R3NormalSample>*>(pDesc->New());
    ASSERT_NE(pRead, nullptr);
    ASSERT_TRUE(testsupport::ReadImage(image, pRead, pDesc));
    // The count must be right before the loop indexes into the samples, so a mismatch ends the
    // test here.
    ASSERT_EQ(pRead->mSamples.GetSize(), 2);
    for (int32_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(pRead->mSamples[k].mTime, 0.5f * float(k));
        const R3VertexSampleDataBase* pData = pRead->mSamples[k].mValue.Get();
        ASSERT_NE(pData, nullptr) << k;
        ASSERT_EQ(pData->mNumVerts, counts[k]);
        // The pointers are dereferenced, so the contents of the two blocks are compared and not
        // their addresses, which differ because each value has its own blocks.
        EXPECT_TRUE(*pData == *pValue->mSamples[k].mValue.Get()) << k;
    }
    EXPECT_EQ(testsupport::WriteImage(pRead, pDesc), image);
    // Both values live until this point because the comparison loop reads the original's samples
    // and the last image is written from the read one.
    pDesc->Delete(pRead);
    pDesc->Delete(pValue);
}
} // namespace

// The script layer finds the agent and scene descriptions by name to make agents' script tables:
// both exist from start-up, before any agent is destroyed or scene opened.
TEST_F(StartupTypeRegistrationTest, AgentAndSceneAreFoundByNameAfterStartUp)
{
    RunStartupRegistration();
    for (const char* name : {"Agent", "Scene"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name << " is not registered at start-up";
    // The script layer's own accessor has to give a type as well, since a successful lookup by
    // name does not show that ScriptManager gets hold of it.
    EXPECT_NE(ScriptManager::GetAgentType(), nullptr);
}
