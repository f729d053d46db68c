/*
 * Turns address text into a scheme, a name and a chain of parents, and resolves locator and
 * logical parts to concrete places. Parse cuts the text at the first '!' and ':' and picks a
 * helper by form; the helpers intern the enclosing directory or container in
 * ResourceAddressRegistry and keep that pointer as parent. A directory is one name holding its
 * whole path, without a parent; a file has its directory as parent; a container location has an
 * empty name above the container's own address. The functions that walk mpParent depend on these
 * shapes.
 */
#include "resources/ParsedResourceAddress.h"

#include "resources/ResourceRoots.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
constexpr size_t npos = std::string_view::npos;

// A plain name: no separators, no location brackets, no wildcards, no '!'. ':' and spaces are
// allowed, and so is the empty name.
bool IsValidName(std::string_view name)
{
    return name.find_first_of("/<>*?!") == npos;
}

std::string_view StripLeadingSlashes(std::string_view text)
{
    size_t first = text.find_first_not_of('/');
    return first == npos ? std::string_view() : text.substr(first);
}

// Goes through ToAddress so that the name's text is recorded before the address is interned.
// Callers treat a null result as a failed parse.
const ResourceAddress* InternParsed(int32_t scheme, const String& name, const ResourceAddress* parent)
{
    return ResourceAddressRegistry::Intern(ParsedResourceAddress(scheme, name, parent).ToAddress());
}

// "///" followed by every run of non-slash characters with one slash after it.
String NormalizeDirectoryPath(std::string_view path)
{
    // "/a//b/" becomes "///a/b/": empty segments vanish, so different spellings of one directory
    // give the same name.
    String result("///");
    size_t i = 0;
    while (i < path.size())
    {
        if (path[i] == '/')
        {
            ++i;
            continue;
        }
        size_t end = path.find('/', i);
        if (end == npos)
        {
            result.append(path.substr(i));
            break;
        }
        result.append(path.substr(i, end - i + 1));
        i = end + 1;
    }
    return result;
}

// A path beginning with '/': always a "file" address.
bool ParsePath(std::string_view p, ParsedResourceAddress& out)
{
    // p must not be empty, which both calls in Parse check first. A trailing '/' means a
    // directory: the whole path becomes the name and there is no parent.
    if (p.back() == '/')
    {
        out = ParsedResourceAddress(eResourceScheme_File, NormalizeDirectoryPath(p), nullptr);
        ResourceAddressRegistry::Intern(out.ToAddress());
        return true;
    }
    size_t slash = p.rfind('/');
    std::string_view file = p.substr(slash + 1);
    if (!IsValidName(file))
        return false;
    // "/a/b.txt" gives the name "b.txt" under the parent "///a/". The slash stays with the
    // directory part, so the parent has the same form as a directory parsed by itself.
    const ResourceAddress* parent =
        InternParsed(eResourceScheme_File, NormalizeDirectoryPath(p.substr(0, slash + 1)), nullptr);
    out = ParsedResourceAddress(eResourceScheme_File, String(file), parent);
    return parent != nullptr;
}

// "C:/dir/x" or "//host/share:/dir/x": the text before the first ':' names the drive or host.
bool ParseDrivePath(std::string_view t, ParsedResourceAddress& out)
{
    size_t k = t.find(':');
    // Requiring '/' right after the colon means the path part below is never empty, so back() and
    // rfind('/') can be used on it unchecked.
    if (k == npos || k == 0 || k + 1 >= t.size() || t[k + 1] != '/')
        return false;
    std::string_view h = t.substr(0, k);
    String prefix;
    // A drive gets three slashes and a host with a share gets two: "C" gives "///C:" and
    // "//host/share" gives "//host/share:". Leading slashes are stripped first, so "///C" ends up
    // as "///C:" as well. Anything but one segment, or two non-empty ones, is refused.
    if (h.find('/') == npos)
        prefix = String("///") + String(h) + ":";
    else
    {
        h = StripLeadingSlashes(h);
        if (h.empty())
            return false;
        size_t slash = h.find('/');
        if (slash == npos)
            prefix = String("///") + String(h) + ":";
        else if (slash + 1 < h.size() && h.find('/', slash + 1) == npos)
            prefix = String("//") + String(h) + ":";
        else
            return false;
    }
    std::string_view p = t.substr(k + 1);
    if (p.back() == '/')
    {
        out = ParsedResourceAddress(eResourceScheme_File, prefix + String(p), nullptr);
        ResourceAddressRegistry::Intern(out.ToAddress());
        return true;
    }
    size_t slash = p.rfind('/');
    std::string_view file = p.substr(slash + 1);
    std::string_view dir = p.substr(0, slash + 1);
    // Doubled slashes are not collapsed here as they are in ParsePath: "C:/a//x" is refused, while
    // "/a//x" is stored under "///a/".
    if (!IsValidName(file) || dir.find("//") != npos)
        return false;
    const ResourceAddress* parent = InternParsed(eResourceScheme_File, prefix + String(dir), nullptr);
    out = ParsedResourceAddress(eResourceScheme_File, String(file), parent);
    return parent != nullptr;
}

bool ParseLogical(std::string_view n, ParsedResourceAddress& out)
{
    std::string_view l = StripLeadingSlashes(n);
    size_t firstSlash = l.find('/');
    // The first segment must be in angle brackets and be followed by a slash. "<a>/b/c" gives the
    // name "c" under the parent "<a>/b/", and "<a>/" alone is a directory.
    if (firstSlash == npos || l.size() <= 3 || l[0] != '<' || firstSlash == 0 || l[firstSlash - 1] != '>')
        return false;
    if (l.back() == '/')
    {
        out = ParsedResourceAddress(eResourceScheme_Logical, String(l), nullptr);
        ResourceAddressRegistry::Intern(out.ToAddress());
        return true;
    }
    size_t slash = l.rfind('/');
    std::string_view file = l.substr(slash + 1);
    std::string_view dir = l.substr(0, slash + 1);
    if (!IsValidName(file) || dir.find("//") != npos)
        return false;
    const ResourceAddress* parent = InternParsed(eResourceScheme_Logical, String(dir), nullptr);
    out = ParsedResourceAddress(eResourceScheme_Logical, String(file), parent);
    return parent != nullptr;
}

int32_t FindScheme(std::string_view text)
{
    // The upper bound has to agree with the range check in ResourceAddressFromString. The result 0
    // means no match, which lets Parse treat the prefix as a drive or as part of a name.
    for (int32_t s = 1; s <= 10; ++s)
        if (text == GetResourceSchemeText(s))
            return s;
    return 0;
}

// The name inside a container location from the text after the location: the first '!' ends
// it and starts the new remainder; a leading '!' gives no name.
void SplitContainedName(std::string_view rest, String& name, String& remainder)
{
    // "b!c!d" gives the name "b" and the remainder "c!d", which an enclosing container can split
    // again.
    size_t w = rest.find('!');
    if (w == npos)
    {
        name = String(rest);
        remainder.clear();
    }
    else if (w > 0)
    {
        name = String(rest.substr(0, w));
        remainder = String(rest.substr(w + 1));
    }
    else
    {
        name.clear();
        remainder.clear();
    }
}
} // namespace

ParsedResourceAddress::ParsedResourceAddress(std::string_view text, int32_t defaultScheme)
{
    Parse(text, defaultScheme, nullptr);
}

ParsedResourceAddress::ParsedResourceAddress(const char* text, int32_t defaultScheme)
{
    // A null pointer is read as empty text and gives the empty address.
    Parse(text ? std::string_view(text) : std::string_view(), defaultScheme, nullptr);
}

void ParsedResourceAddress::Clear()
{
    mScheme = eResourceScheme_None;
    mName.clear();
    mpParent = nullptr;
}

void ParsedResourceAddress::Parse(std::string_view text, int32_t defaultScheme, String* remainderOut)
{
    // Runs before text is read, so text must not be a view of this object's own mName.
    Clear();
    String remainder;
    // Every exit goes through here, so a failure partway cannot leave half-set fields. The
    // remainder is handed out on failure too: "a*b!c" leaves the empty address but still returns
    // "c".
    auto finish = [&](bool ok) {
        if (!ok)
            Clear();
        // A name-only address without a name names nothing; keeping it would give an address
        // that its own text form ("locator:") cannot give back.
        if (IsNameOnlyScheme(mScheme) && mName.empty())
            Clear();
        if (remainderOut)
            *remainderOut = remainder;
    };

    if (text.empty())
        return finish(true);

    size_t bang = text.find('!');
    size_t colon = text.find(':');
    // Plain text is taken whole, with no check for inner slashes or wildcards: "a/b*" becomes the
    // name as it stands. The shortcut in ParseResourceAddress must accept the same texts and give
    // the same result.
    if (bang == npos && colon == npos && text[0] != '/' && text[0] != '\\')
    {
        mScheme = defaultScheme;
        mName = String(text);
        return finish(true);
    }

    // The replacement is one character for another, so the offsets bang and colon found in text
    // remain valid in t. The views tv and v point into t, which must not be changed after this
    // loop.
    String t(text);
    for (char& c : t)
        if (c == '\\')
            c = '/';
    std::string_view tv(t);
    std::string_view v = bang == npos ? tv : tv.substr(0, bang);
    if (bang != npos)
        remainder = String(tv.substr(bang + 1));
    // A colon that lies after the first '!' belongs to the remainder.
    if (colon != npos && colon >= v.size())
        colon = npos;

    if (colon == npos)
    {
        if (!v.empty() && v[0] == '/')
            return finish(ParsePath(v, *this));
        if (!IsValidName(v))
            return finish(false);
        mScheme = defaultScheme;
        mName = String(v);
        return finish(true);
    }
    // Refuses ":x" and "C:". It also guarantees a character after the colon, which the index
    // v[colon + 1] and the scheme cases below rely on.
    if (colon == 0 || colon + 1 == v.size())
        return finish(false);

    int32_t scheme = FindScheme(v.substr(0, colon));
    // An unknown prefix followed by '/' is a drive or host, and a refusal there is final.
    // Otherwise the colon belongs to the name: "a:b" is the name "a:b" in the default scheme.
    if (scheme == 0)
    {
        if (v[colon + 1] == '/')
            return finish(ParseDrivePath(v, *this));
        if (defaultScheme == eResourceScheme_None)
            return finish(false);
        mScheme = defaultScheme;
        mName = String(v);
        return finish(true);
    }

    std::string_view n = v.substr(colon + 1);
    switch (scheme)
    {
    case eResourceScheme_Locator:
    case eResourceScheme_KrCache:
    case eResourceScheme_Ps3Save:
    case eResourceScheme_Memory:
    {
        std::string_view stripped = StripLeadingSlashes(n);
        if (stripped.empty() || !IsValidName(stripped))
            return finish(false);
        mScheme = scheme;
        mName = String(stripped);
        return finish(true);
    }
    case eResourceScheme_File:
        if (n.find(':') == npos)
            return finish(!n.empty() && n[0] == '/' && ParsePath(n, *this));
        return finish(ParseDrivePath(n, *this));
    case eResourceScheme_Http:
        if (n.size() <= 2 || n.substr(0, 2) != "//")
            return finish(false);
        mScheme = scheme;
        // The name keeps its leading "//", unlike the schemes above.
        mName = String(n);
        return finish(true);
    case eResourceScheme_Logical:
        return finish(ParseLogical(n, *this));
    case eResourceScheme_KrArch:
    case eResourceScheme_Bundle:
    {
        ParsedResourceAddress inner;
        String innerRemainder;
        // Reads from tv and not v, because the inner address may need the '!' parts itself. With
        // "a!b!c" after the colon, the inner address is the locator "a" and hands back "b!c"; this
        // level takes "b" as its name and leaves "c".
        inner.Parse(tv.substr(colon + 1), eResourceScheme_Locator, &innerRemainder);
        if (inner.mScheme == eResourceScheme_None)
        {
            remainder.clear();
            return finish(false);
        }
        const ResourceAddress* innerAddress = ResourceAddressRegistry::Intern(inner.ToAddress());
        if (!innerAddress)
            return finish(false);
        // Nothing is left to name a resource, so the result is the container location itself, in
        // the same shape as the parent interned below.
        if (innerRemainder.empty())
        {
            mScheme = scheme;
            mpParent = innerAddress;
            // With a container inside a container, the text after the first '!' was already used
            // up by the inner parse, so it must not be returned as unused.
            remainder.clear();
            return finish(true);
        }
        String name;
        SplitContainedName(innerRemainder, name, remainder);
        mScheme = scheme;
        mName = name;
        // A contained resource sits two levels above the container's address: its name, then a
        // nameless location, then the container. ResourceAddressGetLocationAddress stops at the
        // nameless one.
        mpParent = ResourceAddressRegistry::Intern(ResourceAddress(Symbol(), scheme, innerAddress));
        return finish(mpParent != nullptr);
    }
    case eResourceScheme_WinExe:
    {
        // Without text after '!' the address is the executable itself; with it, the executable
        // becomes the parent and the first part of that text the name.
        if (remainder.empty())
        {
            mScheme = scheme;
            mName = String(n);
            return finish(true);
        }
        const ResourceAddress* exe = InternParsed(scheme, String(n), nullptr);
        // The copy keeps the text being split apart from remainder, which the same call
        // overwrites.
        String name, rest(remainder);
        SplitContainedName(rest, name, remainder);
        mScheme = scheme;
        mName = name;
        mpParent = exe;
        return finish(exe != nullptr);
    }
    default:
        return finish(false);
    }
}

ResourceAddress ParsedResourceAddress::ToAddress() const
{
    Symbol name(mName);
    ResourceAddressRegistry::RecordNameText(name, mName);
    return ResourceAddress(name, mScheme, mpParent);
}

String ParsedResourceAddress::GetResourceName() const
{
    // A parentless name in any other scheme is a location and not a resource: "/a/b.txt" gives
    // "b.txt", but "/a/" gives an empty string.
    if (IsNameOnlyScheme(mScheme) || mpParent)
        return mName;
    return String();
}

String ParsedResourceAddress::AsString() const
{
    return ResourceAddressAsString(ToAddress());
}

const ResourceAddress* ParsedResourceAddress::GetLocationAddress() const
{
    return ResourceAddressGetLocationAddress(ToAddress());
}

ResourceAddress ParseResourceAddress(std::string_view text, int32_t defaultScheme)
{
    // A bare name (no scheme, no container, no path) is what scripts pass nearly always: it is
    // hashed from a stack copy, with no parse and no string made, to the same address.
    char buffer[256];
    // At most 255 characters are taken, leaving room for the terminator. Empty text and leading
    // slashes go to the full parser, which treats them differently from names.
    if (!text.empty() && text.size() < sizeof(buffer) && text[0] != '/' && text[0] != '\\')
    {
        size_t i = 0;
        for (; i < text.size() && text[i] != '!' && text[i] != ':'; ++i)
            buffer[i] = text[i];
        // Stopping early means a '!' or ':' was met; the partial copy is then dropped and the full
        // parser reads the text from the start.
        if (i == text.size())
        {
            buffer[i] = '\0';
            const Symbol name(buffer);
            // ToAddress is bypassed here, so the text has to be recorded separately.
            ResourceAddressRegistry::RecordNameText(name, text);
            return ResourceAddress(name, defaultScheme);
        }
    }
    return ParsedResourceAddress(text, defaultScheme).ToAddress();
}

ParsedResourceAddress ResourceAddressMakeChildParsed(const ResourceAddress& address, const String& name)
{
    if (!ResourceAddressIsContainer(address))
        return ParsedResourceAddress();
    // The child points to the registry's entry and not to the caller's object, which may be a
    // temporary. It takes the container's scheme, and its name is not checked.
    const ResourceAddress* parent = ResourceAddressRegistry::Intern(address);
    if (!parent)
        return ParsedResourceAddress();
    return ParsedResourceAddress(address.mScheme, name, parent);
}

namespace
{
bool NeedsResolution(const ResourceAddress& a)
{
    // The whole chain counts: a resource in an archive needs resolving when the archive itself is
    // given by a locator.
    for (const ResourceAddress* p = &a; p; p = p->mpParent)
        if (p->mScheme == eResourceScheme_Locator || p->mScheme == eResourceScheme_Logical)
            return true;
    return false;
}
} // namespace

ResourceAddress ResourceAddressFromString(std::string_view text, int32_t scheme, bool resolve)
{
    if (scheme >= 11 || scheme < 0)
        return ResourceAddress();
    ResourceAddress result;
    if (scheme == eResourceScheme_None)
        result = ParseResourceAddress(text, eResourceScheme_Locator);
    else
    {
        String full = String(GetResourceSchemeText(scheme)) + ":" + String(text);
        result = ParseResourceAddress(full, eResourceScheme_Locator);
        // A refused text comes back with the empty scheme, so it fails this comparison too.
        if (result.mScheme != scheme)
            return ResourceAddress();
    }
    if (resolve && !result.IsEmpty() && NeedsResolution(result))
        result = ResourceAddressResolveToConcrete(result);
    return result;
}

ResourceAddress ResourceAddressResolveToConcrete(const ResourceAddress& a)
{
    if (!NeedsResolution(a))
        return a;
    if (a.mpParent)
    {
        // Ancestors are resolved first, and one that cannot be resolved makes the whole address
        // empty. The recursion ends at an ancestor without a parent or one that needs no
        // resolving.
        ResourceAddress parent = ResourceAddressResolveToConcrete(*a.mpParent);
        if (parent.IsEmpty())
            return ResourceAddress();
        const ResourceAddress* interned = ResourceAddressRegistry::Intern(parent);
        if (!interned)
            return ResourceAddress();
        // A logical file takes the scheme of the place its directory resolved to: if "<a>/b/" is
        // held by a file directory, "<a>/b/c" becomes a file address. Container children keep
        // their own scheme.
        int32_t scheme = a.mScheme == eResourceScheme_Logical ? parent.mScheme : a.mScheme;
        return ResourceAddress(a.mName, scheme, interned);
    }
    if (a.mScheme == eResourceScheme_Locator)
    {
        Ptr<ResourceConcreteLocation> location = LocateResource(a.mName);
        if (!location)
            return ResourceAddress();
        const ResourceAddress* interned = ResourceAddressRegistry::Intern(location->GetAddress());
        if (!interned)
            return ResourceAddress();
        // The name is kept and placed under the location that holds it, with that location's
        // scheme.
        return ResourceAddress(a.mName, location->GetAddress().mScheme, interned);
    }
    // A logical directory: the concrete location registered under exactly that name.
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::Find(a.mName);
    if (!location)
        return ResourceAddress();
    return location->GetAddress();
}

const ResourceAddress* ResourceAddressGetLocationAddress(const ResourceAddress& address)
{
    // Static, so the pointer returned for an address without a location stays valid after the
    // call. Callers get this empty address and never null.
    static const ResourceAddress sEmpty;
    ResourceAddress resolved = ResourceAddressResolveToConcrete(address);
    if (IsNameOnlyScheme(resolved.mScheme))
        return &sEmpty;
    const ResourceAddress* current = ResourceAddressRegistry::Intern(resolved);
    // Climbs until there is no parent or the name is empty. "/a/b.txt" moves up once to "///a/",
    // while an archived resource stops at the nameless archive location and does not go on to the
    // archive's own directory.
    while (current && current->mpParent && !current->mName.IsEmpty())
        current = current->mpParent;
    return current ? current : &sEmpty;
}
