#pragma once
#include <string>
#include <string_view>
#include <vector>

// The user's string values, kept the way the engine expects a per-user registry to keep them:
// a key path such as "Software\Kestrune Games\Game.exe", a value name and a text. Key paths
// and value names compare without regard to ASCII letter case and keep the case they were
// written with. All values live in one file which every write replaces atomically (a
// temporary file renamed over it), so a failed write never leaves a half-written store.
namespace Host
{
    // The maker's key: every value the engine keeps lives below it.
    inline constexpr const char kRegistryMakerKey[] = "Software\\Kestrune Games\\";

    // Texts are measured in UTF-16 code units, as the engine's registry buffers are.
    inline constexpr size_t kRegistryMaxWriteUnits = 255;     // a value written (buffer of 256)
    inline constexpr size_t kRegistryReadBufferBytes = 1024;  // a value read, terminator included
    inline constexpr size_t kRegistryMaxKeyNameUnits = 255;   // one component of a key path
    inline constexpr size_t kRegistryMaxValueNameUnits = 16383;

    enum class RegistryStatus
    {
        Ok,
        NotFound,         // no such key or value
        TooLong,          // the value does not fit the engine's buffers; nothing written or read
        BadName,          // empty or malformed key path, value name or value
        StoreUnreadable,  // the store file exists but is not ours or cannot be read
        WriteFailed,      // the new store could not be written; the old one is unchanged
    };

    const char* RegistryStatusName(RegistryStatus status);

    // "Software\Kestrune Games\" + subKey + "\".
    std::string RegistryMakerKeyPath(std::string_view subKey);

    // UTF-16 code units of a UTF-8 text; each byte of a malformed sequence counts as one unit.
    size_t Utf16UnitCount(std::string_view utf8);

    // One stored value, as the store file holds it.
    struct RegistryEntry
    {
        std::string key;  // key path without a trailing '\'
        std::string name;
        std::string value;
    };

    // The store file's text: a header line, then one "key<TAB>name<TAB>value" line per value,
    // with '%', control characters and DEL written as %XX. An empty text is an empty store;
    // a text without the header is not ours (false); a malformed line is skipped and a later
    // line for the same key and name replaces an earlier one.
    bool ParseRegistryStoreText(std::string_view text, std::vector<RegistryEntry>& out);
    // Sorts the entries by key and name and writes them in the store's form.
    std::string FormatRegistryStoreText(std::vector<RegistryEntry>& entries);

    class HostRegistry
    {
    public:
        // The store file used by the engine: KESTRUNE_REGISTRY_FILE when set to an absolute path,
        // else "<config folder>/kestrune-games/registry". Empty when no folder can be found.
        static std::string DefaultStorePath();

        explicit HostRegistry(std::string storePath);

        const std::string& GetStorePath() const { return mStorePath; }

        // Creates or replaces the value. A value above kRegistryMaxWriteUnits is refused (TooLong).
        RegistryStatus WriteString(std::string_view keyPath, std::string_view valueName, std::string_view value);

        // Reads the value into out; out is unchanged unless the result is Ok. A stored value
        // that does not fit kRegistryReadBufferBytes as UTF-16 is not read (TooLong).
        RegistryStatus ReadString(std::string_view keyPath, std::string_view valueName, std::string& out) const;

        RegistryStatus DeleteValue(std::string_view keyPath, std::string_view valueName);

        // What went wrong with the last failing call, for the engine's log.
        const std::string& GetLastError() const { return mLastError; }

    private:
        std::string mStorePath;
        mutable std::string mLastError;
    };
}
