#include <daemon/dns/HostsText.h>
#include <daemon/dns/UDNSPatcherBase.h>

#include <algorithm>

namespace hostsfile {
namespace {

// The text cut after each "\n"; the last line may lack one.
std::vector<std::string_view> Lines(std::string_view a_text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < a_text.size()) {
        const size_t nl = a_text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? a_text.size() : nl + 1;
        out.push_back(a_text.substr(start, end - start));
        start = end;
    }
    return out;
}

// A line without its "\n" or "\r\n".
std::string_view Content(std::string_view a_line)
{
    if (!a_line.empty() && a_line.back() == '\n')
        a_line.remove_suffix(1);
    if (!a_line.empty() && a_line.back() == '\r')
        a_line.remove_suffix(1);
    return a_line;
}

bool IsBlank(char a_c)
{
    return a_c == ' ' || a_c == '\t' || a_c == '\r' || a_c == '\n' || a_c == '\v' || a_c == '\f';
}

std::vector<std::string_view> Fields(std::string_view a_line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < a_line.size()) {
        while (i < a_line.size() && IsBlank(a_line[i]))
            ++i;
        const size_t start = i;
        while (i < a_line.size() && !IsBlank(a_line[i]))
            ++i;
        if (i > start)
            out.push_back(a_line.substr(start, i - start));
    }
    return out;
}

// The host name of a line: the second field, or the only one.
std::string_view HostName(std::string_view a_line)
{
    const std::vector<std::string_view> fields = Fields(a_line);
    if (fields.empty())
        return {};
    return fields.size() == 1 ? fields[0] : fields[1];
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool IsHidden(std::string_view a_line, const std::vector<Entry>& a_entries)
{
    if (!a_line.empty() && a_line[0] == '#')
        return false;
    const std::string_view host = HostName(a_line);
    if (host.empty())
        return false;
    return std::any_of(a_entries.begin(), a_entries.end(),
                       [&](const Entry& e) { return !e.name.empty() && EqualNoCase(e.name, host); });
}

// The lines Patched appends, without their line ends.
std::vector<std::string> AddedLines(const std::vector<Entry>& a_entries)
{
    std::vector<std::string> out;
    for (const Entry& e : a_entries)
        if (!e.name.empty() && !e.address.empty())
            out.push_back(e.address + " " + e.name);
    return out;
}

// The last index where the lines hold a_block one after another; npos when nowhere.
size_t FindBlock(const std::vector<std::string_view>& a_lines, const std::vector<std::string>& a_block)
{
    if (a_block.empty() || a_block.size() > a_lines.size())
        return std::string_view::npos;
    for (size_t k = a_lines.size() - a_block.size() + 1; k-- > 0;) {
        bool same = true;
        for (size_t j = 0; j < a_block.size() && same; ++j)
            same = Content(a_lines[k + j]) == a_block[j];
        if (same)
            return k;
    }
    return std::string_view::npos;
}

} // namespace

std::string Patched(std::string_view a_saved, const std::vector<Entry>& a_entries, std::vector<std::string>* a_pHidden)
{
    std::string out = kPatchMarker;
    out += '\n';
    out.reserve(a_saved.size() + 64 * a_entries.size() + out.size());
    for (std::string_view line : Lines(a_saved)) {
        if (IsHidden(line, a_entries)) {
            if (a_pHidden)
                a_pHidden->emplace_back(line);
            continue;
        }
        out += line;
    }
    out += '\n';
    for (const std::string& line : AddedLines(a_entries)) {
        out += line;
        out += '\n';
    }
    return out;
}

bool CarriesTunnelEntries(std::string_view a_current, const std::vector<Entry>& a_entries)
{
    const std::vector<std::string_view> lines = Lines(a_current);
    if (std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return Content(l) == kPatchMarker; }))
        return true;
    return FindBlock(lines, AddedLines(a_entries)) != std::string_view::npos;
}

std::string Unpatched(std::string_view a_current, std::string_view a_saved, const std::vector<Entry>& a_entries)
{
    // The current lines, without the markers; then the entries' block and its separator.
    std::vector<std::string_view> lines;
    for (std::string_view line : Lines(a_current))
        if (Content(line) != kPatchMarker)
            lines.push_back(line);
    std::string endedLine; // the last line, when its line end was the separator
    const std::vector<std::string> block = AddedLines(a_entries);
    size_t k = block.empty() ? lines.size() : FindBlock(lines, block);
    if (k != std::string_view::npos) {
        const bool atEnd = k + block.size() == lines.size();
        lines.erase(lines.begin() + static_cast<long>(k), lines.begin() + static_cast<long>(k + block.size()));
        if (k > 0 && atEnd && !a_saved.empty() && a_saved.back() != '\n' && lines[k - 1].back() == '\n') {
            // The saved text ended without a line end: the separator ended its last line.
            endedLine = lines[k - 1].substr(0, lines[k - 1].size() - 1);
            if (endedLine.empty())
                lines.erase(lines.begin() + static_cast<long>(k - 1)); // it was the separator itself
            else
                lines[k - 1] = endedLine;
        } else if (k > 0 && Content(lines[k - 1]).empty()) {
            lines.erase(lines.begin() + static_cast<long>(k - 1));
        }
    } else {
        // The block was edited: each line of it that is still whole goes, the rest is the user's.
        for (const std::string& added : block) {
            for (size_t i = lines.size(); i-- > 0;) {
                if (Content(lines[i]) == added) {
                    lines.erase(lines.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
    }

    // The hidden lines go back where they stood among the saved lines, as far as the lines
    // around them are still there; within a changed stretch, at its start.
    std::vector<std::string_view> kept;
    std::vector<std::pair<size_t, std::string_view>> hidden; // index among kept, line
    for (std::string_view line : Lines(a_saved)) {
        if (IsHidden(line, a_entries))
            hidden.emplace_back(kept.size(), line);
        else
            kept.push_back(line);
    }
    size_t prefix = 0;
    while (prefix < kept.size() && prefix < lines.size() && Content(kept[prefix]) == Content(lines[prefix]))
        ++prefix;
    size_t suffix = 0;
    while (suffix < kept.size() - prefix && suffix < lines.size() - prefix &&
           Content(kept[kept.size() - 1 - suffix]) == Content(lines[lines.size() - 1 - suffix]))
        ++suffix;
    std::vector<std::pair<size_t, std::string_view>> placed; // index among lines, line
    for (const auto& [index, line] : hidden) {
        size_t at = prefix;
        if (index <= prefix)
            at = index;
        else if (index >= kept.size() - suffix)
            at = lines.size() - (kept.size() - index);
        placed.emplace_back(at, line);
    }

    std::string out;
    out.reserve(a_current.size() + 64 * placed.size());
    const auto append = [&out](std::string_view a_line) {
        if (a_line.empty())
            return;
        if (!out.empty() && out.back() != '\n')
            out += '\n'; // a line that lost its place at the end
        out += a_line;
    };
    size_t next = 0;
    for (size_t i = 0; i <= lines.size(); ++i) {
        while (next < placed.size() && placed[next].first == i)
            append(placed[next++].second);
        if (i < lines.size())
            append(lines[i]);
    }
    return out;
}

std::string RecordText(const std::vector<Entry>& a_entries)
{
    std::string out;
    for (const Entry& e : a_entries)
        out += e.name + "\n" + e.address + "\n";
    return out;
}

std::vector<Entry> ParseRecord(std::string_view a_record)
{
    std::vector<Entry> out;
    const std::vector<std::string_view> lines = Lines(a_record);
    for (size_t i = 0; i < lines.size(); i += 2) {
        Entry e;
        e.name = std::string(Content(lines[i]));
        if (i + 1 < lines.size())
            e.address = std::string(Content(lines[i + 1]));
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Entry> EntriesOfLastBlock(std::string_view a_current)
{
    const std::vector<std::string_view> lines = Lines(a_current);
    size_t start = lines.size();
    while (start > 0 && !Content(lines[start - 1]).empty())
        --start;
    std::vector<Entry> out;
    if (start == 0)
        return out;
    for (size_t i = start; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = Fields(lines[i]);
        if (fields.size() != 2 || Content(lines[i]) != std::string(fields[0]) + " " + std::string(fields[1]))
            return {}; // not a block this system wrote
        out.push_back(Entry{std::string(fields[1]), std::string(fields[0])});
    }
    return out;
}

} // namespace hostsfile
