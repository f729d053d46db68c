#pragma once
// Hands the particle area's services to the areas below it: the emitter, affector and effect
// group modules with their default files, the scene's particle update and close step, and the
// descriptions of the particle types. Called once before the first engine life, by the
// executable and the content tools.
void InstallParticleEngineSteps();
