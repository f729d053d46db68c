// Descriptions of the walk-animator tests' fake types.
#define WALK_TEST_FAKES_DEFINITIONS
#include "WalkAnimatorFakes.h"
