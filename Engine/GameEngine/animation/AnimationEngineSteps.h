#pragma once
// The animation area's part of the engine life: its type registrations.
void InstallAnimationEngineSteps();

// Requests the keyframed, compressed and single forms of every animated value type, in their
// registration order; running it again changes nothing.
void RegisterAnimatedValueTypeDescriptions();
// The batch, then the keyframed chore handles and the two packed constant values.
void RegisterAnimationGameTypes();
// Requests the listed containers whose elements are the animation area's: sound data handles,
// look-at constraints, phoneme entries and footstep banks.
void RegisterAnimationContainerTypes();
