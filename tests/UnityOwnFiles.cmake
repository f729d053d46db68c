# Test files compiled on their own in a unity build (files that include X11 are found by the
# build). The rest of a program's files compile together whatever the batch size, so their
# file-local names are distinct across the program. These files open a namespace for the rest of
# their file (`using namespace` of a host layer or a test writer) whose names meet those of other
# files: the engine's CriticalSection, Channel and Bus, the stream test helpers. Without the
# shared precompiled header such a directive also meets the engine headers a later file of the
# batch is the first to include (`using namespace Host` and ConsoleBase.h's CriticalSection).
# The two files that define WALK_TEST_FAKES_DEFINITIONS before including the walk-animator
# fakes compile on their own too: in a batch, an earlier file's include of that header (it has
# #pragma once) would leave out the descriptions the macro asks for.
set(unity_own_files
  host/HostInputRawMouseTest.cpp
  host/HostOsTest.cpp
  platform/GameLoopWindowTest.cpp
  platform/GameWindowTest.cpp
  platform/PlatformInputTest.cpp
  platform/SteamLibraryTest.cpp
  platform/StoreClientTest.cpp
  platform/TextEntryTest.cpp
  resources/ArchiveLocationTest.cpp
  scene/WalkAnimatorFakes.cpp
  script_api/WalkAnimatorScriptApiTest.cpp
  sound/HostAudioTest.cpp
  sound/SoundMainThreadTest.cpp
  sound/SyncPointReverbTest.cpp
  streams/ArchiveTest.cpp
  streams/ContainerStreamTest.cpp
  streams/FuzzSeedsTest.cpp
)
