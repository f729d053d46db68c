/*
 * Takes the square root of the vector's squared length; a zero vector gives 0.
 */
#include "core/Vector.h"

#include <cmath>

float Vector3::Length() const
{
    return std::sqrt(LengthSquared());
}
