#pragma once

// Decimal floating-point reading: leading white space, an optional sign, digits with an
// optional point and an optional exponent; reading stops at the first byte that does not
// fit, and text without a number gives 0. No hex, infinity or NaN forms.
double ReadDecimalDouble(const char* text);
float ReadDecimalFloat(const char* text);

// Reads count floats from text by the comma rule of composite values: the first from the
// whole text, each further one from what follows the next ','; once the commas run out the
// last text is read again.
void ReadCommaSeparatedFloats(const char* text, float* out, int count);

// The same comma rule with the C library's whole text-to-number conversion for each field: it also
// takes hexadecimal, "inf" and "nan" forms.
void ReadCommaSeparatedStandardFloats(const char* text, float* out, int count);
