// Texts read from system files (user-dirs.dirs, os-release, cpuinfo, meminfo) and locale
// names: any bytes give an answer within its limits.
#include "Host/os/HostFolders.h"
#include "Host/os/HostIdentity.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the reader; without it, size - 1 below would wrap round.
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A first byte of 7 gives 7 % 5 = 2, the cpuinfo reader.
    switch (data[0] % 5)
    {
    case 0:
    {
        std::string out;
        // The path is checked only when the parser reports success: it must then be absolute.
        if (Host::ParseUserDirsDocuments(text, "/home/fuzz", out) && (out.empty() || out[0] != '/'))
            __builtin_trap();
        break;
    }
    case 1:
        Host::ParseOsReleasePrettyName(text);
        break;
    case 2:
        if (Host::ParseCpuInfoModelName(text).size() > Host::kCpuDescriptionMaxBytes)
            __builtin_trap();
        break;
    case 3:
        Host::ParseMemInfoTotalBytes(text);
        break;
    case 4:
    {
        // c_str() cuts the locale name at its first zero byte.
        std::string code = Host::LanguageCodeFromLocale(text.c_str());
        if (code.size() < 2 || code.size() > 3)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
