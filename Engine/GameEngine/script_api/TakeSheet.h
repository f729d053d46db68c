#pragma once
// The developer take-sheet converter: recording take sheets to dialog-editor and remapper text.
#include <cstdint>
#include <string>

namespace TakeSheet
{
// The text of a language record by id ("" when there is none).
using LineTextLookup = std::string (*)(int32_t lineId);

// Converts one sheet's text. The separator and columns follow from the sheet's name: a name
// ending in "csv" is comma-separated with the name in column 1 and the take in column 0; any
// other is tab-separated with the name in column 0 and the take in column 1.
void Convert(const std::string& sheetName, const std::string& sheetText, LineTextLookup lookup,
             std::string& editorOut, std::string& remapperOut);

// Converts the eight sheets B..I found in the folder (missing sheets are skipped), writing
// the sixteen output files there. Answers the number of sheets converted.
int32_t ConvertFolder(const std::string& folder, LineTextLookup lookup);
} // namespace TakeSheet
