// Writes a property file of a game's own with the engine's own writer:
//   PropertyFileWriter <file.prop> [<parent.prop>]... ["<key>=<value>"]...
// The parents are property files of the folder the file is written into (the game folder, where
// the module files lie); they are loaded as the engine loads them, and each key takes the kind
// of value its parents give it, read from the text after "=". A sound event is named by its
// bank path ("/Lantern/Bell"), as the bank project names it, and stored by the GUID the bank
// builder gives that path. An existing file is written anew, not merged into.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/audio/BankFormat.h"
#include "animation/AnimatedValueTypes.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "meta/MetaOperations.h"
#include "meta/Polar.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/PropertySetImage.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "script_api/EngineAreas.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
// Builds a property set from command-line text and writes its image. main sorts the arguments into
// parents and key texts; Write sets up the engine, links the parents, and only then handles the
// keys, because a key's type is looked up through those parents. ReadValue turns each text into an
// object of that type, which is stored in the set. The first failure is kept in a result code that
// makes the later steps skip themselves, so control still reaches the teardown at the end of
// Write.
const ToolArguments::Tool kTool{
    "PropertyFileWriter", "usage: PropertyFileWriter <file.prop> [<parent.prop>]... [\"<key>=<value>\"]...\n",
    "Writes a property file: its parents (property files of the folder it is written into, such as the\n"
    "module files) and keys, each given a value of the kind its parents give that key. Values: true or\n"
    "false; whole numbers; numbers; numbers parted by commas for vectors and colours (\"1, 0.5, 0, 1\");\n"
    "file names for resources (\"bell.wav\"); bank paths for sound events (\"/Lantern/Bell\"); text.\n"};

// One "key=value" argument, split at its first equals sign. The value may be empty or hold further
// equals signs: "a=b=c" gives the key "a" and the value "b=c".
struct KeyText
{
    std::string mKey;
    std::string mValue;
};

// True, with the value in out, when the text is a number written whole.
bool ReadNumber(const std::string& text, double& out)
{
    const char* begin = text.c_str();
    while (*begin == ' ')
        ++begin;
    // Without this test blank text would read as 0: strtod converts nothing, returns 0 and leaves
    // end at the start of the text, where the check for trailing characters finds nothing wrong.
    if (!*begin)
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise be taken for this one's.
    errno = 0;
    const double value = std::strtod(begin, &end);
    while (end && *end == ' ')
        ++end;
    // Refuses trailing characters ("1.5x"), overflow ("1e999") and the words "inf" and "nan",
    // which strtod itself accepts. The caller's out is left unchanged on failure.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// The count of numbers parted by commas, or -1 when one of them is not a number.
int CountNumbers(const std::string& text)
{
    // "1, 0.5, 0, 1" gives 4. An empty piece is not a number, so "1,,2", "1," and empty text all
    // give -1.
    int count = 0;
    size_t start = 0;
    while (true)
    {
        const size_t comma = text.find(',', start);
        double ignored = 0.0;
        if (!ReadNumber(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), ignored))
            return -1;
        ++count;
        if (comma == std::string::npos)
            return count;
        start = comma + 1;
    }
}

// Compares description pointers, not names, so it relies on each type having a single description
// object.
template <class T>
bool Is(MetaClassDescription* pType)
{
    return pType == GetMetaClassDescription<T>();
}

struct WholeRange
{
    MetaClassDescription* mpType;
    long long mMin;
    long long mMax;
};

// A sound event name of kind 0, 1 (a snapshot) or 2 from its bank path or GUID; empty when it
// reads, else why not.
std::string ReadSoundEventName(const std::string& text, int32_t kind, SoundEventNameBase& out)
{
    // Empty text is a valid value: it clears both symbols, leaving the key with no event.
    if (text.empty())
    {
        out.mEventGuid = Symbol();
        out.mEventName = Symbol();
        return std::string();
    }
    // For kind 0, "/Lantern/Bell" becomes "event:/Lantern/Bell"; for kind 1 it becomes
    // "snapshot:/Lantern/Bell". Text that already carries a prefix, or is a GUID, passes through
    // unchanged.
    std::string path = text;
    if (text[0] == '/')
        path = (kind == 1 ? "snapshot:" : "event:") + text;
    const bool guid = text.front() == '{' && text.back() == '}';
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (!guid && path.rfind("event:/", 0) != 0 && path.rfind("snapshot:/", 0) != 0)
        return "is not a bank path (\"/Folder/Event\") or a GUID in braces";
    // The GUID is computed from the prefixed path, so the prefix affects the result. The name
    // keeps only what follows the colon, "/Lantern/Bell"; when a GUID was given, its text serves
    // as both.
    out.mEventGuid = Symbol(guid ? text.c_str() : HostAudio::GuidTextForPath(path).c_str());
    out.mEventName = Symbol(guid ? text.c_str() : path.substr(path.find(':') + 1).c_str());
    return std::string();
}

// The type a handle type names: "D3DMesh" of "Handle<D3DMesh>".
std::string HandleTarget(const std::string& handleType)
{
    // The first "<" is paired with the last ">", so a nested name such as "Handle<A<B>>" gives
    // "A<B>". A name without brackets is returned as it is.
    const size_t open = handleType.find('<');
    const size_t close = handleType.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close <= open)
        return handleType;
    return handleType.substr(open + 1, close - open - 1);
}

// Reads the text into the value (an object of the type); empty when it reads, else why not.
std::string ReadValue(MetaClassDescription* pType, const std::string& text, void* pValue)
{
    // pValue must already be a constructed object of pType. Most branches check the text
    // themselves before Meta::FromString converts it, so that a refusal can say what form was
    // expected; types without a branch of their own fall through to the general conversion at the
    // end.
    const String value(text.c_str());
    if (Is<bool>(pType))
    {
        if (text != "true" && text != "false")
            return "is not true or false";
        *static_cast<bool*>(pValue) = text == "true";
        return std::string();
    }
    // The limits are held as long long, so the uint64_t row stops at INT64_MAX and larger values
    // are refused.
    const WholeRange wholes[] = {
        {GetMetaClassDescription<int8_t>(), INT8_MIN, INT8_MAX},       {GetMetaClassDescription<uint8_t>(), 0, UINT8_MAX},
        {GetMetaClassDescription<int16_t>(), INT16_MIN, INT16_MAX},    {GetMetaClassDescription<uint16_t>(), 0, UINT16_MAX},
        {GetMetaClassDescription<int32_t>(), INT32_MIN, INT32_MAX},    {GetMetaClassDescription<uint32_t>(), 0, UINT32_MAX},
        {GetMetaClassDescription<int64_t>(), INT64_MIN, INT64_MAX},    {GetMetaClassDescription<uint64_t>(), 0, INT64_MAX},
    };
    for (const WholeRange& whole : wholes)
        if (whole.mpType == pType)
        {
            // The number parsed here serves only the range check; the stored value comes from
            // FromString.
            long long read = 0;
            if (!ToolArguments::WholeNumberProblem(text.c_str(), "", whole.mMin, whole.mMax, read).empty())
                return "is not a whole number from " + std::to_string(whole.mMin) + " to " + std::to_string(whole.mMax);
            return Meta::FromString(pValue, pType, value) == eMetaOp_Succeed ? std::string() : "does not read";
        }
    if (Is<float>(pType) || Is<double>(pType))
    {
        double read = 0.0;
        if (!ReadNumber(text, read))
            return "is not a number";
        return Meta::FromString(pValue, pType, value) == eMetaOp_Succeed ? std::string() : "does not read";
    }
    const struct
    {
        MetaClassDescription* mpType;
        int mCount;
        const char* mWhat;
    } vectors[] = {{GetMetaClassDescription<Vector2>(), 2, "two numbers (x, y)"},
                   {GetMetaClassDescription<Vector3>(), 3, "three numbers (x, y, z)"},
                   {GetMetaClassDescription<Quaternion>(), 4, "four numbers (x, y, z, w)"},
                   {GetMetaClassDescription<Color>(), 4, "four numbers (red, green, blue, alpha)"},
                   {GetMetaClassDescription<Polar>(), 3, "three numbers (r, theta, phi)"}};
    for (const auto& vector : vectors)
        if (vector.mpType == pType)
        {
            // The count must match exactly: "1, 0.5, 0" has three numbers, so it is refused for a
            // Color, which takes four.
            if (CountNumbers(text) != vector.mCount)
                return std::string("is not ") + vector.mWhat + " parted by commas";
            return Meta::FromString(pValue, pType, value) == eMetaOp_Succeed ? std::string() : "does not read";
        }
    // The kind is read from the value object itself, which is why that object has to be
    // constructed before its text is read.
    if (Is<SoundEventName<0>>(pType) || Is<SoundEventName<1>>(pType) || Is<SoundEventName<2>>(pType))
        return ReadSoundEventName(text, static_cast<SoundEventNameBase*>(pValue)->mKind,
                                  *static_cast<SoundEventNameBase*>(pValue));
    if (pType->HasFlag(TypeFlag_Handle))
    {
        // The extension decides the type: "bell.wav" is looked up as "wav", and the type found
        // must be the one the handle points to. A name with no dot, or with an extension no type
        // claims, is refused. Empty text skips this check and goes straight to FromString.
        const size_t dot = text.find_last_of('.');
        MetaClassDescription* pNamed =
            dot == std::string::npos ? nullptr : MetaClassDescription::FindByExtension(text.c_str() + dot + 1);
        const std::string target = HandleTarget(pType->GetName());
        if (!text.empty() && (!pNamed || target != pNamed->GetName()))
            return "is not the file name of a " + target + " (a file name and its extension)";
        return Meta::FromString(pValue, pType, value) == eMetaOp_Succeed ? std::string() : "does not read";
    }
    // Tested before converting, so that a type with no conversion from text gets a message about
    // the type and not about the text.
    if (!pType->GetOperation(eMetaOpFromString))
        return std::string("cannot be read: the key holds a ") + pType->GetName() + ", which has no text form";
    return Meta::FromString(pValue, pType, value) == eMetaOp_Succeed ? std::string()
                                                                     : std::string("is not a ") + pType->GetName();
}

int Write(const std::string& path, const std::vector<std::string>& parents, const std::vector<KeyText>& keys)
{
    // The types of every area, as the engine has them when it loads the parents.
    InstallEngineAreas();
    // The handle table, the cache and the root location are created in this order and taken down
    // in the reverse order at the end of the function.
    RegisterGameTypes();
    RegisterContainerTypeDescriptions();
    HandleObjectInfoTable::Create();
    ObjectCache* pCache = new ObjectCache();
    CreateRootLocation();
    int result = 0;
    {
        // This block closes before the teardown, so the property set, its parent handles and the
        // location pointer are released while the cache and the root location still exist.
        const std::string folder = ToolFiles::FolderOf(path);
        const auto inFolder = [&folder](const std::string& name) {
            return folder == "." ? name : ToolFiles::InFolder(folder, name);
        };
        // Checking readability first lets the message give the cause, which a failed load below
        // would not. Only the first unreadable parent is reported.
        for (const std::string& parent : parents)
            if (const std::string cause = ToolFiles::ReadCause(inFolder(parent)); !cause.empty() && result == 0)
                result = ToolFiles::Fail(kTool, "cannot read the parent " + inFolder(parent) + ": " + cause);
        // The parents are found where the engine finds them: in the folder, through the root.
        if (result == 0 && !parents.empty())
        {
            const Symbol name = ResourceAddressRegistry::NameSymbol("<PropertyFileWriter>/");
            Ptr<ResourceConcreteLocation> location =
                ResourceConcreteLocation_Directory::Create(name, String(folder.c_str()), 0);
            if (!location)
                result = ToolFiles::Fail(kTool, "cannot read the folder " + folder + ": " + ToolFiles::ReadCause(folder));
            else
                GetRootLocation()->AddChild(name, 100, Ptr<ResourceLogicalLocation>(location.Get()));
        }
        PropertySet set;
        for (const std::string& parent : parents)
        {
            if (result != 0)
                break;
            // The handle is made from the bare file name, without the folder; it resolves through
            // the directory location added to the root above.
            Handle<PropertySet> handle(ResourceAddressRegistry::NameSymbol(parent.c_str()));
            if (!GetPropertySetOf(handle))
                result = ToolFiles::Damaged(kTool, inFolder(parent), "does not load as a property file");
            // Parents are linked in command-line order, and all of them before any key is looked
            // up, so a key may precede its parent among the arguments.
            set.mParentList.emplace_back();
            set.mParentList.back().mhParent = handle;
        }
        for (const KeyText& key : keys)
        {
            if (result != 0)
                break;
            const Symbol symbol(key.mKey.c_str());
            // The set starts empty, so the type comes from the linked parents. With no parents,
            // any key is refused here.
            MetaClassDescription* pType = set.GetKeyType(symbol);
            if (!pType)
            {
                result = ToolArguments::Refuse(kTool, "no parent gives the key " + ToolArguments::Quoted(key.mKey.c_str()) +
                                                          " (a key takes the kind of value its parents give it)");
                break;
            }
            // A temporary object of the key's type, reached only through void*, so it must be
            // created and deleted through the type description.
            void* pValue = pType->New();
            std::string why = pValue ? ReadValue(pType, key.mValue, pValue) : std::string("cannot be made");
            if (why.empty() && !set.SetKeyValue(symbol, static_cast<const void*>(pValue), pType, true))
                why = "cannot be set";
            // Reached whether the text was read, was refused or could not be set, so the temporary
            // is freed in each case.
            if (pValue)
                pType->Delete(pValue);
            if (!why.empty())
                result = ToolArguments::Refuse(kTool, "the value " + ToolArguments::Quoted(key.mValue.c_str()) + " of " +
                                                          ToolArguments::Quoted(key.mKey.c_str()) + " " + why);
        }
        // The whole image is produced and read back before WriteFile is called, so a bad key or a
        // failed serialisation leaves an existing file as it was.
        if (result == 0)
        {
            Ptr<DataStream> image = SerializePropertySetImage(set);
            std::string bytes(image ? size_t(image->GetSize()) : 0, '\0');
            DataStreamOp op;
            op.mpBuffer = bytes.data();
            op.mSize = uint32_t(bytes.size());
            // A null image is caught before it is used, and a read that completes fewer bytes than
            // asked counts as a failure.
            if (!image || (!bytes.empty() && (!image->Read(op) || op.mCompleted != op.mSize)))
                result = ToolFiles::Fail(kTool, "cannot write " + path + ": the property set does not serialise");
            else if (!ToolFiles::WriteFile(kTool, path, bytes))
                result = ToolFiles::kFailed;
            else
                std::printf("PropertyFileWriter: wrote %s (%zu parent(s), %zu key(s))\n", path.c_str(), parents.size(),
                            keys.size());
        }
    }
    // Failures above set result instead of returning, so this teardown runs for them too. The
    // locations go first, then the cache, then the handle table created before it.
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete pCache;
    HandleObjectInfoTable::Destroy();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    if (ToolArguments::AnswerHelp(kTool, argc, argv))
        return 0;
    if (argc < 2)
        return ToolArguments::Refuse(kTool, "takes the file to write, then its parents and keys");
    std::string why = ToolArguments::NameProblem(argv[1], "file to write");
    std::vector<std::string> parents;
    std::vector<KeyText> keys;
    // Stops at the first problem, so the message concerns the earliest bad argument.
    for (int i = 2; why.empty() && i < argc; ++i)
    {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        // The equals sign is tested before the parent rules; otherwise "sound=/Lantern/Bell" would
        // be refused for its slashes.
        if (equals != std::string::npos)
        {
            if (equals == 0)
                why = "the key of " + ToolArguments::Quoted(argv[i]) + " is empty";
            keys.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
            continue;
        }
        why = ToolArguments::NameProblem(argv[i], "parent");
        // The length test refuses a bare ".prop" and keeps size() - 5 from wrapping below zero on
        // shorter names.
        const bool named = argument.size() > 5 && argument.compare(argument.size() - 5, 5, ".prop") == 0;
        // A slash is refused because parents are looked up by name in the output file's own
        // folder.
        if (why.empty() && (!named || argument.find('/') != std::string::npos))
            why = ToolArguments::Quoted(argv[i]) +
                  " is neither a parent (a property file's name, \"module_x.prop\") nor a key and its value (\"key=value\")";
        parents.push_back(argument);
    }
    if (!why.empty())
        return ToolArguments::Refuse(kTool, why);
    return ToolFiles::Guard(kTool, [&] { return Write(argv[1], parents, keys); });
}
