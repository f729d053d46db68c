#pragma once
#include <cstdint>
#include <string_view>

#include "streams/ResourceAddress.h"

class String;

// The process-wide registry of interned addresses and the operations on addresses that the
// location layer needs. Parents are pointers into this registry: an interned address lives
// (at a fixed place) until shutdown, so two parents are equal exactly when their pointers are.
// The registry also remembers the text of every name it was shown, so that an address can be
// written back as text.
namespace ResourceAddressRegistry
{
// Creates the lock (engine initialise). The registry also works before, for tools and tests.
void InitializeRegistry();
// Engine shutdown: later interning gives null, so no new parent can point into freed memory.
void ShutdownRegistry();

// The stored copy equal to the address (inserted when missing); null for the empty address
// or after shutdown.
const ResourceAddress* Intern(const ResourceAddress& address);

// Remembers the text of a name; the first spelling seen for a Symbol is kept.
void RecordNameText(const Symbol& name, std::string_view text);
// The remembered text, or the Symbol's decimal value when none was recorded.
String GetNameText(const Symbol& name);
bool HasNameText(const Symbol& name);
// The Symbol of a text, with the text remembered.
Symbol NameSymbol(std::string_view text);
} // namespace ResourceAddressRegistry

// "locator", "file" ... for 1 to 10; null otherwise.
const char* GetResourceSchemeText(int32_t scheme);
// Schemes whose name is the whole address: none, locator, krcache, ps3save, memory.
bool IsNameOnlyScheme(int32_t scheme);

// A "file" address with a name and no parent, a "winexe" or "ps3save" address with a name and no
// parent, or a "krarch" or "bundle" address with a parent and an empty name.
bool ResourceAddressIsContainer(const ResourceAddress& address);
// {scheme, name, parent = interned address} when the address can hold resources; else empty.
ResourceAddress ResourceAddressMakeChild(const ResourceAddress& address, const Symbol& name);
// The same, recording the name's text.
ResourceAddress ResourceAddressMakeChild(const ResourceAddress& address, std::string_view name);
// {scheme, empty name, parent = interned address} when the address is not empty; else empty.
// Names an archive or bundle location opened on a file.
ResourceAddress ResourceAddressMakeLocationAddress(const ResourceAddress& address, int32_t scheme);
// The name for name-only schemes; for others the name when there is a parent, else empty.
Symbol ResourceAddressGetResourceName(const ResourceAddress& address);
// The text form: "krarch:file:///C:/Games/pack!x.prop", "logical:<User>/prefs.prop" ...
String ResourceAddressAsString(const ResourceAddress& address);
