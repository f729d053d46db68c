/*
 * Turns take sheets, comma- or tab-separated, into two tab-separated texts: one line per take for
 * the remapper and one per filled line cell for the dialog editor. ConvertFolder reads each sheet
 * it finds whole, passes it to Convert and writes the two results beside it. Convert cuts the text
 * into pieces and cells, and carries the last named row and a take counter from row to row, so the
 * order of rows matters. The caller's lookup supplies each line's text and may be null.
 */
#include "script_api/TakeSheet.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace TakeSheet
{
namespace {

// Lines as the sheet reader sees them: at most 4,094 characters per read, so a longer line
// arrives in pieces, each handled as a line.
std::vector<std::string> ReadPieces(const std::string& text)
{
    constexpr size_t kPiece = 4094;
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        // The newline belongs to its piece. A line of 5,000 characters comes out as 4,094 and then
        // 906, and since each piece has at least one character the loop always moves on.
        size_t lineEnd = end == std::string::npos ? text.size() : end + 1;
        size_t length = lineEnd - at;
        if (length > kPiece)
            length = kPiece;
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

// Every field followed by a separator is a cell; the text after the last one is not.
std::vector<std::string> SplitCells(const std::string& line, char separator)
{
    // "a,b,c" gives the cells a and b only; whatever follows the last separator, the newline
    // included, is dropped.
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == separator)
        {
            cells.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return cells;
}

const std::string& Cell(const std::vector<std::string>& cells, size_t column)
{
    // Rows differ in length, so a column past the end reads as an empty cell. The shared static
    // string lets this return a reference.
    static const std::string kEmpty;
    return column < cells.size() ? cells[column] : kEmpty;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

} // namespace

void Convert(const std::string& sheetName, const std::string& sheetText, LineTextLookup lookup,
             std::string& editorOut, std::string& remapperOut)
{
    const bool csv = EndsWith(sheetName, "csv");
    const char separator = csv ? ',' : '\t';
    const size_t nameColumn = csv ? 1 : 0;
    const size_t takeColumn = csv ? 0 : 1;
    std::vector<std::string> kept;
    int32_t take = 0;
    for (const std::string& line : ReadPieces(sheetText))
    {
        std::vector<std::string> cells = SplitCells(line, separator);
        bool anyFilled = false;
        for (size_t c = 1; c < cells.size(); ++c)
            anyFilled = anyFilled || !cells[c].empty();
        // A row with a name opens a new block: its cells are kept as the line ids for the rows
        // below, and takes count from 1 again.
        if (!Cell(cells, nameColumn).empty())
        {
            kept = cells;
            take = 0;
        }
        // Taken after kept may have been replaced, because the assignment could leave an earlier
        // reference dangling.
        const std::string& keptName = Cell(kept, nameColumn);
        if (!Cell(cells, takeColumn).empty())
        {
            ++take;
            // The second take under the name "X" is written as X_2.
            remapperOut += "TamoFile\t" + Cell(cells, takeColumn) + "\t" + keptName + "_" + std::to_string(take) + "\n";
        }
        // A row without a take cell still belongs to the current take; rows before a block's first
        // take write no editor lines.
        if (take > 0 && anyFilled)
        {
            for (size_t c = 2; c < cells.size(); ++c)
            {
                if (cells[c].empty())
                    continue;
                const std::string& lineIdText = Cell(kept, c);
                // The id comes from the kept row at the same column. Text that isn't a number is
                // looked up as 0, but is written out as it stands.
                int32_t lineId = static_cast<int32_t>(std::strtol(lineIdText.c_str(), nullptr, 10));
                std::string text = lookup ? lookup(lineId) : std::string();
                editorOut += "Exchange\t" + keptName + "_" + std::to_string(take) + "\t";
                editorOut += "Line ID\t" + lineIdText + "\t" + cells[c] + "\t" + text + "\n";
            }
        }
    }
}

int32_t ConvertFolder(const std::string& folder, LineTextLookup lookup)
{
    static const char kLetters[] = "BCDEFGHI";
    int32_t converted = 0;
    for (int i = 0; kLetters[i]; ++i)
    {
        const char upper = kLetters[i];
        const char lower = static_cast<char>(upper - 'A' + 'a');
        const char* extension = upper <= 'E' ? "csv" : "tsv";
        std::string sheet = folder + "script_quillet_" + upper + "_takesheet." + extension;
        std::string editorName = folder + "DialogEditorData_" + lower + ".txt";
        std::string remapperName = folder + "TamoRemapper_" + lower + ".txt";
        FILE* in = std::fopen(sheet.c_str(), "rb");
        // A sheet that can't be opened is skipped before its outputs are touched, so existing
        // results for that letter stay.
        if (!in)
            continue;
        std::string text;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
            text.append(buffer, n);
        std::fclose(in);
        std::string editor, remapper;
        Convert(sheet, text, lookup, editor, remapper);
        FILE* editorFile = std::fopen(editorName.c_str(), "wb");
        FILE* remapperFile = std::fopen(remapperName.c_str(), "wb");
        if (editorFile)
            std::fwrite(editor.data(), 1, editor.size(), editorFile);
        if (remapperFile)
            std::fwrite(remapper.data(), 1, remapper.size(), remapperFile);
        if (editorFile)
            std::fclose(editorFile);
        if (remapperFile)
            std::fclose(remapperFile);
        // Counts sheets that were read and converted, not output files written.
        ++converted;
    }
    return converted;
}
} // namespace TakeSheet
