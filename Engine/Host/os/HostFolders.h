#pragma once
#include <string>

// The folders the engine asks the operating system for. Every folder can be replaced through
// an environment variable so that tests never touch the real user's files:
//   KESTRUNE_DOCUMENTS_DIR  the Documents folder
//   KESTRUNE_CONFIG_DIR     the per-user configuration folder (holds the registry store)
//   KESTRUNE_RUNTIME_DIR    the per-user runtime folder (holds the single-instance lock)
// Paths are UTF-8 with '/' separators and no trailing '/' (except the root "/").
namespace Host
{
    // The user's home folder: $HOME when it is an absolute path, else the password database.
    // False when neither gives one.
    bool GetHomeFolder(std::string& out);

    // The Documents folder: KESTRUNE_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR from the
    // configuration folder's "user-dirs.dirs", else $HOME/Documents. The folder need not exist.
    bool GetDocumentsFolder(std::string& out);

    // The value of XDG_DOCUMENTS_DIR in the text of a "user-dirs.dirs" file, with "$HOME"
    // expanded. False when the key is missing, malformed or does not give an absolute path.
    bool ParseUserDirsDocuments(const std::string& fileText, const std::string& home, std::string& out);

    // KESTRUNE_CONFIG_DIR, else $XDG_CONFIG_HOME when absolute, else $HOME/.config.
    bool GetConfigFolder(std::string& out);

    // KESTRUNE_RUNTIME_DIR, else $XDG_RUNTIME_DIR when it is an existing absolute folder, else
    // "/tmp/kestrune-<uid>",
    // which is created (mode 0700) and accepted only when it is a real folder owned by us.
    bool GetUserRuntimeFolder(std::string& out);

    // Full path of the running executable (/proc/self/exe).
    bool GetExecutablePath(std::string& out);

    // The text after the last '/' of the executable path.
    bool GetExecutableFileName(std::string& out);

    // The text after the last '/' (the whole text when there is none).
    std::string FileNameOfPath(const std::string& path);

    // Creates the folder and every missing folder above it with the given mode. An existing
    // folder is no error; an existing non-folder is.
    bool EnsureFolderPath(const std::string& path, unsigned mode = 0755);
}
