#pragma once
// Fills the scene area's controller seams (walk animator, subtitles, scene services).
class PlaybackController;
class WalkController;

void InstallPlaybackControllerServices();
// The playback controller behind a walk animator's controller; null for another kind.
PlaybackController* GetWalkControllerPlayback(WalkController* pController);
