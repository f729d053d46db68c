/*
 * Checks the tables that tie enum names to numbers, and the wrapper types that expose them to
 * reflection. One table of expected names and values serves two tests: the first compares it with
 * the raw vocabularies, the second converts every entry from text and back through a wrapper. As
 * many wrappers are not available here, a single test wrapper is described anew for each
 * vocabulary, which requires releasing all descriptions in between. The remaining tests use real
 * wrappers for layout, failed conversions, integer conversion and equality.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/String.h"
#include "meta/Enumerations.h"
#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/MovieCaptureInfo.h"

namespace {

// A stand-in wrapper that takes any vocabulary, for the wrappers whose owners live elsewhere.
struct TestWrapper : EnumBase
{
    int32_t mVal = 0;
};
// Read when TestWrapper's description is built, so it must be set before the first request for
// that description. It is dereferenced there, and null would not do.
const MetaEnumValues* sTestVocabulary = nullptr;

struct Vocabulary
{
    const char* name;
    const MetaEnumValues* values;
    // Listed in registration order, because one test compares entries by position.
    std::vector<std::pair<const char*, int32_t>> expected;
};

// Built once on first use and shared by the tests. The numbers are spelled out since vocabularies
// differ in where they start: EnumeTangentModes begins at 0, EnumRenderMaskWrite at 1.
const std::vector<Vocabulary>& AllVocabularies()
{
    static const std::vector<Vocabulary> all = {
        {"EnumeTangentModes", &kTangentModeValues,
         {{"eTangentUnknown", 0}, {"eTangentStepped", 1}, {"eTangentKnot", 2}, {"eTangentSmooth", 3}, {"eTangentFlat", 4}}},
        {"EnumRenderMaskWrite", &kRenderMaskWriteValues,
         {{"eRenderMaskWrite_None", 1}, {"eRenderMaskWrite_Set", 2}, {"eRenderMaskWrite_Clear", 3}}},
        {"EnumRenderMaskTest", &kRenderMaskTestValues,
         {{"eRenderMaskTest_None", 1}, {"eRenderMaskTest_Set", 2}, {"eRenderMaskTest_Clear", 3}}},
        {"Chore::EnumExtentsMode", &kChoreExtentsModeValues, {{"eLangRes", 1}, {"eSpillout", 2}}},
        {"MovieCaptureInfo::EnumCompressorType", &kMovieCompressorTypeValues,
         {{"Uncompressed", 1}, {"CVID", 2}, {"IV32", 3}, {"MSVC", 4}, {"IV50", 5}}},
        {"EnumDepthOfFieldType", &kDepthOfFieldTypeValues, {{"eDepthOfFieldType_Default", 1}, {"eDepthOfFieldType_Brush", 2}}},
        {"EnumTextOrientationType", &kTextOrientationTypeValues, {{"Screen", 0}, {"WorldZ", 1}, {"WorldXYZ", 2}}},
        {"DialogItem::EnumPlaybackMode", &kDialogItemPlaybackModeValues,
         {{"sequential_looping", 0}, {"sequential_repeat_final", 1}, {"sequential_die_off", 2}, {"shuffle_repeat_all", 3},
          {"shuffle_repeat_final", 4}, {"shuffle_die_off", 5}, {"first_then_shuffle_repeat_remaining", 6}}},
        {"DlgNodeCriteria::EnumTestT", &kCriteriaTestValues, {{"eRequired", 1}, {"eForbidden", 2}}},
        {"DlgNodeCriteria::EnumThresholdT", &kCriteriaThresholdValues, {{"eAny", 1}, {"eAll", 2}}},
        {"DlgNodeCriteria::EnumDefaultResultT", &kCriteriaDefaultResultValues,
         {{"eDefaultToPass", 1}, {"eDefaultToNotPass", 2}, {"eDefaultToNotPassUnlessTransparent", 3}}},
        {"EnumParticleSortMode", &kParticleSortModeValues,
         {{"eParticleSortMode_None", 1}, {"eParticleSortMode_ByDistance", 2}, {"eParticleSortMode_YoungestFirst", 3},
          {"eParticleSortMode_OldestFirst", 4}}},
        {"EnumParticleGeometryType", &kParticleGeometryTypeValues,
         {{"eParticleGeometry_Sprite", 1}, {"eParticleGeometry_Quad", 2}, {"eParticleGeometry_Streak", 3}}},
        {"EnumParticleAffectorType", &kParticleAffectorTypeValues,
         {{"eParticleAffector_Force", 1}, {"eParticleAffector_Attractor", 2}, {"eParticleAffector_KillPlane", 3},
          {"eParticleAffector_KillBox", 4}, {"eParticleAffector_CollisionPlane", 5}}},
        {"EnumEmitterSpawnShape", &kEmitterSpawnShapeValues,
         {{"eEmitterSpawn_Box", 1}, {"eEmitterSpawn_Sphere", 2}, {"eEmitterSpawn_Cylinder", 3}}},
        {"EnumEmitterColorType", &kEmitterColorTypeValues,
         {{"eEmitterColorType_Constant", 1}, {"eEmitterColorType_Random_Lerp", 2}, {"eEmitterColorType_Random_Discrete", 3},
          {"eEmitterColorType_BurstLife_Lerp", 4}}},
        {"Procedural_LookAt::EnumLookAtComputeStage", &kLookAtComputeStageValues,
         {{"Idle Look At", 0}, {"Dialog Chore Look At", 1}, {"Final Look At", 2}}},
        {"NavCam::EnumMode", &kNavCamModeValues,
         {{"eNone", 1}, {"eLookAt", 2}, {"eOrbit", 3}, {"eAnimation_Track", 4}, {"eAnimation_Time", 5},
          {"eAnimation_Pos_ProceduralLookAt", 6}, {"eScenePosition", 7}, {"eDynamicConversationCamera", 8}}},
        {"LightType", &kLightTypeValues,
         {{"Directional", 0}, {"Point Light", 1}, {"Local Ambient Light", 2}, {"Directional shadows", 3}, {"Point shadows", 4},
          {"Gobo Shadows", 5}, {"Gobo Color", 6}, {"Point Light Simple", 7}, {"Local Ambient Falloff", 8},
          {"Directional scene shadows", 9}, {"Lightmap Specular", 10}}},
        {"DlgNodeExchange::Entry", &kExchangeEntryTypeValues, {{"eLine", 1}, {"eNote", 2}}},
    };
    return all;
}

// The description alone decides which vocabulary is searched; the object only supplies the place
// for the result.
int32_t FromText(void* pObj, MetaClassDescription* pDesc, const char* text)
{
    return Meta::FromString(pObj, pDesc, String(text));
}

} // namespace

META_DESCRIBED(TestWrapper);
META_DESCRIBE(TestWrapper)
{
    // Binds whichever vocabulary is current at this moment. Changing sTestVocabulary later has no
    // effect until the description is released and built again.
    DescribeEnumWrapper(b, "TestWrapper", *sTestVocabulary);
}

TEST(Enumerations, VocabulariesHoldTheirNamesInRegistrationOrder)
{
    for (const Vocabulary& v : AllVocabularies())
    {
        // Stops the test on a different count, since the loop below indexes mpValues by the
        // expected size and could otherwise read past the table.
        ASSERT_EQ(v.values->mCount, v.expected.size()) << v.name;
        for (size_t i = 0; i < v.expected.size(); ++i)
        {
            EXPECT_STREQ(v.values->mpValues[i].mpName, v.expected[i].first) << v.name;
            EXPECT_EQ(v.values->mpValues[i].mValue, v.expected[i].second) << v.name;
        }
    }
}

TEST(Enumerations, EveryVocabularyConvertsBothWaysThroughAWrapper)
{
    for (const Vocabulary& v : AllVocabularies())
    {
        // One description per vocabulary: rebuild the stand-in each time.
        Meta::ReleaseAllDescriptions();
        // Has to sit between the release and the request below: a description that still existed
        // would keep the previous vocabulary.
        sTestVocabulary = v.values;
        MetaClassDescription* pDesc = GetMetaClassDescription<TestWrapper>();
        for (const auto& [name, value] : v.expected)
        {
            TestWrapper w;
            // No vocabulary holds -1000, so a conversion that reports success without writing is
            // caught. Zero would hide that for entries such as "Screen".
            w.mVal = -1000;
            EXPECT_EQ(FromText(&w, pDesc, name), eMetaOp_Succeed) << v.name << " " << name;
            EXPECT_EQ(w.mVal, value) << v.name << " " << name;
            String out;
            EXPECT_EQ(Meta::ToString(&w, pDesc, out), eMetaOp_Succeed) << v.name;
            // The way back must give the same name, which also shows that no earlier entry shares
            // the number.
            EXPECT_EQ(out, String(name)) << v.name;
        }
    }
    // Keeps the last vocabulary from staying attached to TestWrapper. Descriptions fetched before
    // this are gone, so later tests fetch their own.
    Meta::ReleaseAllDescriptions();
}

TEST(Enumerations, WrapperDescription)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<EnumeTangentModes>();
    EXPECT_STREQ(pDesc->GetName(), "EnumeTangentModes");
    EXPECT_EQ(pDesc->GetFlags(), 0x8008u | TypeFlag_Initialized);
    // Four bytes is mVal alone: the empty EnumBase base adds no size and shares offset 0 with it.
    EXPECT_EQ(pDesc->mClassSize, 4u);
    MetaMemberDescription* pVal = pDesc->mpFirstMember;
    ASSERT_NE(pVal, nullptr);
    EXPECT_STREQ(pVal->mpName, "mVal");
    EXPECT_EQ(pVal->mFlags, MemberFlag_EnumInt);
    EXPECT_EQ(pVal->mpMemberDesc, GetMetaClassDescription<int32_t>());
    // The value member comes first and the base second, so code that walks the members meets mVal
    // before the base class.
    MetaMemberDescription* pBase = pVal->mpNextMember;
    ASSERT_NE(pBase, nullptr);
    EXPECT_STREQ(pBase->mpName, "Baseclass_EnumBase");
    EXPECT_EQ(pBase->mFlags, MemberFlag_BaseClass);
    EXPECT_EQ(pBase->mOffset, 0);
    EXPECT_EQ(pBase->mpMemberDesc, GetMetaClassDescription<EnumBase>());
    EXPECT_TRUE(GetMetaClassDescription<EnumBase>()->HasFlag(TypeFlag_NotSerialized));
    // The list runs newest first.
    std::vector<std::string> names;
    // Newest first means the reverse of registration: eTangentFlat, registered last with 4, heads
    // the list.
    for (MetaEnumDescription* p = pVal->mpEnumDescriptions; p; p = p->mpNext)
        names.emplace_back(p->mpEnumName);
    EXPECT_EQ(names, (std::vector<std::string>{"eTangentFlat", "eTangentSmooth", "eTangentKnot", "eTangentStepped", "eTangentUnknown"}));
    EXPECT_NE(pDesc->GetOperation(eMetaOpConvertFrom), nullptr);
    // The wrapper registers a conversion but no serializer of its own, so the lookup gives null.
    EXPECT_EQ(pDesc->GetOperation(eMetaOpSerialize), nullptr);
}

// Text must match a name exactly; a change of case, a trailing space or empty text all fail. A
// failed conversion leaves the object as it was, seen by the 99 surviving.
TEST(Enumerations, TextConversionFailures)
{
    struct Case
    {
        MetaClassDescription* desc;
        const char* text;
        int32_t result;
        int32_t value;
    };
    const Case cases[] = {
        {GetMetaClassDescription<EnumeTangentModes>(), "eTangentFlat", 1, 4},
        {GetMetaClassDescription<EnumeTangentModes>(), "etangentflat", 0, 99}, // case matters
        {GetMetaClassDescription<EnumeTangentModes>(), "eTangentFlat ", 0, 99},
        {GetMetaClassDescription<EnumeTangentModes>(), "", 0, 99},
        {GetMetaClassDescription<EnumTextOrientationType>(), "Screen", 1, 0},
        {GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>(), "CVID", 1, 2},
    };
    for (const Case& c : cases)
    {
        EnumeTangentModes w;
        w.mVal = 99;
        EXPECT_EQ(FromText(&w, c.desc, c.text), c.result) << c.desc->GetName() << " \"" << c.text << "\"";
        EXPECT_EQ(w.mVal, c.value) << c.text;
    }

    EnumRenderMaskWrite mask; // no value 0
    // This vocabulary runs from 1 to 3, so 0 has no name. The conversion fails and must leave the
    // output text alone instead of clearing it.
    mask.mVal = 0;
    String out("untouched");
    EXPECT_EQ(Meta::ToString(&mask, GetMetaClassDescription<EnumRenderMaskWrite>(), out), eMetaOp_Fail);
    EXPECT_EQ(out, "untouched");
}

TEST(Enumerations, ConvertFromAndEquals)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<EnumParticleSortMode>();
    EnumParticleSortMode w;
    // The names of this wrapper cover 1 to 4, so 7 can only arrive as a plain integer.
    int32_t seven = 7; // stored without checking it against the names
    EXPECT_EQ(Meta::ConvertFrom(&w, pDesc, &seven, GetMetaClassDescription<int32_t>()), eMetaOp_Succeed);
    EXPECT_EQ(w.mVal, 7);
    EnumEmitterColorType other; // same number, other wrapper
    other.mVal = 7;
    // Equality compares the stored numbers through pDesc and does not look at the other object's
    // type, so 7 equals 7 and 8 does not.
    EXPECT_TRUE(Meta::Equals(&w, &other, pDesc));
    other.mVal = 8;
    EXPECT_FALSE(Meta::Equals(&w, &other, pDesc));
    float f = 2.0f; // no rule for other sources
    EXPECT_EQ(Meta::ConvertFrom(&w, pDesc, &f, GetMetaClassDescription<float>()), eMetaOp_Fail);
    // The refused float did not leave a partial or truncated 2 behind.
    EXPECT_EQ(w.mVal, 7);
}
