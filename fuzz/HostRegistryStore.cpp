// The registry store file: parsing never fails on any bytes, and whatever parses writes back
// to a text that parses to the same values.
#include "Host/os/HostRegistry.h"

#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Host::RegistryEntry> entries;
    if (!Host::ParseRegistryStoreText(text, entries))
        return 0;
    std::string written = Host::FormatRegistryStoreText(entries);
    std::vector<Host::RegistryEntry> again;
    if (!Host::ParseRegistryStoreText(written, again) || again.size() != entries.size())
        __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i)
        if (again[i].key != entries[i].key || again[i].name != entries[i].name || again[i].value != entries[i].value)
            __builtin_trap();
    return 0;
}
