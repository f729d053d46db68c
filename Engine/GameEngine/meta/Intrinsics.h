#pragma once
// The built-in value types (bool, the integers, float, double, String): their descriptions are
// built together, once, under the meta lock, with their text, equality, conversion,
// interpolation, comparison and arithmetic operations.
#include <cstddef>
#include <cstdint>

class String;

namespace Meta
{
// "%f" of each component, joined by "," without blanks.
String FormatFloats(const float* pValues, int count);
} // namespace Meta

// Registration steps of the start-up registrar; each is harmless when repeated (the first add of
// an operation id wins) and the intrinsic descriptions already carry them once built.
void RegisterIntrinsicToString();
void RegisterIntrinsicFromString();
void RegisterIntrinsicEquals();
void RegisterIntrinsicInterpolation();
void RegisterIntrinsicConvertFrom();
void RegisterIntrinsicComparison();
void RegisterIntrinsicArithmetic();
void RegisterIntrinsicStateCrc();
