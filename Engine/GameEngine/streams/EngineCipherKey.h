#pragma once
#include <cstddef>
#include <string>

// The engine key of the shared cipher. Its built-in default lives in EngineCipherKey.cpp and
// nowhere else. It can be replaced without a rebuild: when the environment variable named by
// kEngineCipherKeyFileVariable names a file, that file's bytes (one trailing "\n" or "\r\n"
// dropped) are the key; 1 to kEngineCipherKeyMaxLength bytes, no zero byte. A file that cannot
// be used is reported by the variable and the path only and the built-in key stays in force. The
// key is never logged.

inline constexpr const char kEngineCipherKeyFileVariable[] = "KESTRUNE_ENGINE_KEY_FILE";
inline constexpr size_t kEngineCipherKeyDefaultLength = 55;
inline constexpr size_t kEngineCipherKeyMaxLength = 72;

// The built-in key: kEngineCipherKeyDefaultLength bytes, zero-terminated.
const char* GetDefaultEngineCipherKey();

// Fills out with the key in force, zero-terminated: the override file's key when one is set
// and usable, else the built-in key. Read again on every call (start-up calls it once).
// Returns false when an override was named but could not be used.
bool GetEngineCipherKey(char (&out)[kEngineCipherKeyMaxLength + 1]);

// Why the file at path cannot give the key, as "cannot be opened (<reason>)", "cannot be read
// (<reason>)" or "does not hold 1 to 72 bytes without a zero byte"; empty when it can.
std::string EngineCipherKeyFileProblem(const char* path);
