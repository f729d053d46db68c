/*
 * Reads bank files into a BankData and builds such files from a project description in JSON. A
 * bank is an 8-byte magic, a 4-byte little-endian JSON length, the JSON text and an optional blob
 * of sub-sounds. ParseBank reads the blob's table first, because the sample indexes in the JSON
 * are checked against its size, and takes its JSON memory from the audio allocator so that
 * exhaustion comes back as a result code. BuildBanks goes the other way: it loads or synthesizes
 * the samples, writes the JSON with the keys ReadEvent and ParseBank look up, and joins the
 * pieces.
 */
#include "Host/audio/BankFormat.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "Host/audio/SoundFile.h"
#include "Host/os/HostJsonDocument.h"
#include "Host/os/HostJsonStack.h"

namespace HostAudio
{
namespace
{
// RapidJSON allocator over the audio heap. It throws std::bad_alloc where the audio functions
// return null, since RapidJSON does not check for null itself; ParseBank turns the exception into
// BankParseResult::Memory.
struct HookJsonAllocator
{
    static const bool kNeedFree = true;
    void* Malloc(size_t size)
    {
        // A request for zero bytes has to leave before the null check below, or a null answer to
        // it could be taken for exhausted memory.
        if (!size)
            return nullptr;
        void* p = AudioAlloc(size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    void* Realloc(void* original, size_t, size_t newSize)
    {
        // RapidJSON's allocator concept makes a resize to zero a free, so the block is released
        // here and null is a normal result, not a failure.
        if (newSize == 0)
        {
            AudioFree(original);
            return nullptr;
        }
        void* p = AudioRealloc(original, newSize);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    static void Free(void* p) { AudioFree(p); }
};
} // namespace
} // namespace HostAudio

// The readers' stack: see Host::JsonStack for why the library's own is replaced.
RAPIDJSON_NAMESPACE_BEGIN
namespace internal
{
// An explicit specialization must be declared before anything instantiates the template with this
// allocator, and in the template's own namespace. That is why HostAudio is closed above and
// reopened below, ahead of HookDocument.
template <>
class Stack<HostAudio::HookJsonAllocator> : public Host::JsonStack<HostAudio::HookJsonAllocator>
{
public:
    using Host::JsonStack<HostAudio::HookJsonAllocator>::JsonStack;
};
} // namespace internal
RAPIDJSON_NAMESPACE_END

namespace HostAudio
{
namespace
{
using HookDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<HookJsonAllocator>,
                                                HookJsonAllocator>;
using HookValue = HookDocument::ValueType;

constexpr char kMagic[] = "KRBANK 1";
// Leaves out the array's terminating null, which is not part of the file: the JSON length starts
// at byte 8.
constexpr size_t kMagicLength = 8;

// Lookup that the typed getters below share. It gives null both for a missing name and for a value
// that is not an object, because FindMember may only be called on an object; callers can therefore
// pass array elements without checking them first.
const HookValue* Member(const HookValue& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}
// Returns false and leaves out untouched when the member is missing or not a string, so a caller
// may ignore the result for an optional field. The explicit length keeps text that contains a null
// character whole.
bool GetString(const HookValue& object, const char* name, HString& out)
{
    const HookValue* v = Member(object, name);
    if (!v || !v->IsString())
        return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}
float GetFloat(const HookValue& object, const char* name, float fallback)
{
    const HookValue* v = Member(object, name);
    if (!v || !v->IsNumber())
        return fallback;
    const double d = v->GetDouble();
    return std::isfinite(d) ? float(d) : fallback;
}
// A number written with a fraction or too large for 32 bits is not an int to RapidJSON and yields
// the fallback: "length": 1500.0 reads as 0, not 1500.
int32_t GetInt(const HookValue& object, const char* name, int32_t fallback)
{
    const HookValue* v = Member(object, name);
    return v && v->IsInt() ? v->GetInt() : fallback;
}
bool GetBool(const HookValue& object, const char* name, bool fallback)
{
    const HookValue* v = Member(object, name);
    return v && v->IsBool() ? v->GetBool() : fallback;
}
const HookValue* GetArray(const HookValue& object, const char* name)
{
    const HookValue* v = Member(object, name);
    return v && v->IsArray() ? v : nullptr;
}
bool GetGuid(const HookValue& object, Guid& out)
{
    const HookValue* v = Member(object, "guid");
    return v && v->IsString() && ParseGuid(v->GetString(), out);
}

// Fills out from one element of "events". A false return makes ParseBank reject the whole bank, so
// only what the event cannot do without, or values out of range, may fail here; other fields fall
// back to defaults.
bool ReadEvent(const HookValue& e, int32_t sampleCount, BankEvent& out)
{
    if (!e.IsObject() || !GetString(e, "path", out.mPath) || !GetGuid(e, out.mGuid))
        return false;
    out.mLengthMs = GetInt(e, "length", 0);
    if (out.mLengthMs < 0)
        return false;
    out.mbOneShot = GetBool(e, "oneshot", true);
    out.mb3D = GetBool(e, "3d", false);
    out.mbSnapshot = GetBool(e, "snapshot", false);
    out.mCueCount = GetInt(e, "cues", 0);
    if (out.mCueCount < 0 || out.mCueCount > 16)
        return false;
    // The result is ignored on purpose: an event without a bus is valid.
    GetString(e, "bus", out.mBus);
    if (const HookValue* instrument = Member(e, "instrument"))
    {
        out.mbProgrammer = GetBool(*instrument, "programmer", false);
        out.mSample = GetInt(*instrument, "sample", -1);
        // -1 means that no sample is named, and it is also what a missing or non-integer "sample"
        // reads as. With three samples in the bank, -1 to 2 pass and 3 is rejected.
        if (out.mSample < -1 || out.mSample >= sampleCount)
            return false;
    }
    if (const HookValue* props = GetArray(e, "properties"))
    {
        for (const HookValue& p : props->GetArray())
        {
            BankUserProperty prop;
            HString type;
            if (!GetString(p, "name", prop.mName) || !GetString(p, "type", type))
                return false;
            const HookValue* value = Member(p, "value");
            if (!value)
                return false;
            // The declared type and the JSON value must agree, or the bank is rejected: "int" with
            // 1.5 fails. "float" takes integers too, since 3 is a valid way to write 3.0. Booleans
            // share mInt with integers and are told apart by mType.
            if (type == "int" && value->IsInt())
                prop.mType = Studio::kUserPropertyInteger, prop.mInt = value->GetInt();
            else if (type == "bool" && value->IsBool())
                prop.mType = Studio::kUserPropertyBoolean, prop.mInt = value->GetBool() ? 1 : 0;
            else if (type == "float" && value->IsNumber())
                prop.mType = Studio::kUserPropertyFloat, prop.mFloat = float(value->GetDouble());
            else if (type == "string" && value->IsString())
                prop.mType = Studio::kUserPropertyString, prop.mString.assign(value->GetString(), value->GetStringLength());
            else
                return false;
            out.mProperties.push_back(std::move(prop));
        }
    }
    if (const HookValue* params = GetArray(e, "parameters"))
    {
        for (const HookValue& p : params->GetArray())
        {
            BankParameter param;
            if (!GetString(p, "name", param.mName))
                return false;
            param.mMin = GetFloat(p, "min", 0.0f);
            param.mMax = GetFloat(p, "max", 1.0f);
            // Falls back to the minimum just read, not to zero, so the order of these lines
            // matters.
            param.mDefault = GetFloat(p, "default", param.mMin);
            param.mbStops = GetBool(p, "stops", false);
            // Equal bounds pass. The defaults take part in the test: "min": 5 without a "max"
            // compares 1 >= 5 and rejects the bank.
            if (!(param.mMax >= param.mMin))
                return false;
            out.mParameters.push_back(std::move(param));
        }
    }
    if (const HookValue* targets = GetArray(e, "targets"))
    {
        for (const HookValue& t : targets->GetArray())
        {
            BankBusTarget target;
            if (!GetString(t, "bus", target.mBus))
                return false;
            target.mVolumeDb = GetFloat(t, "db", 0.0f);
            out.mTargets.push_back(std::move(target));
        }
    }
    return true;
}
} // namespace

// Parses a bank held in memory. On Ok, out.mpBlob points into data, so the caller must keep that
// buffer alive and unchanged for as long as the blob is used. On Format, out may still hold
// entries read before the failure; use it only after Ok.
BankParseResult ParseBank(const uint8_t* data, size_t size, BankData& out)
{
    out = BankData();
    // The size test comes before memcmp and the length bytes are read. It also guarantees at least
    // 12 bytes, so size - jsonStart below cannot wrap around.
    if (!data || size < kMagicLength + 4 || std::memcmp(data, kMagic, kMagicLength) != 0)
        return BankParseResult::Format;
    // Assembled byte by byte, so neither the machine's byte order nor the alignment of data
    // matters. Bytes 2C 01 00 00 give 300, and the blob then starts at offset 12 + 300 = 312.
    const uint32_t jsonLength = uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16 |
                                uint32_t(data[11]) << 24;
    const size_t jsonStart = kMagicLength + 4;
    // Comparing against the remaining size, rather than adding jsonLength to the start, avoids an
    // overflow in the sum.
    if (jsonLength > size - jsonStart)
        return BankParseResult::Format;
    const uint8_t* blob = data + jsonStart + jsonLength;
    const size_t blobSize = size - jsonStart - jsonLength;
    try
    {
        // A bank without samples ends right after its JSON. That is valid and leaves mSamples
        // empty, so sampleCount is 0 and any index from 0 up is refused below.
        if (blobSize > 0 && !ReadSubSoundTable(blob, blobSize, out.mSamples))
            return BankParseResult::Format;
        out.mpBlob = blobSize ? blob : nullptr;
        out.mBlobSize = uint32_t(blobSize);
        const int32_t sampleCount = int32_t(out.mSamples.size());

        HookDocument doc;
        // Iterative: containers nested however deep take heap, not the thread's stack.
        doc.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(reinterpret_cast<const char*>(data + jsonStart), jsonLength);
        // Because parsing stops once the root value is complete, further bytes inside the JSON
        // range are not an error. The root must still be an object, as the sections are looked up
        // by name.
        if (doc.HasParseError() || !doc.IsObject())
            return BankParseResult::Format;
        // An absent section, or one that is not an array, counts as empty here and for the three
        // sections below; a malformed element inside an array fails the bank.
        if (const HookValue* events = GetArray(doc, "events"))
            for (const HookValue& e : events->GetArray())
            {
                BankEvent event;
                if (!ReadEvent(e, sampleCount, event))
                    return BankParseResult::Format;
                out.mEvents.push_back(std::move(event));
            }
        if (const HookValue* buses = GetArray(doc, "buses"))
            for (const HookValue& b : buses->GetArray())
            {
                BankBus bus;
                if (!GetString(b, "path", bus.mPath) || !GetGuid(b, bus.mGuid))
                    return BankParseResult::Format;
                out.mBuses.push_back(std::move(bus));
            }
        if (const HookValue* strings = GetArray(doc, "strings"))
            for (const HookValue& s : strings->GetArray())
            {
                BankString str;
                if (!GetString(s, "path", str.mPath) || !GetGuid(s, str.mGuid))
                    return BankParseResult::Format;
                out.mStrings.push_back(std::move(str));
            }
        if (const HookValue* sounds = GetArray(doc, "sounds"))
            for (const HookValue& s : sounds->GetArray())
            {
                BankSound sound;
                if (!GetString(s, "key", sound.mKey))
                    return BankParseResult::Format;
                sound.mSample = GetInt(s, "sample", -1);
                // Unlike an event, a sound must name a sample: the -1 fallback for a missing index
                // is rejected here.
                if (sound.mSample < 0 || sound.mSample >= sampleCount)
                    return BankParseResult::Format;
                out.mSounds.push_back(std::move(sound));
            }
    }
    catch (const std::bad_alloc&)
    {
        // Drops the partly filled result, so after a Memory result the caller sees an empty bank.
        out = BankData();
        return BankParseResult::Memory;
    }
    return BankParseResult::Ok;
}

// ---- building (tools and tests; plain heap) ----

std::string FormatGuid(const Guid& g)
{
    // The text is 38 characters: 32 hex digits, four hyphens and two braces. With the terminator
    // it takes 39 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Derives a stable GUID for a path that has none of its own. Entries in different banks that name
// the same path get the same GUID this way, so a change to the mixing changes the identity of
// every path that relies on it.
std::string GuidTextForPath(const std::string& path)
{
    // Two FNV-1a passes with different bases give 128 bits that depend only on the path.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : path)
    {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ (c + 0x55u)) * 0x100000001b3ull;
    }
    Guid g;
    // The first hash fills the first three fields from its top bits down: 0xcbf29ce484222325 would
    // print as cbf29ce4-8422-2325. The second hash fills Data4, highest byte first.
    g.Data1 = uint32_t(a >> 32);
    g.Data2 = uint16_t(a >> 16);
    g.Data3 = uint16_t(a);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = uint8_t(b >> (56 - 8 * i));
    return FormatGuid(g);
}

namespace
{
using Doc = Host::JsonDocument;
using Val = Host::JsonValue;

// Produces the bytes of one sound file and its length in milliseconds. "file" wins over "tone",
// and "tone" over "silence". On failure error holds the message that BuildBanks hands on to its
// caller.
bool LoadSample(const Val& sampleDesc, const std::string& baseDir, std::string& bytes, uint32_t& lengthMs, std::string& error)
{
    if (sampleDesc.HasMember("file") && sampleDesc["file"].IsString())
    {
        std::string path = sampleDesc["file"].GetString();
        if (!path.empty() && path[0] != '/')
            path = baseDir + "/" + path;
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            error = "cannot read sample " + path + ": " + std::strerror(errno);
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The file goes into the bank as it was read; decoding serves only to check it and to
        // learn its length. The decoded samples belong to this function and are freed below.
        DecodedSound decoded;
        if (DecodeSoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), decoded) != DecodeResult::Ok)
        {
            error = path + ": not a WAV or Ogg Vorbis file";
            return false;
        }
        // The product needs 64 bits: at 48000 Hz, frames times 1000 would pass 32 bits after about
        // 89 seconds. The division rounds down, so 1000 frames at 44100 Hz count as 22 ms.
        lengthMs = uint32_t(uint64_t(decoded.mFrames) * 1000 / uint64_t(decoded.mRate));
        AudioFree(decoded.mpSamples);
        return true;
    }
    const bool tone = sampleDesc.HasMember("tone") && sampleDesc["tone"].IsObject();
    const bool silence = sampleDesc.HasMember("silence") && sampleDesc["silence"].IsObject();
    if (!tone && !silence)
    {
        error = "a sample needs \"file\", \"tone\" or \"silence\"";
        return false;
    }
    const Val& t = tone ? sampleDesc["tone"] : sampleDesc["silence"];
    auto num = [&](const char* name, double fallback) {
        return t.HasMember(name) && t[name].IsNumber() ? t[name].GetDouble() : fallback;
    };
    const double hz = tone ? num("hz", 440.0) : 0.0;
    const double seconds = num("seconds", 1.0);
    const double amplitude = tone ? num("amplitude", 0.5) : 0.0;
    const int32_t rate = int32_t(num("rate", 48000));
    const int32_t channels = int32_t(num("channels", 1));
    // These limits and the one on the lead also bound the frame count: two spans of 600 seconds at
    // 192000 Hz make 230,400,000 frames, which fits in 32 bits.
    if (seconds <= 0 || seconds > 600 || rate < 1000 || rate > 192000 || channels < 1 || channels > 2)
    {
        error = "bad sample settings";
        return false;
    }
    // A tone may begin after a lead of silence (seconds), which the sample's length includes.
    const double lead = tone ? num("lead", 0.0) : 0.0;
    if (lead < 0 || lead > 600)
    {
        error = "bad sample settings";
        return false;
    }
    const uint32_t leadFrames = uint32_t(std::llround(lead * rate));
    // With a lead of 0.5, 1 second and 48000 Hz, this is 48000 + 24000 = 72000 frames, and the
    // length below becomes 1500 ms.
    const uint32_t frames = uint32_t(std::llround(seconds * rate)) + leadFrames;
    // The vector starts out zeroed, which is what makes the lead silent: the loop below begins
    // after it. Phase is counted from leadFrames, so the tone starts at sin(0) without a jump.
    // Silence takes the same path with an amplitude of 0.
    std::vector<float> samples(size_t(frames) * channels);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = leadFrames; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] =
                float(amplitude * std::sin(2.0 * pi * hz * double(i - leadFrames) / rate));
    WriteWav16(samples.data(), frames, channels, rate, bytes);
    lengthMs = uint32_t(uint64_t(frames) * 1000 / uint64_t(rate));
    return true;
}

// An explicit "guid" is passed on as text without a check; one that ParseGuid refuses makes
// ParseBank reject the finished bank.
std::string GuidOf(const Val& object, const std::string& path)
{
    if (object.HasMember("guid") && object["guid"].IsString())
        return object["guid"].GetString();
    return GuidTextForPath(path);
}
} // namespace

// Turns a project into one BankBuildFile per entry of "banks", appended to out in project order.
// It stops at the first error with false and a message; out is not cleared, so banks finished
// before that stay in it.
bool BuildBanks(const std::string& projectJson, const std::string& baseDir, std::vector<BankBuildFile>& out,
                std::string& error)
{
    Doc project;
    project.Parse(projectJson.c_str(), projectJson.size());
    if (project.HasParseError() || !project.IsObject() || !project.HasMember("banks") || !project["banks"].IsArray())
    {
        error = "the project is not JSON with a \"banks\" array";
        return false;
    }
    // Every path of the project, for the strings banks.
    std::vector<std::pair<std::string, std::string>> strings;
    // Needs its own pass ahead of the building loop: a strings bank lists the paths of the whole
    // project, including banks that come after it. Items without a path are skipped here, and a
    // path present in several banks is listed once for each.
    for (const Val& bank : project["banks"].GetArray())
    {
        for (const char* list : {"events", "snapshots", "buses"})
            if (bank.HasMember(list) && bank[list].IsArray())
                for (const Val& item : bank[list].GetArray())
                    if (item.HasMember("path") && item["path"].IsString())
                        strings.emplace_back(GuidOf(item, item["path"].GetString()), item["path"].GetString());
    }

    for (const Val& bank : project["banks"].GetArray())
    {
        if (!bank.IsObject() || !bank.HasMember("file") || !bank["file"].IsString())
        {
            error = "every bank needs a \"file\"";
            return false;
        }
        // Both vectors run parallel to the bank's "samples" array, and events refer to samples by
        // position in it. A sample that fails to load therefore ends the build instead of being
        // skipped, which would shift the later indexes.
        std::vector<std::string> sampleFiles;
        std::vector<uint32_t> sampleLengths;
        if (bank.HasMember("samples") && bank["samples"].IsArray())
            for (const Val& s : bank["samples"].GetArray())
            {
                std::string bytes;
                uint32_t lengthMs = 0;
                if (!LoadSample(s, baseDir, bytes, lengthMs, error))
                    return false;
                sampleFiles.push_back(std::move(bytes));
                sampleLengths.push_back(lengthMs);
            }

        Host::JsonStringBuffer buffer;
        Host::JsonStringWriter w(buffer);
        w.StartObject();
        w.Key("events");
        w.StartArray();
        // Snapshots go into the same "events" array as ordinary events; the "snapshot" flag
        // written below tells the reader which is which.
        for (const char* list : {"events", "snapshots"})
        {
            const bool snapshot = std::strcmp(list, "snapshots") == 0;
            if (!bank.HasMember(list) || !bank[list].IsArray())
                continue;
            for (const Val& e : bank[list].GetArray())
            {
                if (!e.HasMember("path") || !e["path"].IsString())
                {
                    error = "an event needs a \"path\"";
                    return false;
                }
                const std::string path = e["path"].GetString();
                w.StartObject();
                w.Key("path");
                w.String(path.c_str());
                w.Key("guid");
                w.String(GuidOf(e, path).c_str());
                int32_t sample = e.HasMember("sample") && e["sample"].IsInt() ? e["sample"].GetInt() : -1;
                // The cast keeps the comparison signed. Against an unsigned size, the -1 of an
                // event without a sample would become a huge number and count as missing.
                if (sample >= int32_t(sampleFiles.size()))
                {
                    error = "event " + path + " names a missing sample";
                    return false;
                }
                // An explicit length wins, then the length of the named sample, then 0. An event
                // on a 1500 ms sample that gives no length is written with 1500.
                int32_t length = e.HasMember("length") && e["length"].IsInt() ? e["length"].GetInt()
                                 : sample >= 0                               ? int32_t(sampleLengths[size_t(sample)])
                                                                             : 0;
                w.Key("length");
                w.Int(length);
                w.Key("oneshot");
                // A snapshot is not a one-shot, whatever the project says. For other events a
                // missing or non-boolean "oneshot" means true, matching the reader's default, and
                // the || keeps e["oneshot"] from being read when it is absent.
                w.Bool(snapshot ? false : !(e.HasMember("oneshot") && e["oneshot"].IsBool()) || e["oneshot"].GetBool());
                w.Key("3d");
                w.Bool(e.HasMember("3d") && e["3d"].IsBool() && e["3d"].GetBool());
                w.Key("snapshot");
                w.Bool(snapshot);
                w.Key("cues");
                w.Int(e.HasMember("cues") && e["cues"].IsInt() ? e["cues"].GetInt() : 0);
                if (e.HasMember("bus") && e["bus"].IsString())
                {
                    w.Key("bus");
                    w.String(e["bus"].GetString());
                }
                // Written even when there is no sample; the index is then -1, which ReadEvent
                // accepts.
                w.Key("instrument");
                w.StartObject();
                if (e.HasMember("programmer") && e["programmer"].IsBool() && e["programmer"].GetBool())
                {
                    w.Key("programmer");
                    w.Bool(true);
                }
                w.Key("sample");
                w.Int(sample);
                w.EndObject();
                for (const char* copy : {"properties", "parameters", "targets"})
                    if (e.HasMember(copy) && e[copy].IsArray())
                    {
                        w.Key(copy);
                        // Replays the project's value into the writer unchanged. Its contents are
                        // not examined here, so a bad property type or parameter range shows up
                        // only when ParseBank reads the bank.
                        e[copy].Accept(w);
                    }
                // A snapshot that lists no parameters gets one from 0 to 100 that starts at 100.
                // An empty "parameters" array counts as given and suppresses it.
                if (snapshot && !(e.HasMember("parameters")))
                {
                    w.Key("parameters");
                    w.StartArray();
                    w.StartObject();
                    w.Key("name");
                    w.String("Intensity");
                    w.Key("min");
                    w.Double(0.0);
                    w.Key("max");
                    w.Double(100.0);
                    w.Key("default");
                    w.Double(100.0);
                    w.EndObject();
                    w.EndArray();
                }
                w.EndObject();
            }
        }
        w.EndArray();
        w.Key("buses");
        w.StartArray();
        if (bank.HasMember("buses") && bank["buses"].IsArray())
            for (const Val& b : bank["buses"].GetArray())
            {
                if (!b.HasMember("path") || !b["path"].IsString())
                {
                    error = "a bus needs a \"path\"";
                    return false;
                }
                w.StartObject();
                w.Key("path");
                w.String(b["path"].GetString());
                w.Key("guid");
                w.String(GuidOf(b, b["path"].GetString()).c_str());
                w.EndObject();
            }
        w.EndArray();
        // "strings" is a boolean in the project but an array in the bank, filled with the paths
        // collected from all banks rather than this one's own.
        if (bank.HasMember("strings") && bank["strings"].IsBool() && bank["strings"].GetBool())
        {
            w.Key("strings");
            w.StartArray();
            for (const auto& [guid, path] : strings)
            {
                w.StartObject();
                w.Key("guid");
                w.String(guid.c_str());
                w.Key("path");
                w.String(path.c_str());
                w.EndObject();
            }
            w.EndArray();
        }
        if (bank.HasMember("sounds") && bank["sounds"].IsArray())
        {
            w.Key("sounds");
            // Copied as written. The sample indexes inside refer to this bank's own samples, and
            // ParseBank checks them against the blob's table.
            bank["sounds"].Accept(w);
        }
        w.EndObject();

        BankBuildFile file;
        file.mName = bank["file"].GetString();
        file.mBytes.assign(kMagic, kMagicLength);
        const uint32_t length = uint32_t(buffer.GetSize());
        // Lowest byte first, the order in which ParseBank puts the length together.
        for (int i = 0; i < 4; ++i)
            file.mBytes.push_back(char((length >> (8 * i)) & 0xFF));
        file.mBytes.append(buffer.GetString(), buffer.GetSize());
        // Without samples nothing follows the JSON, which ParseBank takes as a bank with no blob.
        if (!sampleFiles.empty())
        {
            std::string blob;
            WriteSubSoundBlob(sampleFiles, blob);
            file.mBytes += blob;
        }
        out.push_back(std::move(file));
    }
    return true;
}
} // namespace HostAudio
