// The hosts file as the DNS patcher edits it, bytes in and bytes out: the patched text made from
// the version to give back, and the version to give back found again in a patched text that other
// programs edited since. Whole lines of any length; a line end is "\n" (a "\r" before it and NULs
// are ordinary bytes, except that lines are compared without their "\r\n" or "\n").
//
// Caller: UDNSPatcherBase (and its tests). Pure functions, no I/O, no logging.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostsfile {

// One name the tunnel puts in the hosts file, with its address; an empty address hides the
// machine's lines for the name and adds none.
struct Entry {
    std::string name;
    std::string address;
    bool operator==(const Entry&) const = default;
};

// The patched text: the marker line, a_saved without its non-comment lines whose host name is
// an entry's (ASCII case ignored; those lines go to *a_pHidden when given), an empty line, and
// "address name\n" for each entry with both.
std::string Patched(std::string_view a_saved, const std::vector<Entry>& a_entries,
                    std::vector<std::string>* a_pHidden = nullptr);

// Whether the text still shows the tunnel's hand: a marker line anywhere, or the entries' lines
// one after another. A text without either was written anew by another program.
bool CarriesTunnelEntries(std::string_view a_current, const std::vector<Entry>& a_entries);

// a_current without the tunnel's own entries (every marker line, the entries' lines and the
// empty line before them) and with the lines Patched hid from a_saved back in their places;
// every other byte of a_current is kept. Unpatched(Patched(s, e), s, e) == s.
std::string Unpatched(std::string_view a_current, std::string_view a_saved, const std::vector<Entry>& a_entries);

// The record of the entries a run put in, for the repair after a crash: one piece a line, the
// name and the address alternately (no piece holds a line end).
std::string RecordText(const std::vector<Entry>& a_entries);
std::vector<Entry> ParseRecord(std::string_view a_record);

// The entries of a patched text left without a record (by an older version): the two-field
// lines after its last empty line.
std::vector<Entry> EntriesOfLastBlock(std::string_view a_current);

} // namespace hostsfile
