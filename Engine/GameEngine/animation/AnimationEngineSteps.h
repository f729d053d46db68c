#pragma once
// The animation area's part of the engine life: its type registrations.
void InstallAnimationEngineSteps();

// Requests the keyframed, compressed and single forms of every animated value type, in their
// registration order; running it again changes nothing.
void RegisterAnimatedValueTypeDescriptions();
// The area's listed game types: keyframed chore handles, packed constant values, paths, look-at,
// skeleton poses, compressed keys and footstep banks.
void RegisterAnimationListedTypes();
// Everything the area adds at start-up, in the engine's order: the value-mixer and computed-value
// creators, the listed types, the handle-mixer creators and the animated-value batch. The engine
// life runs these pieces at their own places (SetGameTypeBatchRegistrations); this serves code
// that registers the area alone.
void RegisterAnimationGameTypes();
// Requests the listed containers whose elements are the animation area's: sound data handles,
// look-at constraints, phoneme entries and footstep banks.
void RegisterAnimationContainerTypes();
