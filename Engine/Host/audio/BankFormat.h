#pragma once
// Our bank files: "KRBANK 1", a uint32 (little-endian) length, that many bytes of JSON, then a
// "KRSB" blob of sample files (sub-sounds). docs/DESIGN.md describes the JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/AudioStudio.h"
#include "Host/audio/SoundFile.h"

namespace HostAudio
{
struct BankUserProperty
{
    HString mName;
    Studio::UserPropertyType mType = Studio::kUserPropertyInteger;
    int32_t mInt = 0;
    float mFloat = 0.0f;
    HString mString;
};
struct BankParameter
{
    HString mName;
    float mMin = 0.0f;
    float mMax = 1.0f;
    float mDefault = 0.0f;
    bool mbStops = false; // reaching the maximum ends the event (a stop trigger)
};
struct BankBusTarget
{
    HString mBus;
    float mVolumeDb = 0.0f;
};
struct BankEvent
{
    HString mPath;
    Guid mGuid;
    int32_t mLengthMs = 0;
    bool mbOneShot = true;
    bool mb3D = false;
    bool mbSnapshot = false;
    bool mbProgrammer = false;
    int32_t mSample = -1;
    int32_t mCueCount = 0;
    HString mBus;
    HVector<BankUserProperty> mProperties;
    HVector<BankParameter> mParameters;
    HVector<BankBusTarget> mTargets; // snapshots
};
struct BankBus
{
    HString mPath;
    Guid mGuid;
};
struct BankString
{
    Guid mGuid;
    HString mPath;
};
struct BankSound
{
    HString mKey;
    int32_t mSample = -1;
};

struct BankData
{
    HVector<BankEvent> mEvents;
    HVector<BankBus> mBuses;
    HVector<BankString> mStrings;
    HVector<BankSound> mSounds;
    HVector<SubSoundRange> mSamples;
    const uint8_t* mpBlob = nullptr; // inside the bytes the caller keeps alive
    uint32_t mBlobSize = 0;
};

enum class BankParseResult
{
    Ok,
    Format,
    Memory,
};
BankParseResult ParseBank(const uint8_t* data, size_t size, BankData& out);

// Bank building for our tool and tests. The project is JSON:
//   {"banks": [{"file": "...", "strings": bool, "events": [...], "snapshots": [...],
//     "buses": [...], "sounds": [...], "samples": [{"file": path} | {"tone": {...}}]}]}
// GUIDs may be given or are derived from the path. A strings bank gets the GUID->path table of
// every bank of the project. Files are handed to write(name, bytes); false stops the build.
struct BankBuildFile
{
    std::string mName;
    std::string mBytes;
};
bool BuildBanks(const std::string& projectJson, const std::string& baseDir, std::vector<BankBuildFile>& out,
                std::string& error);
// Deterministic GUID text for a path.
std::string GuidTextForPath(const std::string& path);
std::string FormatGuid(const Guid& guid);
} // namespace HostAudio
