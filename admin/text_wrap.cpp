/*
 * Breaks one line of UTF-8 text at blanks to fit a terminal width, measuring each word by its
 * characters rather than its bytes.
 */
#include "admin/text_wrap.h"

namespace kv::admin {

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as one
// column.
std::size_t columnsOf(std::string_view utf8) {
    std::size_t columns = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++columns;
    return columns;
}

std::string wrapped(std::string_view line, std::size_t indent, std::size_t width) {
    // An all-blank line gives npos here; the min keeps the whole line as the lead.
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    std::string result(line.substr(0, lead));
    std::size_t used = lead;
    bool lineHasWord = false;
    std::string_view gap; // the blanks before the next word, kept where no break falls
    line.remove_prefix(lead);
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        const std::size_t columns = columnsOf(word);
        // A break needs a word already on the line, so an overlong word lands alone; the gap
        // before it is dropped at the break.
        if (lineHasWord && used + gap.size() + columns > width) {
            result += '\n';
            result.append(indent, ' ');
            used = indent;
            lineHasWord = false;
        }
        if (lineHasWord) {
            result += gap;
            used += gap.size();
        }
        result += word;
        used += columns;
        lineHasWord = true;
        const std::size_t blanks = std::min(line.find_first_not_of(' '), line.size());
        gap = line.substr(0, blanks);
        line.remove_prefix(blanks);
    }
    return result;
}

} // namespace kv::admin
