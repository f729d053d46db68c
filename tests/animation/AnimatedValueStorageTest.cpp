/*
 * Writes animated values in keyframed, compressed and single form to in-memory streams, reads them
 * back, and checks the bytes, the restored fields and the refusal of damaged images. Most tests
 * follow one path: build a value, write it to an image, compare the image's last bytes or alter
 * some of them, then read into another value and evaluate, count or checksum the result. The
 * remaining tests look at the class descriptions behind these forms, the growth of sample arrays
 * and the holders that receive computed values. Some images are also saved as fuzz seeds under the
 * source tree, so a test run can add files there.
 */
#include "EngineTestPaths.h"
#include "AnimationTestUtil.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "animation/AnimationMixer.h"
#include "animation/InverseKinematics.h"
#include "meta/MetaOperations.h"
#include "resources/PropertySet.h"
#include "streams/MetaStream_JSON.h"

// Saves one image under fuzz/corpus/<target>. mkdir makes only that last folder, so fuzz/corpus
// itself has to exist for a seed to appear. No result is checked, and a seed that can't be written
// doesn't fail the calling test.
void WriteFuzzSeed(const char* target, const char* name, const Bytes& bytes)
{
    std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/" + target;
    ::mkdir(folder.c_str(), 0755);
    std::string path = folder + "/" + name;
    // A seed already on disk is kept, so repeated runs leave the tree unchanged. After a change to
    // a stored form, the old seed has to be deleted before a new one is written.
    if (std::ifstream(path))
        return;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace
{
// Takes ints so that a list can mix values such as 0x80 and 0 without casts. Each is cut to its
// low eight bits.
Bytes Hex(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(uint8_t(b));
    return out;
}

using metastreamtest::ReadObject;
using metastreamtest::WriteObject;

using metastreamtest::ReadObjectJson;
using metastreamtest::WriteObjectJson;

// Starts each call from a fresh info, so the result depends on this object alone and two results
// can be compared directly. Equal checksums stand in for a field-by-field comparison, except for
// fields kept out of the checksum, such as a sample's reciprocal time.
uint32_t StateCrc(void* pObj, MetaClassDescription* pDesc)
{
    MetaStateCrcInfo info;
    Meta::PerformOperation(pObj, pDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, &info);
    return info.mCrc;
}

// SaveToStream stores the keys alone: the count, the keys and the tangent codes. The set's name
// and flags go out only through Serialize, which has its own test below.
template <class T>
Bytes WriteCompressed(const std::vector<TestKey<T>>& keys)
{
    CompressedKeys<T> value;
    FillCompressed(value, keys);
    return WriteAnimationImage([&](MetaStream& s) { EXPECT_TRUE(value.SaveToStream(s)); });
}

// Returns false both when the stream can't be attached and when the keys can't be read, so a
// caller can't tell the two apart. pUsed is written even after a failed load, but not when Attach
// fails. A loaded set may keep its arrays inside pScratch, so the buffer has to outlive the set
// and must not be reused while the set is still read.
template <class T>
bool LoadCompressed(const Bytes& image, CompressedKeys<T>& value, uint8_t* pScratch, uint32_t capacity, uint32_t* pUsed = nullptr)
{
    MetaStream r;
    if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return false;
    ScratchAllocator context{&r, pScratch, capacity, 0};
    bool ok = value.LoadFromContext(context);
    if (pUsed)
        *pUsed = context.mUsed;
    return ok;
}

// Puts one byte ahead of the image, for seeds only. The byte isn't part of the stream, and the
// tests read the image without it.
Bytes WithSelector(uint8_t selector, const Bytes& image)
{
    Bytes out(image.size() + 1);
    out[0] = selector;
    std::copy(image.begin(), image.end(), out.begin() + 1);
    return out;
}

TEST_F(AnimationFixture, RegistrationFindsEveryFormBySymbol)
{
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("KeyframedValue<float>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("CompressedKeys<Vector3>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("SingleValue<Handle<Font>>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("KeyframedValue<Handle<D3DMesh>>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("SingleValue<unsigned__int64>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("KeyframedValue<Handle<Chore>>")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("SingleVector3Value")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(
                  Symbol("CompressedKeys<R3VertexBufferSample<R3PositionSampleData,R3HeapAllocator>>")),
              nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("KeyframedValue<Color>::Sample")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("CompressedKeys<SoundEventName<0>>")), nullptr);
    // Handles to Chore have a keyframed form but no compressed or single one. This is why the
    // total below has 36 types for one group and 35 for the other.
    EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol("CompressedKeys<Handle<Chore>>")), nullptr);
    EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol("SingleValue<Handle<Chore>>")), nullptr);

    // Every family of every type: 36 × (interface, keyframed, sample) + 35 × (compressed,
    // single) + the two bases and the two packed values.
    int count = 0;
    Meta::ForEachDescription(
        [](MetaClassDescription* pDesc, void* pCount) {
            // rfind with position 0 matches only at the start of the name, so an array named
            // "DCArray<KeyframedValue<...>::Sample>" isn't counted. A sample's own description,
            // such as "KeyframedValue<Color>::Sample", does match the keyframed prefix. The sum is
            // 36 × 3 = 108, plus 35 × 2 = 70, plus 4, which makes 182. A newly registered type
            // changes it.
            std::string name = pDesc->GetName();
            for (const char* prefix : {"AnimatedValueInterface<", "KeyframedValue<", "CompressedKeys<", "SingleValue<"})
                if (name.rfind(prefix, 0) == 0)
                    ++*static_cast<int*>(pCount);
            if (name == "AnimationValueInterfaceBase" || name == "KeyframedValueInterface" || name == "SingleVector3Value" ||
                name == "SingleQuaternionValue")
                ++*static_cast<int*>(pCount);
        },
        &count);
    EXPECT_EQ(count, 182);

    // The pointer is taken before registering a second time and compared after, which shows that
    // repeated registration keeps the same description object.
    MetaClassDescription* pKeyframed = GetMetaClassDescription<KeyframedValue<float>>();
    RegisterAnimationGameTypes();
    EXPECT_EQ(GetMetaClassDescription<KeyframedValue<float>>(), pKeyframed);
    ASSERT_NE(pKeyframed->mpFirstMember, nullptr);
    EXPECT_STREQ(pKeyframed->mpFirstMember->mpName, "Baseclass_AnimatedValueInterface<T>");
    EXPECT_EQ(pKeyframed->mpFirstMember->mFlags, uint32_t(MemberFlag_BaseClass));
    EXPECT_STREQ(pKeyframed->mpFirstMember->mpNextMember->mpName, "Baseclass_KeyframedValueInterface");
    // Both bits of 0x2001 have to be set. Masking first leaves the other flags free to change.
    EXPECT_EQ(GetMetaClassDescription<KeyframedValueInterface>()->GetFlags() & 0x2001u, 0x2001u);

    MetaMemberDescription* pMode = GetMetaClassDescription<KeyframedSample<Color>>()->GetMemberDescription("mTangentMode");
    ASSERT_NE(pMode, nullptr);
    EXPECT_EQ(pMode->mFlags, uint32_t(MemberFlag_EnumInt));
    // The enumeration list is linked from the highest value down: 4, 3, 2, 1, 0. The expected
    // value drops by one per entry, so it ends at -1 only after five entries have been walked, and
    // a shorter list leaves it at 0 or above.
    int expected = 4;
    for (MetaEnumDescription* p = pMode->mpEnumDescriptions; p && expected >= 0; p = p->mpNext, --expected)
        EXPECT_EQ(p->mEnumIntValue, expected) << p->mpEnumName;
    EXPECT_EQ(expected, -1);
    EXPECT_EQ(GetMetaClassDescription<KeyframedSample<Color>>()->GetMemberDescription("mRecipTimeToNextSample")->mFlags,
              0x2021u);

    // Bases never made on their own: no instance from New.
    for (MetaClassDescription* pBase :
         {GetMetaClassDescription<AnimationValueInterfaceBase>(), GetMetaClassDescription<InverseKinematicsBase>()})
        EXPECT_EQ(pBase->New(), nullptr) << pBase->GetName();
    // The interface part of a keyframed value resolves to the whole value.
    KeyframedValue<Vector3> value;
    // The cast comes before the conversion to void* because the interface part may sit at another
    // address than the whole value. CastToConcreteObject gets both the pointer and the description
    // by address and has to rewrite the two together, or later operations would run on the wrong
    // bytes.
    void* pObj = static_cast<AnimatedValueInterface<Vector3>*>(&value);
    MetaClassDescription* pDesc = nullptr;
    GetMetaClassDescription<AnimatedValueInterface<Vector3>>()->CastToConcreteObject(&pObj, &pDesc);
    EXPECT_EQ(pDesc, GetMetaClassDescription<KeyframedValue<Vector3>>());
    EXPECT_EQ(pObj, static_cast<void*>(&value));
}

// Every form over a handle names the handle's description as its value type, the keyframed form
// through both of its interfaces, and the keyframed form's sample type is its array's element.
template <class X>
void ExpectHandleForms(const char* name)
{
    // Serves each handle type in turn. The name goes only into failure messages, as the template's
    // assertions otherwise look the same for each type.
    MetaClassDescription* pHandle = GetMetaClassDescription<Handle<X>>();
    KeyframedValue<Handle<X>> keyframed;
    // The same object is asked from two sides: through KeyframedValueInterface here and through
    // AnimatedValueInterface on the next line. Both have to give the same class and the same value
    // type.
    const KeyframedValueInterface& keys = keyframed;
    const AnimationValueInterfaceBase& typed = static_cast<const AnimatedValueInterface<Handle<X>>&>(keyframed);
    const CompressedKeys<Handle<X>> compressed;
    const SingleValue<Handle<X>> single;
    const AnimatedValueInterface<Handle<X>> bare;
    for (const AnimationValueInterfaceBase* pValue : {&typed, static_cast<const AnimationValueInterfaceBase*>(&compressed),
                                                      static_cast<const AnimationValueInterfaceBase*>(&single),
                                                      static_cast<const AnimationValueInterfaceBase*>(&bare)})
        EXPECT_EQ(pValue->GetValueMetaClassDescription(), pHandle) << name << " " << pValue->GetMetaClassDescription()->GetName();
    EXPECT_EQ(keys.GetValueMetaClassDescription(), pHandle) << name;
    EXPECT_EQ(keys.GetMetaClassDescription(), typed.GetMetaClassDescription()) << name;
    EXPECT_EQ(keys.GetSampleMetaClassDescription(), GetMetaClassDescription<KeyframedSample<Handle<X>>>()) << name;
    EXPECT_EQ(keyframed.mSamples.GetElementMetaClassDescription(), keys.GetSampleMetaClassDescription()) << name;
}

TEST_F(AnimationFixture, HandleFormsNameTheirValueAndSampleTypes)
{
    ExpectHandleForms<Font>("Font");
    ExpectHandleForms<R3Texture>("R3Texture");
    ExpectHandleForms<WalkBoxes>("WalkBoxes");
    ExpectHandleForms<PropertySet>("PropertySet");
    ExpectHandleForms<D3DMesh>("D3DMesh");
}

TEST_F(AnimationFixture, CompressedStoredForm)
{
    // The 19 bytes are a two-byte count (2), then value and time for each key (1.0 at 0, 3.0 at
    // 2), then one byte of tangent codes. Codes take two bits each, lowest first, and a knot is
    // stored as 1, so two knots give binary 0101, or 0x05. Later tests patch the count by its
    // distance from the end and depend on this layout.
    Bytes image = WriteCompressed<float>({{0, 1.0f, eTangentKnot}, {2, 3.0f, eTangentKnot}});
    EXPECT_EQ(TailBytes(image, 19), Hex({0x02, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
                                         0x40, 0x00, 0x00, 0x00, 0x40, 0x05}));
    WriteFuzzSeed("AnimatedValues", "compressed-float", WithSelector(0x80, image));

    alignas(32) uint8_t scratch[64];
    uint32_t used = 0;
    CompressedKeys<float> three;
    Bytes threeImage = WriteCompressed<float>({{0, 1, eTangentKnot}, {1, 2, eTangentFlat}, {2, 3, eTangentSmooth}});
    ASSERT_TRUE(LoadCompressed(threeImage, three, scratch, sizeof(scratch), &used));
    // Three float values and three times take 24 bytes. The remaining 4 are for the tangent codes,
    // although three codes fit in one byte.
    EXPECT_EQ(used, 28u);
    // No flag set means that the set owns none of its arrays and they lie in the scratch block.
    // The set is therefore not read again once the loads further down reuse that block.
    EXPECT_EQ(three.mOwnFlags, 0);
    EXPECT_EQ(three.GetTangentMode(1), eTangentFlat);
    EXPECT_EQ(Evaluate<float>(three, 1.0f).mValue, 2.0f);

    // Tangent bytes: four keys share one.
    for (int keys : {0, 4, 5})
    {
        std::vector<TestKey<float>> list;
        for (int i = 0; i < keys; ++i)
            list.push_back({float(i), float(i), eTangentKnot});
        Bytes stored = WriteCompressed<float>(list);
        Bytes empty = WriteCompressed<float>({});
        // Subtracting the empty image removes the header and the count. What is left is 8 bytes
        // per key plus the codes rounded up to whole bytes: 0 for no keys, 32 + 1 = 33 for four,
        // 40 + 2 = 42 for five.
        EXPECT_EQ(stored.size() - empty.size(), size_t(keys * 8 + (keys + 3) / 4)) << keys;
    }

    // The scratch block bounds what a set may take; a count past the data fails the load.
    CompressedKeys<float> refused;
    // A capacity of 24 holds the values and times exactly and leaves no room for the codes, so the
    // load has to fail at the last step and still report no keys.
    EXPECT_FALSE(LoadCompressed(threeImage, refused, scratch, 24));
    EXPECT_EQ(refused.GetNumKeys(), 0);
    // Drops the code byte and half of the last time. The header still states the full size, so the
    // failure may come from Attach as well as from reading the keys, and either one passes here.
    Bytes truncated(image.begin(), image.end() - 3);
    EXPECT_FALSE(LoadCompressed(truncated, refused, scratch, sizeof(scratch)));
    Bytes huge = image;
    // The count's two bytes sit 19 and 18 from the end, as in the layout checked above. Setting
    // both gives 65535 keys in an image that holds two.
    huge[huge.size() - 19] = 0xFF;
    huge[huge.size() - 18] = 0xFF;
    EXPECT_FALSE(LoadCompressed(huge, refused, scratch, sizeof(scratch)));
    WriteFuzzSeed("AnimatedValues", "compressed-huge-count", WithSelector(0x80, huge));

    Bytes symbols = WriteCompressed<Symbol>({{0, Symbol("a"), eTangentKnot}, {1, Symbol("b"), eTangentKnot}, {2, Symbol("c"), eTangentKnot}});
    CompressedKeys<Symbol> symbolSet;
    ASSERT_TRUE(LoadCompressed(symbols, symbolSet, scratch, sizeof(scratch), &used));
    // The three times take 12 of these bytes. Three eight-byte symbols would need 24 more, so they
    // can't be in the scratch block, which agrees with the eOwnValues flag checked next.
    EXPECT_EQ(used, 16u);
    EXPECT_EQ(symbolSet.mOwnFlags, CompressedKeys<Symbol>::eOwnValues | CompressedKeys<Symbol>::eAllKnots);
    // Symbols can't be blended, so one whole key is picked. Time 1.6 lies between "b" at 1 and "c"
    // at 2 and gives the nearer "c", where holding the previous key would give "b".
    EXPECT_EQ(Evaluate<Symbol>(symbolSet, 1.6f).mValue, Symbol("c"));
    WriteFuzzSeed("AnimatedValues", "compressed-symbols", WithSelector(0x83, symbols));
}

// Through its serialise slot a compressed set carries its description's members (name and
// flags) before the keys, so a set read back from an animation keeps them.
TEST_F(AnimationFixture, CompressedSetsSerialiseTheirMembersBeforeTheKeys)
{
    struct Case
    {
        const char* mName;
        uint32_t mFlags;
        std::vector<TestKey<float>> mKeys;
    };
    // The set without keys is here because its name and flags have to be stored and restored even
    // when no key data follows them.
    const Case kCases[] = {
        {"no keys", 0x10000u, {}},
        {"two knots", 0x3000000u, {{0, 1.0f, eTangentKnot}, {2, 3.0f, eTangentKnot}}},
    };
    for (const Case& c : kCases)
    {
        CompressedKeys<float> source;
        FillCompressed(source, c.mKeys, c.mFlags);
        source.mName = Symbol(c.mName);
        Bytes image = WriteAnimationImage([&](MetaStream& s) {
            // Writing takes nothing from the scratch block, so a null buffer of capacity 0 is
            // enough. Reading below needs a real one.
            ScratchAllocator context{&s, nullptr, 0, 0};
            EXPECT_EQ(source.Serialize(context, 0), eMetaOp_Succeed) << c.mName;
        });
        Bytes keysOnly = WriteCompressed<float>(c.mKeys);
        EXPECT_GT(image.size(), keysOnly.size()) << c.mName;

        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr)) << c.mName;
        alignas(32) uint8_t scratch[64];
        ScratchAllocator context{&r, scratch, sizeof(scratch), 0};
        CompressedKeys<float> loaded;
        ASSERT_EQ(loaded.Serialize(context, 0), eMetaOp_Succeed) << c.mName;
        EXPECT_EQ(loaded.mName, Symbol(c.mName)) << c.mName;
        EXPECT_EQ(loaded.mFlags, c.mFlags) << c.mName;
        EXPECT_EQ(loaded.GetNumKeys(), int32_t(c.mKeys.size())) << c.mName;
        if (!c.mKeys.empty())
        {
            // Halfway between 1.0 at time 0 and 3.0 at time 2, so the keys after the members were
            // read from the right place.
            EXPECT_EQ(Evaluate<float>(loaded, 1.0f).mValue, 2.0f) << c.mName;
        }
    }
}

TEST_F(AnimationFixture, SingleValueStoredForms)
{
    // Name and flags are given values here to show that they don't reach the end of the image: the
    // last 12 bytes, three floats, match those of a plain vector.
    SingleValue<Vector3> single;
    single.mName = Symbol("ignored");
    single.mFlags = 0x1234;
    single.mValue = Vector3(1, 2, 3);
    Vector3 plain(1, 2, 3);
    EXPECT_EQ(TailBytes(WriteObject(single), 12), TailBytes(WriteObject(plain), 12));

    // A handle: exactly the handle's stored form, read back without touching the name or flags.
    SingleValue<Handle<R3Texture>> texture;
    texture.mValue = Handle<R3Texture>(Symbol("swatch.d3dtx"));
    Handle<R3Texture> plainHandle = texture.mValue;
    const Bytes textureImage = WriteObject(texture);
    EXPECT_EQ(TailBytes(textureImage, 12), TailBytes(WriteObject(plainHandle), 12));
    SingleValue<Handle<R3Texture>> textureBack;
    // The name and flags are filled beforehand, so a read that touched either would overwrite
    // these marks and be noticed.
    textureBack.mName = Symbol("kept");
    textureBack.mFlags = 0x77;
    EXPECT_EQ(ReadObject(textureImage, textureBack), eMetaOp_Succeed);
    EXPECT_EQ(textureBack.mValue.GetObjectName(), Symbol("swatch.d3dtx"));
    EXPECT_EQ(textureBack.mName, Symbol("kept"));
    EXPECT_EQ(textureBack.mFlags, 0x77u);

    SingleValue<Symbol> symbol;
    symbol.mValue = Symbol("abc");
    Bytes symbolImage = WriteObject(symbol);
    SingleValue<Symbol> symbolBack;
    EXPECT_EQ(ReadObject(symbolImage, symbolBack), eMetaOp_Succeed);
    EXPECT_EQ(symbolBack.mValue, symbol.mValue);
    EXPECT_TRUE(symbolBack.mName.IsEmpty());

    // The packed vector: x 0, y 1023, z 0 at range 1.
    EXPECT_EQ(SingleVector3Value::Unpack(0x000FFC00u), Vector3(-1, 1, -1));
    // Each component takes ten bits, x lowest, and the top two bits choose the range. With
    // components of zero, the range used above would give -1 on each axis. With both top bits set
    // the scale is zero and the result is the zero vector.
    EXPECT_EQ(SingleVector3Value::Unpack(0xC0000000u), Vector3(0, 0, 0));
    SingleVector3Value vector;
    vector.mValue = Vector3(4, 5, 6);
    Bytes vectorImage = WriteObject(vector);
    // The vector is written in full: a word of all ones as a marker, then 4, 5 and 6 as floats.
    // The read below shows that another word in the marker's place is taken as the packed vector
    // itself.
    EXPECT_EQ(TailBytes(vectorImage, 16), Hex({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x40, 0, 0, 0xA0, 0x40, 0, 0, 0xC0, 0x40}));
    SingleVector3Value vectorBack;
    EXPECT_EQ(ReadObject(vectorImage, vectorBack), eMetaOp_Succeed);
    EXPECT_EQ(vectorBack.mValue, Vector3(4, 5, 6));
    // A stored packed word reads as its vector.
    Bytes packed = WriteAnimationImage([](MetaStream& s) {
        uint32_t word = 0x000FFC00u;
        s.SerializeUInt32(&word);
    });
    MetaStream packedReader;
    ASSERT_TRUE(packedReader.Attach(StreamOf(packed), eMetaStreamMode_Read, nullptr));
    SingleVector3Value packedBack;
    EXPECT_EQ(Meta::PerformSerialize(&packedBack, GetMetaClassDescription<SingleVector3Value>(), nullptr, packedReader),
              eMetaOp_Succeed);
    EXPECT_EQ(packedBack.mValue, Vector3(-1, 1, -1));

    // With this h, the first quaternion is a quarter turn about y.
    const float h = std::sqrt(0.5f);
    for (Quaternion q : {Quaternion(0, h, 0, h), Quaternion(0.5f, -0.5f, 0.5f, 0.5f), Quaternion::Identity()})
    {
        // The stored form is packed and loses precision, hence the tolerance instead of equality.
        // Components are compared one by one, so a result of -q would fail although it is the same
        // rotation. All the inputs have a positive w.
        SingleQuaternionValue rotation;
        rotation.mValue = q;
        SingleQuaternionValue back;
        EXPECT_EQ(ReadObject(WriteObject(rotation), back), eMetaOp_Succeed);
        EXPECT_NEAR(back.mValue.x, q.x, 1.5e-2f);
        EXPECT_NEAR(back.mValue.y, q.y, 1.5e-2f);
        EXPECT_NEAR(back.mValue.z, q.z, 1.5e-2f);
        EXPECT_NEAR(back.mValue.w, q.w, 1.5e-2f);
    }
}

// A read that fails reports the failure, and a packed set that fails is left empty: reading on
// past it and reporting success would take the rest of the value, and of what holds it, from the
// wrong bytes. The failing value is a vertex block whose count runs past the data, a script
// enumeration whose type the stream does not list, or tangent codes cut off at the end.
TEST_F(AnimationFixture, ReadsThatFailReportTheFailure)
{
    R3PositionSample vertices;
    // Two vertices of 12 bytes are three floats each, which gives the six floats filled with 0 to
    // 5 below. The search in overCount relies on these values.
    ASSERT_TRUE(vertices.MakeUnique()->Allocate(2, 12));
    for (int i = 0; i < 6; ++i)
        vertices.Get()->GetFloats()[i] = float(i);
    // The block's vertex count (stored before its vertex size and its floats) made far larger
    // than the data.
    const auto overCount = [](Bytes image) {
        // Looks byte by byte for count 2, vertex size 12 and, past the first float of 0, the
        // second float 1.0 (0x3F800000). Writing 0x10 into the count's second byte turns 2 into
        // 0x1002, or 4098 vertices, which would need 49176 bytes.
        size_t at = 0;
        while (at + 16 <= image.size() &&
               !(GetU32(image, at) == 2 && GetU32(image, at + 4) == 12 && GetU32(image, at + 12) == 0x3F800000u))
            ++at;
        EXPECT_LE(at + 16, image.size());
        // The expectation above doesn't leave the lambda when it fails, so this check keeps the
        // write inside the image.
        if (at + 16 <= image.size())
            image[at + 1] = 0x10;
        return image;
    };

    SingleValue<R3PositionSample> single;
    single.mValue = vertices;
    const Bytes singleImage = overCount(WriteObject(single));
    KeyframedValue<R3PositionSample> keyframed = MakeKeyframed<R3PositionSample>({{0, vertices, eTangentKnot}});
    const Bytes keyframedImage = overCount(WriteObject(keyframed));
    KeyframedValue<Color> colors = MakeKeyframed<Color>({{0, Color(1, 0, 0, 1), eTangentKnot}, {1, Color(0, 1, 0, 1), eTangentKnot}});
    Bytes negativeCount = WriteObject(colors);
    // The image's size stands for "not found" and also ends the loop at the first match. The
    // pattern takes nine bytes: the count 2, a first time of 0 and the flag stored as the
    // character '1'.
    size_t countAt = negativeCount.size();
    for (size_t i = 0; i + 9 <= negativeCount.size() && countAt == negativeCount.size(); ++i)
        if (GetU32(negativeCount, i) == 2 && GetU32(negativeCount, i + 4) == 0 && negativeCount[i + 8] == '1')
            countAt = i;
    ASSERT_LT(countAt, negativeCount.size());
    // Four bytes of 0xFF make the signed count -1, which a check against an upper limit alone
    // would let through.
    for (int i = 0; i < 4; ++i)
        negativeCount[countAt + size_t(i)] = 0xFF;
    const Bytes packedImage = overCount(WriteCompressed<R3PositionSample>({{0, vertices, eTangentKnot}}));
    Bytes moreKeys = WriteCompressed<float>({{0, 1.0f, eTangentKnot}, {2, 3.0f, eTangentKnot}});
    // The count goes from 2 to 3 while the data stays the same. Three keys and their codes need 25
    // bytes, but only 17 follow the count.
    moreKeys[moreKeys.size() - 19] = 3;
    SingleValue<ScriptEnum> walk;
    walk.mValue.mCurValue = String("walk");
    const Bytes walkImage = WriteObject(walk);
    Bytes unlisted = walkImage;
    const uint64_t enumCrc = GetMetaClassDescription<ScriptEnum>()->GetSymbol().mCrc64;
    // Finds the first place where the enumeration type's symbol is stored. Changing one byte of it
    // keeps the image's length, so the read has to fail on the unknown type and not on missing
    // data.
    size_t crcAt = unlisted.size();
    for (size_t i = 0; i + 8 <= unlisted.size() && crcAt == unlisted.size(); ++i)
        if (GetU64(unlisted, i) == enumCrc)
            crcAt = i;
    ASSERT_LT(crcAt, unlisted.size());
    unlisted[crcAt] ^= 0x5A;
    // Five keys: two tangent bytes, the last in the data.
    std::vector<TestKey<Transform>> turns;
    for (int i = 0; i < 5; ++i)
        turns.push_back({float(i), Transform(Quaternion::Identity(), Vector3(float(i), 0, 0)), i == 4 ? eTangentFlat : eTangentKnot});
    const Bytes turnsImage = WriteCompressed<Transform>(turns);
    // Four knots of code 1 fill the first byte as 0x55, and the fifth key's flat tangent is code 3
    // alone in the second. Cutting one byte therefore loses the last key's code, and cutting two
    // loses them all.
    ASSERT_EQ(TailBytes(turnsImage, 2), Hex({0x55, 0x03}));
    // Cut at the end, the main section's size (the word after the magic) lowered to match.
    const auto cutShort = [&](uint32_t n) {
        // The size in the header is lowered together with the data, low byte first, so the two
        // still agree and the failure comes from the missing codes and not from a header that
        // claims too much.
        Bytes cut(turnsImage.begin(), turnsImage.end() - std::ptrdiff_t(n));
        const uint32_t size = GetU32(cut, 4) - n;
        for (int k = 0; k < 4; ++k)
            cut[4 + size_t(k)] = uint8_t(size >> (8 * k));
        return cut;
    };
    const Bytes lastCodeCut = cutShort(1), codesCut = cutShort(2);

    // One damaged image with the way to read it. The functions capture images, targets and scratch
    // by reference, so all of those are declared before the table. keysLeft means something only
    // after read has run.
    struct Row
    {
        const char* name;
        std::function<bool()> read; // true: the read reported success
        std::function<int32_t()> keysLeft; // -1 where nothing is left to look at
    };
    // These targets are used twice, first for the damaged images and then for the good ones, which
    // also shows that a value can be read into again after a failure.
    SingleValue<R3PositionSample> singleBack;
    KeyframedValue<R3PositionSample> keyframedBack;
    KeyframedValue<Color> colorsBack;
    CompressedKeys<R3PositionSample> packedBack;
    CompressedKeys<float> moreBack;
    SingleValue<ScriptEnum> walkBack;
    CompressedKeys<Transform> turnsBack;
    alignas(32) uint8_t scratch[256];
    const Row rows[] = {
        {"single value", [&] { return ReadObject(singleImage, singleBack) == eMetaOp_Succeed; }, [] { return -1; }},
        {"keyframed sample", [&] { return ReadObject(keyframedImage, keyframedBack) == eMetaOp_Succeed; }, [] { return -1; }},
        {"keyframed negative count", [&] { return ReadObject(negativeCount, colorsBack) == eMetaOp_Succeed; }, [] { return -1; }},
        {"packed key", [&] { return LoadCompressed(packedImage, packedBack, scratch, sizeof(scratch)); },
         [&] { return packedBack.GetNumKeys(); }},
        {"packed count past the keys", [&] { return LoadCompressed(moreKeys, moreBack, scratch, sizeof(scratch)); },
         [&] { return moreBack.GetNumKeys(); }},
        {"single enumeration of an unlisted type", [&] { return ReadObject(unlisted, walkBack) == eMetaOp_Succeed; },
         [] { return -1; }},
        {"packed last tangent code cut", [&] { return LoadCompressed(lastCodeCut, turnsBack, scratch, sizeof(scratch)); },
         [&] { return turnsBack.GetNumKeys(); }},
        {"packed tangent codes cut", [&] { return LoadCompressed(codesCut, turnsBack, scratch, sizeof(scratch)); },
         [&] { return turnsBack.GetNumKeys(); }},
    };
    for (const Row& row : rows)
    {
        EXPECT_FALSE(row.read()) << row.name;
        const int32_t left = row.keysLeft();
        // Single and keyframed values return -1 and are skipped, as only packed sets promise to be
        // empty after a failed load.
        if (left >= 0)
        {
            EXPECT_EQ(left, 0) << row.name;
        }
    }
    // Unchanged, each reads back.
    EXPECT_EQ(ReadObject(WriteObject(single), singleBack), eMetaOp_Succeed);
    EXPECT_EQ(ReadObject(WriteObject(keyframed), keyframedBack), eMetaOp_Succeed);
    EXPECT_TRUE(LoadCompressed(WriteCompressed<R3PositionSample>({{0, vertices, eTangentKnot}}), packedBack, scratch,
                               sizeof(scratch)));
    EXPECT_EQ(packedBack.GetNumKeys(), 1);
    EXPECT_EQ(ReadObject(walkImage, walkBack), eMetaOp_Succeed);
    EXPECT_EQ(walkBack.mValue.mCurValue, String("walk"));
    EXPECT_TRUE(LoadCompressed(turnsImage, turnsBack, scratch, sizeof(scratch)));
    EXPECT_EQ(turnsBack.GetNumKeys(), 5);
    EXPECT_EQ(turnsBack.GetTangentMode(4), eTangentFlat);
    // A set of no keys reads no codes, and succeeds.
    EXPECT_TRUE(LoadCompressed(WriteCompressed<Transform>({}), turnsBack, scratch, sizeof(scratch)));
    // The set held five keys just before, so a count of 0 shows that loading an empty set drops
    // the old ones.
    EXPECT_EQ(turnsBack.GetNumKeys(), 0);
}

TEST_F(AnimationFixture, KeyframedValuesRoundTrip)
{
    KeyframedValue<Color> colors = MakeKeyframed<Color>(
        {{0, Color(1, 0, 0, 1), eTangentKnot}, {1, Color(0, 1, 0, 1), eTangentSmooth}, {2, Color(0, 0, 1, 1), eTangentUnknown}});
    // Set again on the sample itself, so the stored mode is the unknown one whatever MakeKeyframed
    // did with the mode it was given.
    colors.mSamples[2].mTangentMode = eTangentUnknown;
    colors.mName = Symbol("tint");
    colors.mFlags = 0x10080;
    Bytes image = WriteObject(colors);
    WriteFuzzSeed("AnimatedValues", "keyframed-color", WithSelector(8, image));

    KeyframedValue<Color> back;
    ASSERT_EQ(ReadObject(image, back), eMetaOp_Succeed);
    EXPECT_EQ(back.mName, colors.mName);
    EXPECT_EQ(back.mFlags, colors.mFlags);
    ASSERT_EQ(back.mSamples.GetSize(), 3);
    EXPECT_EQ(back.mSamples[2].mTangentMode, eTangentUnknown);
    // Keys one second apart give a reciprocal of 1.
    EXPECT_EQ(back.mSamples[0].mRecipTimeToNextSample, 1.0f);
    EXPECT_EQ(back.mSamples[2].mValue, Color(0, 0, 1, 1));
    MetaClassDescription* pDesc = GetMetaClassDescription<KeyframedValue<Color>>();
    // The checksum compares the remaining sample fields in one step. It leaves out the reciprocal
    // times, which is why one is checked separately above.
    EXPECT_EQ(StateCrc(&back, pDesc), StateCrc(&colors, pDesc));

    // Reading into a value that holds samples replaces them.
    KeyframedValue<Color> busy = MakeKeyframed<Color>({{5, Color(), eTangentKnot}});
    ASSERT_EQ(ReadObject(image, busy), eMetaOp_Succeed);
    // The result is 3 and not 4, so the sample at time 5 is gone. A bare sample array read on its
    // own adds to what it holds instead, as a later test shows.
    EXPECT_EQ(busy.mSamples.GetSize(), 3);

    KeyframedValue<Handle<Font>> fonts = MakeKeyframed<Handle<Font>>({{0, Handle<Font>(Symbol("x.font")), eTangentKnot}});
    WriteFuzzSeed("AnimatedValues", "keyframed-font", WithSelector(5, WriteObject(fonts)));
    KeyframedValue<String> texts = MakeKeyframed<String>({{0, String("hello"), eTangentStepped}, {1, String("bye"), eTangentStepped}});
    WriteFuzzSeed("AnimatedValues", "keyframed-string", WithSelector(4, WriteObject(texts)));

    // A sample count larger than the data fails the read instead of allocating it.
    size_t countAt = image.size();
    // The count, then the first sample: time 0 and the flag stored as '1'.
    for (size_t i = 0; i + 9 <= image.size() && countAt == image.size(); ++i)
        if (GetU32(image, i) == 3 && GetU32(image, i + 4) == 0 && image[i + 8] == '1')
            countAt = i;
    ASSERT_LT(countAt, image.size());
    Bytes corrupt = image;
    // Sets the count's highest byte, which turns 3 into 0x40000003, over a billion samples. The
    // number stays positive, so this isn't the negative count covered by the failure test.
    corrupt[countAt + 3] = 0x40;
    KeyframedValue<Color> refused;
    EXPECT_NE(ReadObject(corrupt, refused), eMetaOp_Succeed);
    WriteFuzzSeed("AnimatedValues", "keyframed-huge-count", WithSelector(8, corrupt));

    // Samples differing only in the flags kept out of the checksum checksum alike.
    KeyframedSample<float> a, b;
    // Both fields differ from the defaults in the other sample, so if either one entered the
    // checksum the comparison below would fail.
    b.mbInterpolateToNextKey = false;
    b.mRecipTimeToNextSample = 7.0f;
    MetaClassDescription* pSample = GetMetaClassDescription<KeyframedSample<float>>();
    EXPECT_EQ(StateCrc(&a, pSample), StateCrc(&b, pSample));
}

// Every way of reading a keyframed value works the samples' reciprocal times out from the
// stored times (they are not stored): keys 2 s and then 1 s apart evaluate on their real gaps.
TEST_F(AnimationFixture, KeyframedReadsWorkOutTheSegmentTimes)
{
    const KeyframedValue<float> source =
        MakeKeyframed<float>({{0, 0, eTangentKnot}, {2, 10, eTangentKnot}, {3, 20, eTangentKnot}});
    struct Row
    {
        const char* name;
        std::function<int32_t(KeyframedValue<float>&)> read;
    };
    KeyframedValue<float> copy = source;
    const Row rows[] = {
        {"binary", [&](KeyframedValue<float>& v) { return ReadObject(WriteObject(copy), v); }},
        {"json", [&](KeyframedValue<float>& v) { return ReadObjectJson(WriteObjectJson(copy), v, eMetaStreamJSON_Versioned); }},
        {"json read plain", [&](KeyframedValue<float>& v) { return ReadObjectJson(WriteObjectJson(copy), v, eMetaStreamJSON_Plain); }},
    };
    for (const Row& row : rows)
    {
        // A fresh value for each way of reading, so no row can pass on times worked out by the one
        // before.
        KeyframedValue<float> back;
        ASSERT_EQ(row.read(back), eMetaOp_Succeed) << row.name;
        ASSERT_EQ(back.mSamples.GetSize(), 3) << row.name;
        // The gaps are 2 s and 1 s, so the reciprocals are 0.5 and 1. The last sample has no next
        // key and gets 1. Had the first stayed at 1, time 1 would count as the end of its segment
        // and evaluate to 10 instead of 5.
        EXPECT_EQ(back.mSamples[0].mRecipTimeToNextSample, 0.5f) << row.name;
        EXPECT_EQ(back.mSamples[1].mRecipTimeToNextSample, 1.0f) << row.name;
        EXPECT_EQ(back.mSamples[2].mRecipTimeToNextSample, 1.0f) << row.name;
        EXPECT_NEAR(Evaluate<float>(back, 1.0f).mValue, 5.0f, 1e-5f) << row.name;
        EXPECT_NEAR(Evaluate<float>(back, 2.5f).mValue, 15.0f, 1e-5f) << row.name;
    }
}

TEST_F(AnimationFixture, SampleArraysGrowAndCompare)
{
    DCArray<KeyframedSample<Polar>> samples;
    // Grows the array through its generic container interface with null arguments, which adds a
    // default element. The first one takes an empty array to a capacity of 4.
    samples.AddElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(samples.GetCapacity(), 4);
    EXPECT_EQ(samples[0].mValue.mR, 1.0f);
    EXPECT_EQ(samples[0].mTangentMode, eTangentUnknown);
    for (int i = 0; i < 5; ++i)
        samples.AddElement(0, nullptr, nullptr, nullptr);
    DCArray<KeyframedSample<Polar>> six;
    six.Reserve(6);
    for (int i = 0; i < 6; ++i)
        six.AddDefault();
    six.AddElement(0, nullptr, nullptr, nullptr);
    // Adding to a full array of 6 gives 12, so capacity doubles here. A fixed step of 4, as for
    // the first element, would give 10.
    EXPECT_EQ(six.GetCapacity(), 12);

    MetaClassDescription* pArray = GetMetaClassDescription<DCArray<KeyframedSample<Polar>>>();
    EXPECT_STREQ(pArray->GetName(), "DCArray<KeyframedValue<Polar>::Sample>");
    // The copy has its own samples, so the change to its fourth sample below leaves the first
    // array as it was and makes the two differ.
    DCArray<KeyframedSample<Polar>> other = six;
    MetaEqualsInfo equal;
    equal.mpOther = &other;
    Meta::PerformOperation(&six, pArray, nullptr, eMetaOpEquals, nullptr, &equal);
    EXPECT_TRUE(equal.mbEqual);
    other[3].mTime = 2.0f;
    // The info still holds true from the first comparison, so the operation has to clear it by
    // itself when it finds a difference.
    Meta::PerformOperation(&six, pArray, nullptr, eMetaOpEquals, nullptr, &equal);
    EXPECT_FALSE(equal.mbEqual);
}

// A stored sample array read into one that holds samples adds them after those, in one block
// of the old capacity plus the count; its checksum counts one per sample besides the samples'.
TEST_F(AnimationFixture, SampleArrayReadsAppendAndChecksumsCountSamples)
{
    DCArray<KeyframedSample<Color>> stored;
    stored.AddDefault()->mTime = 7.0f;
    stored.AddDefault()->mTime = 8.0f;
    const Bytes image = WriteObject(stored);
    DCArray<KeyframedSample<Color>> held;
    ASSERT_TRUE(held.Reserve(5));
    for (int i = 0; i < 3; ++i)
        held.AddDefault()->mTime = float(i);
    ASSERT_EQ(ReadObject(image, held), eMetaOp_Succeed);
    ASSERT_EQ(held.GetSize(), 5);
    // The old capacity 5 plus the 2 stored samples gives 7, even though all five samples would fit
    // into the 5 already reserved.
    EXPECT_EQ(held.GetCapacity(), 7);
    EXPECT_EQ(held[2].mTime, 2.0f);
    EXPECT_EQ(held[3].mTime, 7.0f);
    EXPECT_EQ(held[4].mTime, 8.0f);
    EXPECT_EQ(held[4].mRecipTimeToNextSample, 1.0f);
    EXPECT_EQ(held[4].mValue, Color(0, 0, 0, 1));

    MetaClassDescription* pSample = GetMetaClassDescription<KeyframedSample<Color>>();
    // One info runs through all the samples, so each checksum continues from the one before. The 1
    // added after each sample feeds into the next, and the order of the two steps matters. An
    // empty array never enters the loop, which matches the 0 expected below.
    MetaStateCrcInfo each;
    for (const KeyframedSample<Color>& sample : held)
    {
        Meta::PerformOperation(const_cast<KeyframedSample<Color>*>(&sample), pSample, nullptr, eMetaOpStateCrc,
                               &Meta::MetaOperation_StateCrc, &each);
        each.mCrc += 1;
    }
    EXPECT_EQ(StateCrc(&held, GetMetaClassDescription<DCArray<KeyframedSample<Color>>>()), each.mCrc);
    DCArray<KeyframedSample<Color>> empty;
    EXPECT_EQ(StateCrc(&empty, GetMetaClassDescription<DCArray<KeyframedSample<Color>>>()), 0u);
    // A sample is already the whole object, so its description needs no function to find a larger
    // one around it.
    EXPECT_EQ(pSample->mpVTable->CastToConcreteObject, nullptr);
}

// A sound-event handle's holder starts with nothing to apply; a constant computed into it with a
// contribution applies, and computed as additive it leaves nothing to apply again.
TEST_F(AnimationFixture, HandleHoldersTellWhetherTheyApply)
{
    ComputedValueBase* pHolder = CreateComputedValueFor(GetMetaClassDescription<Handle<SoundEventData>>(), nullptr, 0);
    ASSERT_NE(pHolder, nullptr);
    EXPECT_EQ(pHolder->GetContributionState(), 0.0f);
    SingleValue<Handle<SoundEventData>> constant;
    const float contribution = 0.3f;
    constant.ComputeValue(pHolder->GetValue(), nullptr, 0.0f, &contribution);
    // The state is 1 and not the 0.3 passed in, because a handle can't be applied in part: a
    // contribution either makes it apply or doesn't.
    EXPECT_EQ(pHolder->GetContributionState(), 1.0f);
    constant.mFlags = eAnimValue_Additive;
    // Computes into the same holder, whose state is 1 at this point, so the 0 below shows that the
    // additive case clears it and doesn't merely leave it alone.
    constant.ComputeValue(pHolder->GetValue(), nullptr, 0.0f, &contribution);
    EXPECT_EQ(pHolder->GetContributionState(), 0.0f);
    pHolder->DestroyHolder(true);
}

TEST_F(AnimationFixture, PropertyFileWithAnimatedValuesLoadsBack)
{
    PropertySet set;
    // The keys are spaced 1 s and then 2 s apart, so the evaluations at the end would show a wrong
    // segment time.
    KeyframedValue<Color> colors = MakeKeyframed<Color>(
        {{0, Color(1, 0, 0, 1), eTangentKnot}, {1, Color(0, 1, 0, 1), eTangentFlat}, {3, Color(0, 0, 1, 0), eTangentSmooth}});
    SingleValue<String> caption;
    caption.mValue = String("caption");
    ASSERT_TRUE(set.SetKeyValue(Symbol("Tint Track"), colors));
    ASSERT_TRUE(set.SetKeyValue(Symbol("Caption"), caption));

    MetaStream writer;
    // Given no target stream, the writer is asked for its result through CloseAndGetStream. The
    // image is taken only after that call, when the stream is closed.
    writer.OpenForWrite(nullptr, nullptr);
    ASSERT_EQ(MetaSerialize::SerializeObject(writer, &set, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);
    Ptr<DataStream> out;
    writer.CloseAndGetStream(out);
    Bytes image = ReadAll(out);
    WriteFuzzSeed("PropFile", "animated-values", image);

    PropertySet back;
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image, "animated.prop"), eMetaStreamMode_Read, nullptr));
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &back, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);

    // Both pointers come from the loaded set, so they are used only while it is alive. They are
    // asserted before the checks below dereference them.
    auto* pColors = back.GetKeyValuePointer<KeyframedValue<Color>>(Symbol("Tint Track"), false);
    auto* pCaption = back.GetKeyValuePointer<SingleValue<String>>(Symbol("Caption"), false);
    ASSERT_NE(pColors, nullptr);
    ASSERT_NE(pCaption, nullptr);
    EXPECT_EQ(StateCrc(pColors, GetMetaClassDescription<KeyframedValue<Color>>()),
              StateCrc(&colors, GetMetaClassDescription<KeyframedValue<Color>>()));
    EXPECT_EQ(StateCrc(pCaption, GetMetaClassDescription<SingleValue<String>>()),
              StateCrc(&caption, GetMetaClassDescription<SingleValue<String>>()));
    // The checksums above leave out the reciprocal times, so the tracks are also evaluated: before
    // the first key (-1), inside the first gap (0.3), on a key (1), twice in the longer gap (1.7
    // and 2.9) and past the last key (4).
    for (float t : {-1.0f, 0.3f, 1.0f, 1.7f, 2.9f, 4.0f})
    {
        ComputedValue<Color> a = Evaluate<Color>(colors, t), b = Evaluate<Color>(*pColors, t);
        // Exact equality is right here, since both sides run the same arithmetic on what should be
        // identical samples.
        EXPECT_EQ(a.mValue, b.mValue) << t;
    }
    EXPECT_EQ(Evaluate<String>(*pCaption, 2.0f).mValue, String("caption"));
}
} // namespace
