/*
 * Lays out rows of text cells, with the header first, into columns whose width is the widest cell
 * counted in code points.
 */
#include "table.h"

#include <algorithm>

namespace qzctl::table {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which is two bytes,
// counts as 1.
std::size_t display_width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

Table::Table(std::vector<std::string> header) {
    rows_.push_back(std::move(header));
}

void Table::add_row(std::vector<std::string> row) {
    // Pads short rows with empty cells and cuts long ones, so every row has as many cells as the
    // header, which print relies on when it indexes widths.
    row.resize(rows_.front().size());
    rows_.push_back(std::move(row));
}

void Table::print(std::ostream& out) const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    }
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line.append(widths[c] - display_width(row[c]) + 2, ' ');
        }
        out << line << '\n';
    }
}

}  // namespace qzctl::table
