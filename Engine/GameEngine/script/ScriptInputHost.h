#pragma once
// The script side of the input mappers: they resolve and release script functions and call
// them through this host, each call a script thread of its own. The script manager installs
// it when its state starts and takes it away when the state shuts down.
class InputScriptHost;

// The host the script manager installs (tools and tests).
InputScriptHost* GetScriptInputHost();
// Makes the host the input mappers' script host.
void InstallScriptInputHost();
// Before the state closes: deactivates every mapper, releases every handler and clears the
// cursors' rollover callbacks, then removes the host.
void ShutdownScriptInput();
