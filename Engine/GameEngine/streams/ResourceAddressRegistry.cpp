/*
 * Interns resource addresses, remembers the texts behind name symbols, and builds, classifies and
 * prints addresses on top of both. A child or location address first interns its container, so its
 * parent pointer refers to a registry element. Printing walks those parents and looks up each
 * name's text. One shared registry holds the state, with separate locks for addresses and texts.
 */
#include "streams/ResourceAddressRegistry.h"

#include <set>
#include <unordered_map>

#include "core/CriticalSection.h"
#include "core/String.h"

namespace
{
// The set orders by scheme, name and parent pointer. As parents are interned first, equal places
// share one pointer, and comparing pointers is enough to compare whole chains.
struct Registry
{
    CriticalSection mLock;
    std::set<ResourceAddress> mAddresses; // node-based: elements never move
    bool mbShutDown = false;

    CriticalSection mTextLock;
    std::unordered_map<uint64_t, String> mNameTexts;
};

Registry& GetRegistry()
{
    static Registry sRegistry;
    return sRegistry;
}

// Indexed by scheme number, so the order must follow ResourceAddressScheme; slot 0 has no text.
const char* const kSchemeTexts[] = {nullptr,   "locator", "file",   "http",    "logical", "krcache",
                                    "krarch",  "bundle",  "winexe", "ps3save", "memory"};

bool IsValidNameText(std::string_view name)
{
    return name.find_first_of("/<>*?!") == std::string_view::npos;
}
} // namespace

void ResourceAddressRegistry::InitializeRegistry()
{
    Registry& r = GetRegistry();
    ScopedCriticalSection lock(r.mLock);
    r.mbShutDown = false;
}

void ResourceAddressRegistry::ShutdownRegistry()
{
    // Registered elements stay where they are (pointers handed out may still be read while the
    // engine tears down); only new interning stops.
    Registry& r = GetRegistry();
    ScopedCriticalSection lock(r.mLock);
    r.mbShutDown = true;
}

const ResourceAddress* ResourceAddressRegistry::Intern(const ResourceAddress& address)
{
    if (address.IsEmpty())
        return nullptr;
    Registry& r = GetRegistry();
    ScopedCriticalSection lock(r.mLock);
    if (r.mbShutDown)
        return nullptr;
    // For a duplicate, insert gives back the element already there, so equal addresses yield the
    // same pointer.
    return &*r.mAddresses.insert(address).first;
}

// The first text recorded for a symbol stays; a later one with the same CRC is ignored.
void ResourceAddressRegistry::RecordNameText(const Symbol& name, std::string_view text)
{
    if (name.IsEmpty())
        return;
    Registry& r = GetRegistry();
    ScopedCriticalSection lock(r.mTextLock);
    // Names are recorded on every lookup; the text is copied only the first time.
    if (r.mNameTexts.find(name.GetCRC()) == r.mNameTexts.end())
        r.mNameTexts.emplace(name.GetCRC(), String(text));
}

String ResourceAddressRegistry::GetNameText(const Symbol& name)
{
    if (name.IsEmpty())
        return String();
    Registry& r = GetRegistry();
    {
        ScopedCriticalSection lock(r.mTextLock);
        auto it = r.mNameTexts.find(name.GetCRC());
        if (it != r.mNameTexts.end())
            return it->second;
    }
    // With no text recorded, the symbol's number stands in, so a printed address still shows which
    // name it has; HasNameText tells the two cases apart.
    return String(static_cast<unsigned long long>(name.GetCRC()));
}

bool ResourceAddressRegistry::HasNameText(const Symbol& name)
{
    Registry& r = GetRegistry();
    ScopedCriticalSection lock(r.mTextLock);
    return r.mNameTexts.count(name.GetCRC()) != 0;
}

Symbol ResourceAddressRegistry::NameSymbol(std::string_view text)
{
    Symbol symbol{String(text)};
    RecordNameText(symbol, text);
    return symbol;
}

const char* GetResourceSchemeText(int32_t scheme)
{
    return scheme >= 1 && scheme <= 10 ? kSchemeTexts[scheme] : nullptr;
}

bool IsNameOnlyScheme(int32_t scheme)
{
    return scheme == eResourceScheme_None || scheme == eResourceScheme_Locator || scheme == eResourceScheme_KrCache ||
           scheme == eResourceScheme_Ps3Save || scheme == eResourceScheme_Memory;
}

// File-like containers are a bare name without a parent; archive-like ones are a parent without a
// name. A child made from either has both, so it is not a container itself and must go through
// ResourceAddressMakeLocationAddress first.
bool ResourceAddressIsContainer(const ResourceAddress& a)
{
    switch (a.mScheme)
    {
    case eResourceScheme_File:
    case eResourceScheme_WinExe:
    case eResourceScheme_Ps3Save:
        return !a.mName.IsEmpty() && !a.mpParent;
    case eResourceScheme_KrArch:
    case eResourceScheme_Bundle:
        return a.mpParent && a.mName.IsEmpty();
    default:
        return false;
    }
}

ResourceAddress ResourceAddressMakeChild(const ResourceAddress& a, const Symbol& name)
{
    if (!ResourceAddressIsContainer(a))
        return ResourceAddress();
    // Null once the registry is shut down; the caller then gets an empty address, not a child
    // without its parent.
    const ResourceAddress* parent = ResourceAddressRegistry::Intern(a);
    if (!parent)
        return ResourceAddress();
    return ResourceAddress(name, a.mScheme, parent);
}

ResourceAddress ResourceAddressMakeChild(const ResourceAddress& a, std::string_view name)
{
    return ResourceAddressMakeChild(a, ResourceAddressRegistry::NameSymbol(name));
}

ResourceAddress ResourceAddressMakeLocationAddress(const ResourceAddress& a, int32_t scheme)
{
    if (a.IsEmpty())
        return ResourceAddress();
    const ResourceAddress* parent = ResourceAddressRegistry::Intern(a);
    if (!parent)
        return ResourceAddress();
    return ResourceAddress(Symbol(), scheme, parent);
}

Symbol ResourceAddressGetResourceName(const ResourceAddress& a)
{
    // Without a parent, the name in the other schemes is the place itself, so no resource name is
    // given.
    if (IsNameOnlyScheme(a.mScheme) || a.mpParent)
        return a.mName;
    return Symbol();
}

String ResourceAddressAsString(const ResourceAddress& a)
{
    const char* scheme = GetResourceSchemeText(a.mScheme);
    if (!scheme)
        return String();
    String name = ResourceAddressRegistry::GetNameText(a.mName);
    if (IsNameOnlyScheme(a.mScheme))
    {
        // A locator name that the "locator:" form would not give back (a bare name may hold a
        // backslash or other characters a checked name may not) is written bare: a bare text
        // without ':' or '!' parses back to the locator of exactly that name.
        if (a.mScheme == eResourceScheme_Locator &&
            (name.empty() || !IsValidNameText(name) || name.find('\\') != String::npos) &&
            name.find_first_of(":!") == String::npos && !name.empty() && name[0] != '/' && name[0] != '\\')
            return name;
        return String(scheme) + ":" + name;
    }
    if (!a.mpParent)
        return String(scheme) + ":" + name;
    // Recursion ends at an address without a parent or with a name-only scheme.
    String parent = ResourceAddressAsString(*a.mpParent);
    if (a.mName.IsEmpty())
        return String(scheme) + ":" + parent;
    int32_t parentScheme = a.mpParent->mScheme;
    // Nothing is put between the two texts, so a separator must already end the parent's:
    // "file:a/" and "b" give "file:a/b". A bundle located at that file prints "bundle:file:a/b",
    // and its child "c" prints "bundle:file:a/b!c".
    if (parentScheme == eResourceScheme_File || parentScheme == eResourceScheme_Http ||
        parentScheme == eResourceScheme_Logical)
        return parent + name;
    return parent + "!" + name;
}
