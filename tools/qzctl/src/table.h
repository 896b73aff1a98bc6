// A plain text table: a header row and columns padded to their widest cell.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qzctl::table {

class Table {
public:
    explicit Table(std::vector<std::string> header);
    void add_row(std::vector<std::string> row);
    // Columns are separated by two spaces; the last one is not padded.
    void print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// Display width of UTF-8 text, counting each code point as one column.
std::size_t display_width(const std::string& text);

}  // namespace qzctl::table
