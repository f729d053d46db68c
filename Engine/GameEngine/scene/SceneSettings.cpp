/*
 * Turns scene property names into typed values and sets the defaults they start from. One table
 * lists the known keys with their kind and rule; the first use of Index() walks it once, numbers
 * the slots of the value arrays and builds a map from name hash to row. FindSceneKey searches that
 * map behind a small cache per thread, and the getters of SceneSettings use the row found to pick
 * an array element. Audio levels, the reverb preset and the render feature query are single values
 * for the whole program, not part of a SceneSettings.
 */
#include "scene/SceneSettings.h"

#include <cstring>
#include <map>

#include "core/Seams.h"
#include "meta/Symbol.h"

namespace
{
// Short names for the kind column, undefined again below the table so that they cannot replace
// single letters in later code.
#define F eSceneValue_Float
#define B eSceneValue_Bool
#define C eSceneValue_Color
#define V eSceneValue_Vector3
#define I eSceneValue_Int
#define H eSceneValue_Handle
#define S eSceneValue_String

// The last column is mSlot: -1 until KeyIndex numbers it, except in the audio level rows, which
// carry their level there from the start. The table is therefore not const. Slots follow row
// order, so inserting or moving a row can renumber others of its kind. The hex column is non-zero
// just under the two notify rules, and its bits combine: 0xa is 0x8 with 0x2.
SceneKeyDesc sKeys[] = {
    {"Ambient Color", C, eSceneRule_Notify, 0x8, false, -1},
    {"Shadow Color", C, eSceneRule_Notify, 0x2, false, -1},
    {"Active Camera", S, eSceneRule_ActiveCamera, 0, false, -1},
    {"Walk Boxes", H, eSceneRule_WalkBoxes, 0, false, -1},
    {"Footstep Walk Boxes", H, eSceneRule_FootstepWalkBoxes, 0, false, -1},
    {"Scene Render Priority", I, eSceneRule_RenderPriority, 0, false, -1},
    {"Scene Render Layer", I, eSceneRule_Store, 0, false, -1},
    {"Exclude From Save Games", B, eSceneRule_ExcludeFromSave, 0, false, -1},
    {"Scene Time Scale", F, eSceneRule_TimeScale, 0, false, -1},
    {"Scene Input Enabled", B, eSceneRule_InputEnabled, 0, false, -1},
    {"Scene Preloadable", B, eSceneRule_Preloadable, 0, false, -1},

    {"Scene Audio: Listener", S, eSceneRule_AudioListener, 0, true, -1},
    {"Scene Audio: Player Origin", S, eSceneRule_AudioPlayerOrigin, 0, true, -1},
    {"Scene Audio: Master", F, eSceneRule_AudioLevel, 0, true, SceneAudio::eLevel_Master},
    {"Scene Audio: Voice", F, eSceneRule_AudioLevel, 0, true, SceneAudio::eLevel_Voice},
    {"Scene Audio: SFX", F, eSceneRule_AudioLevel, 0, true, SceneAudio::eLevel_SFX},
    {"Scene Audio: Music", F, eSceneRule_AudioLevel, 0, true, SceneAudio::eLevel_Music},
    {"Scene Audio: Ambient", F, eSceneRule_AudioLevel, 0, true, SceneAudio::eLevel_Ambient},
    {"Scene Audio: Snapshot Suite", H, eSceneRule_SnapshotSuite, 0, true, -1},
    {"Scene Audio: Reverb Definition", H, eSceneRule_ReverbDefinition, 0, true, -1},
    {"Scene Audio Reverb", eSceneValue_ReverbPreset, eSceneRule_AudioReverb, 0, true, -1},
    {"Scene Audio Event Banks", eSceneValue_BankArray, eSceneRule_AudioEventBanks, 0, false, -1},

    {"After Effects Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX anti-aliasing", B, eSceneRule_Store, 0, false, -1},
    {"FX Sharp Shadows Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Levels Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Tonemap Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Tonemap DOF Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Tonemap RGB Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Tonemap RGB DOF Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX DOF FOV Adjust Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX DOF Auto Focus Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Vignette Tint Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Vignette DOF Enabled", B, eSceneRule_Store, 0, false, -1},
    {"Fog Enabled", B, eSceneRule_Store, 0, false, -1},
    {"FX Brush Outline Filter Enable", B, eSceneRule_Store, 0, false, -1},
    {"Frame Buffer Scale Override", B, eSceneRule_Store, 0, false, -1},

    {"FX Levels Black Point", F, eSceneRule_Store, 0, false, -1},
    {"FX Levels White Point", F, eSceneRule_Store, 0, false, -1},
    {"FX Levels Intensity", F, eSceneRule_Store, 0, false, -1},
    {"FX Bloom Threshold", F, eSceneRule_Store, 0, false, -1},
    {"FX Bloom Intensity", F, eSceneRule_Store, 0, false, -1},
    {"FX Ambient Occlusion Radius", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Near", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Far", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Near Falloff", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Far Falloff", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Near Max", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Far Max", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Vignette Max", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Debug", F, eSceneRule_Store, 0, false, -1},
    {"FX DOF Coverage Boost", F, eSceneRule_Store, 0, false, -1},
    {"FX Vignette Falloff", F, eSceneRule_Store, 0, false, -1},
    {"FX Vignette Center", F, eSceneRule_Store, 0, false, -1},
    {"FX Vignette Corners", F, eSceneRule_Store, 0, false, -1},
    {"Fog Near Plane", F, eSceneRule_Store, 0, false, -1},
    {"Fog Far Plane", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Outline Size", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Outline Threshold", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Outline Color Threshold", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Outline Falloff", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Near Outline Scale", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Near Scale", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Near Detail", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Scale", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Detail", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Scale Boost", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Plane", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Plane Falloff", F, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Plane Max Scale", F, eSceneRule_Store, 0, false, -1},
    {"Frame Buffer Scale Factor", F, eSceneRule_Store, 0, false, -1},

    {"Glow Clear Color", C, eSceneRule_Store, 0, false, -1},
    {"FX Vignette Tint", C, eSceneRule_Store, 0, false, -1},
    {"Fog Color", C, eSceneRule_Store, 0, false, -1},
    {"LightEnv Background Color", C, eSceneRule_Store, 0, false, -1},
    {"FX Tonemap Type", I, eSceneRule_Store, 0, false, -1},
    {"FX Brush Near Texture", H, eSceneRule_Store, 0, false, -1},
    {"FX Brush Far Texture", H, eSceneRule_Store, 0, false, -1},

    {"FX Tonemap Intensity", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Black Point", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Filmic Pivot", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Filmic Shoulder Intensity", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Filmic Toe Intensity", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Far Black Point", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Far Filmic Pivot", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Far Filmic Shoulder Intensity", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Far Filmic Toe Intensity", F, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap White Point", F, eSceneRule_ClampEpsilon, 0, false, -1},
    {"FX Tonemap Far White Point", F, eSceneRule_ClampEpsilon, 0, false, -1},
    {"FX Tonemap RGB Black Points", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB White Points", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Pivots", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Shoulder Intensities", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Toe Intensities", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Far Black Points", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Far White Points", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Far Pivots", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Far Shoulder Intensities", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap RGB Far Toe Intensities", V, eSceneRule_ClampZero, 0, false, -1},
    {"FX Tonemap Filmic Sign", F, eSceneRule_Sign, 0, false, -1},
    {"FX Tonemap Far Filmic Sign", F, eSceneRule_Sign, 0, false, -1},
    {"FX Tonemap RGB Signs", V, eSceneRule_Sign, 0, false, -1},
    {"FX Tonemap RGB Far Signs", V, eSceneRule_Sign, 0, false, -1},

    {"FX Color Tint", C, eSceneRule_Notify, 0x2, false, -1},
    {"FX Color Opacity", F, eSceneRule_Notify, 0x2, false, -1},
    {"FX Ambient Occlusion Intensity", F, eSceneRule_Notify, 0x2, false, -1},
    {"FX Ambient Occlusion Falloff", F, eSceneRule_Notify, 0x2, false, -1},
    {"FX Ambient Occlusion Lightmap", F, eSceneRule_Notify, 0x2, false, -1},
    {"Specular Exponent Multiplier", F, eSceneRule_Notify, 0x2, false, -1},
    {"LightEnv Reflection Intensity", F, eSceneRule_Notify, 0x8, false, -1},
    {"LightEnv Reflection Tint", C, eSceneRule_Notify, 0x8, false, -1},
    {"Specular Multiplier Enabled", B, eSceneRule_Notify, 0x8, false, -1},
    {"Specular Color Multiplier", F, eSceneRule_Notify, 0x8, false, -1},
    {"Specular Intensity Multiplier", F, eSceneRule_Notify, 0x8, false, -1},
    {"HDR lightmaps Enabled", B, eSceneRule_Notify, 0x8, false, -1},
    {"HDR lightmaps Intensity", F, eSceneRule_Notify, 0x8, false, -1},
    {"FX Ambient Occlusion Enabled", B, eSceneRule_Notify, 0xa, false, -1},
    {"FX DOF Enabled", B, eSceneRule_Notify, 0x20, false, -1},
    {"FX Brush DOF Enable", B, eSceneRule_Notify, 0x20, false, -1},
    {"FX Brush Outline Enable", B, eSceneRule_Notify, 0x20, false, -1},
    {"FX Color Enabled", B, eSceneRule_Notify, 0x22, false, -1},
    {"LightEnv Reflection Enabled", B, eSceneRule_NotifyLightEnv, 0x28, false, -1},
    {"LightEnv Reflection Texture", H, eSceneRule_Notify, 0x28, false, -1},
    {"LightEnv Enabled", B, eSceneRule_NotifyLightEnv, 0x88, false, -1},
    {"LightEnv Probe Data", H, eSceneRule_NotifyLightEnv, 0x88, false, -1},
    {"LightEnv Intensity", F, eSceneRule_Notify, 0x88, false, -1},
    {"LightEnv Saturation", F, eSceneRule_Notify, 0x88, false, -1},
    {"LightEnv Tint", C, eSceneRule_Notify, 0x88, false, -1},
};

#undef F
#undef B
#undef C
#undef V
#undef I
#undef H
#undef S

constexpr int32_t kKeyCount = int32_t(sizeof(sKeys) / sizeof(sKeys[0]));

// Slots are handed out once, by kind, in table order.
struct KeyIndex
{
    // Fills mSlot row by row with one counter per kind, and enters every row in the map, also
    // those that get no slot. Two names with the same hash would leave just the later row
    // reachable.
    KeyIndex()
    {
        int32_t floats = 0, bools = 0, colors = 0, vectors = 0, ints = 0, handles = 0;
        for (SceneKeyDesc& key : sKeys)
        {
            mByName[Symbol(key.mpName).GetCRC()] = &key;
            // mSlot already holds the level number here and must not be overwritten.
            if (key.mRule == eSceneRule_AudioLevel)
                continue;
            // Signs are kept as bools although their kind is float or vector: one for a float,
            // three in a row for a vector, with mSlot at the first. The four sign rows thus take 1
            // + 1 + 3 + 3 = 8 bools; if the first starts at n, the others start at n+1, n+2 and
            // n+5.
            if (key.mRule == eSceneRule_Sign)
            {
                key.mSlot = bools;
                bools += key.mKind == eSceneValue_Vector3 ? 3 : 1;
                continue;
            }
            // This rests on the order of the rule enumeration: rules from eSceneRule_ActiveCamera
            // on get no slot and keep -1, which the getters read as nothing stored. A new rule has
            // to be put on the right side of that value.
            if (key.mRule >= eSceneRule_ActiveCamera)
                continue;
            switch (key.mKind)
            {
            case eSceneValue_Float: key.mSlot = floats++; break;
            case eSceneValue_Bool: key.mSlot = bools++; break;
            case eSceneValue_Color: key.mSlot = colors++; break;
            case eSceneValue_Vector3: key.mSlot = vectors++; break;
            case eSceneValue_Int: key.mSlot = ints++; break;
            case eSceneValue_Handle: key.mSlot = handles++; break;
            // Strings, reverb presets and bank arrays have no counter here and keep -1.
            default: break;
            }
        }
        mbFits = floats <= SceneSettings::kMaxFloats && bools <= SceneSettings::kMaxBools &&
                 colors <= SceneSettings::kMaxColors && vectors <= SceneSettings::kMaxVectors &&
                 ints <= SceneSettings::kMaxInts && handles <= SceneSettings::kMaxHandles;
    }
    std::map<uint64_t, const SceneKeyDesc*> mByName;
    bool mbFits = false;
};

const KeyIndex& Index()
{
    // Built on the first call, and once even when threads race for it, as the language promises
    // for a local static. Code that hands out rows has to come through here first, or their slots
    // would still be -1.
    static const KeyIndex sIndex;
    return sIndex;
}

// One entry per level; a level added to the enumeration needs its own 1.0f, since C++ fills
// missing entries with zero.
float sLevels[SceneAudio::eLevel_Count] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
int32_t sReverbPreset = 0;
RenderFeatureQuery sFeatureQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sSceneSettingsSeams("SceneSettings", {
    SEAM_VARIABLE("SetRenderFeatureQuery", sFeatureQuery),
});

// Finds a key that has a slot and the wanted kind, otherwise null. The rule is not looked at: a
// sign row passes as float or vector with a slot that counts bools, so a caller reading those
// arrays must rule it out, as GetVector3 does.
const SceneKeyDesc* SlotOf(const char* name, SceneValueKind kind)
{
    const SceneKeyDesc* pKey = FindSceneKey(name);
    return pKey && pKey->mKind == kind && pKey->mSlot >= 0 ? pKey : nullptr;
}
} // namespace

// Index() runs first so that the rows handed out already carry their slots.
const SceneKeyDesc* GetSceneKeyTable(int32_t& count)
{
    (void)Index();
    count = kKeyCount;
    return sKeys;
}

const SceneKeyDesc* FindSceneKey(const char* name)
{
    if (!name)
        return nullptr;
    // The renderer asks by the same literal names every frame: a name at an address seen before
    // that still reads as the key found then is that key (hashing it costs far more). The text is
    // compared, so a buffer reused for another name is looked up anew.
    struct Seen
    {
        const char* mpName;
        const SceneKeyDesc* mpKey;
    };
    // A frame asks for some 120 names: each address has four slots from a hash of it, so that
    // they all stay.
    constexpr uint32_t kSlots = 256, kWays = 4;
    // One cache per thread, so it needs no lock; it starts zeroed, and a null name marks a free
    // slot.
    thread_local Seen tSeen[kSlots] = {};
    // The top 8 bits of the 64-bit product give a start from 0 to 255, which fits kSlots; another
    // table size needs another shift.
    const uint32_t home = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> 56);
    // Stays null when the four slots hold other addresses; the entry at home is then overwritten.
    Seen* pSlot = nullptr;
    for (uint32_t i = 0; i < kWays; ++i)
    {
        // The mask wraps the search round the end: a home of 254 tries 254, 255, 0 and 1. It needs
        // kSlots to be a power of two.
        Seen& seen = tSeen[(home + i) & (kSlots - 1)];
        if (seen.mpName == name)
        {
            // A name that was unknown last time has a null key, so there is no text to compare and
            // it is looked up again. The result goes back into this same slot.
            if (seen.mpKey && std::strcmp(seen.mpKey->mpName, name) == 0)
                return seen.mpKey;
            pSlot = &seen;
            break;
        }
        if (!pSlot && !seen.mpName)
            pSlot = &seen;
    }
    const KeyIndex& index = Index();
    // The hash alone decides here. A spelling that shares a key's hash but not its text finds the
    // key, yet fails the comparison above, so it pays for the hash at every call.
    auto it = index.mByName.find(Symbol(name).GetCRC());
    const SceneKeyDesc* pKey = it == index.mByName.end() ? nullptr : it->second;
    *(pSlot ? pSlot : &tSeen[home & (kSlots - 1)]) = {name, pKey};
    return pKey;
}

// Sets floats, bools, vectors and ints to a plain start, then gives some keys another default.
// Going by name rather than slot number keeps the defaults right when rows move; a name missing
// from the table, or of another kind, is skipped silently and keeps the plain value.
SceneSettings::SceneSettings()
{
    (void)Index();
    for (float& f : mFloats)
        f = 0.0f;
    for (bool& b : mBools)
        b = false;
    for (Vector3& v : mVectors)
        v = Vector3();
    for (int32_t& i : mInts)
        i = 0;
    static const char* const kOnes[] = {
        "FX Tonemap White Point", "FX Tonemap Filmic Toe Intensity", "FX Tonemap Far White Point",
        "FX Tonemap Far Filmic Toe Intensity", "HDR lightmaps Intensity", "Specular Color Multiplier",
        "Specular Intensity Multiplier", "Specular Exponent Multiplier", "Frame Buffer Scale Factor"};
    for (const char* name : kOnes)
        if (const SceneKeyDesc* pKey = SlotOf(name, eSceneValue_Float))
            mFloats[pKey->mSlot] = 1.0f;
    static const char* const kTenths[] = {"FX Tonemap Filmic Pivot", "FX Tonemap Far Filmic Pivot"};
    for (const char* name : kTenths)
        if (const SceneKeyDesc* pKey = SlotOf(name, eSceneValue_Float))
            mFloats[pKey->mSlot] = 0.1f;
    if (const SceneKeyDesc* pKey = SlotOf("FX DOF Coverage Boost", eSceneValue_Float))
        mFloats[pKey->mSlot] = 1.5f;
    for (const char* name : {"FX Tonemap RGB White Points", "FX Tonemap RGB Far White Points"})
        if (const SceneKeyDesc* pKey = SlotOf(name, eSceneValue_Vector3))
            mVectors[pKey->mSlot] = Vector3(1.0f, 1.0f, 1.0f);
    for (const char* name : {"FX Tonemap RGB Pivots", "FX Tonemap RGB Far Pivots"})
        if (const SceneKeyDesc* pKey = SlotOf(name, eSceneValue_Vector3))
            mVectors[pKey->mSlot] = Vector3(0.1f, 0.1f, 0.1f);
}

float SceneSettings::GetFloat(const char* key) const
{
    return GetFloat(FindSceneKey(key));
}

// Takes a key found earlier, which spares a repeated caller the name search. No key, a key of
// another kind and a stored zero give the same 0, so the result cannot tell them apart.
float SceneSettings::GetFloat(const SceneKeyDesc* pKey) const
{
    // A float sign key has its slot in mBools; used on mFloats the number would pick an unrelated
    // value.
    return pKey && pKey->mKind == eSceneValue_Float && pKey->mSlot >= 0 && pKey->mRule != eSceneRule_Sign
               ? mFloats[pKey->mSlot]
               : 0.0f;
}

bool SceneSettings::GetBool(const char* key) const
{
    return GetBool(FindSceneKey(key));
}

bool SceneSettings::GetBool(const SceneKeyDesc* pKey) const
{
    if (!pKey || pKey->mSlot < 0)
        return false;
    // A float sign key reads as a bool too; vector signs have three flags and need GetSign.
    if (pKey->mKind == eSceneValue_Bool || (pKey->mRule == eSceneRule_Sign && pKey->mKind == eSceneValue_Float))
        return mBools[pKey->mSlot];
    return false;
}

// A float sign has just component 0; a vector sign takes 0 to 2. With its slot at n, component 2
// reads mBools[n + 2]. A wrong key or component answers false, the same as a cleared flag.
bool SceneSettings::GetSign(const char* key, int32_t component) const
{
    const SceneKeyDesc* pKey = FindSceneKey(key);
    if (!pKey || pKey->mRule != eSceneRule_Sign || component < 0 ||
        component >= (pKey->mKind == eSceneValue_Vector3 ? 3 : 1))
        return false;
    return mBools[pKey->mSlot + component];
}

// Null means that the key stores no handle here. Otherwise the pointer leads into this object, so
// it must not outlive the settings.
const HandleBase* SceneSettings::GetHandle(const char* key) const
{
    const SceneKeyDesc* pKey = SlotOf(key, eSceneValue_Handle);
    return pKey ? &mHandles[pKey->mSlot] : nullptr;
}

Color SceneSettings::GetColor(const char* key) const
{
    const SceneKeyDesc* pKey = SlotOf(key, eSceneValue_Color);
    return pKey ? mColors[pKey->mSlot] : Color();
}

Vector3 SceneSettings::GetVector3(const char* key) const
{
    const SceneKeyDesc* pKey = SlotOf(key, eSceneValue_Vector3);
    return pKey && pKey->mRule != eSceneRule_Sign ? mVectors[pKey->mSlot] : Vector3();
}

int32_t SceneSettings::GetInt(const char* key) const
{
    const SceneKeyDesc* pKey = SlotOf(key, eSceneValue_Int);
    return pKey ? mInts[pKey->mSlot] : 0;
}

namespace SceneAudio
{
float GetLevel(int32_t level)
{
    // An index outside the levels reads as 0 instead of leaving the array.
    return level >= 0 && level < eLevel_Count ? sLevels[level] : 0.0f;
}
// The value is stored as given, without clamping; an index out of range changes nothing.
void SetLevel(int32_t level, float value)
{
    if (level >= 0 && level < eLevel_Count)
        sLevels[level] = value;
}
int32_t GetReverbPreset()
{
    return sReverbPreset;
}
void SetReverbPreset(int32_t preset)
{
    sReverbPreset = preset;
}
// Puts the levels back to 1 and the preset to 0, the values the program starts with.
void Reset()
{
    for (float& level : sLevels)
        level = 1.0f;
    sReverbPreset = 0;
}
} // namespace SceneAudio

void SetRenderFeatureQuery(RenderFeatureQuery query)
{
    sFeatureQuery = query;
}

// While no query is installed, the answer is false whatever the feature.
bool IsRenderFeatureEnabled(int32_t feature)
{
    return sFeatureQuery && sFeatureQuery(feature);
}
