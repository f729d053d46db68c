#pragma once
#include <cstdint>
#include <string_view>

#include "core/String.h"
#include "streams/ResourceAddress.h"

// An address with its name kept as text: what the parser produces. Converting it to a
// ResourceAddress hashes the name to its Symbol (and remembers the text for the text form).
class ParsedResourceAddress
{
public:
    ParsedResourceAddress() = default;
    explicit ParsedResourceAddress(std::string_view text, int32_t defaultScheme = eResourceScheme_Locator);
    explicit ParsedResourceAddress(const char* text, int32_t defaultScheme = eResourceScheme_Locator);
    ParsedResourceAddress(int32_t scheme, const String& name, const ResourceAddress* parent)
        : mScheme(scheme), mName(name), mpParent(parent)
    {
    }

    // Parses text; what follows a complete address's first '!' that the address did not use
    // is returned in remainder (may be null). A failed parse leaves the empty address.
    void Parse(std::string_view text, int32_t defaultScheme, String* remainder);

    void Clear();
    bool IsEmpty() const { return mScheme == eResourceScheme_None || (mName.empty() && !mpParent); }
    ResourceAddress ToAddress() const;
    String GetResourceName() const;
    String AsString() const;
    const ResourceAddress* GetLocationAddress() const;

    friend bool operator==(const ParsedResourceAddress& a, const ParsedResourceAddress& b)
    {
        return a.mScheme == b.mScheme && a.mName == b.mName && a.mpParent == b.mpParent;
    }
    friend bool operator<(const ParsedResourceAddress& a, const ParsedResourceAddress& b)
    {
        return a.ToAddress() < b.ToAddress();
    }

    int32_t mScheme = eResourceScheme_None;
    String mName;
    const ResourceAddress* mpParent = nullptr;
};

// Text to address with a default scheme for bare names (the address text constructors).
ResourceAddress ParseResourceAddress(std::string_view text, int32_t defaultScheme = eResourceScheme_Locator);

// The child of a container address, keeping the name as text.
ParsedResourceAddress ResourceAddressMakeChildParsed(const ResourceAddress& address, const String& name);

// A scheme of 11 or more gives the empty address; scheme 0 parses with the default "locator";
// otherwise the text is read as that scheme's address and kept only when it is one. With
// resolve set, locator and logical parts are resolved to concrete locations.
ResourceAddress ResourceAddressFromString(std::string_view text, int32_t scheme, bool resolve);

// Locator and logical addresses (and addresses under them) resolved to the concrete address
// of the place that holds them; the empty address when nothing holds them. Others unchanged.
ResourceAddress ResourceAddressResolveToConcrete(const ResourceAddress& address);

// The interned address of the place that holds the resolved address: a file's directory, an
// archived resource's archive location, a directory itself. Null for name-only schemes.
const ResourceAddress* ResourceAddressGetLocationAddress(const ResourceAddress& address);
