#pragma once
// The banned entries of one run, built once into one automaton
// (Aho–Corasick over the UTF-8 bytes): a word is checked in one pass over
// its bytes, however many entries there are.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

class BannedWords {
public:
    // Each entry trimmed (Unicode White_Space); blank ones are ignored.
    explicit BannedWords(std::span<const std::string> entries);

    // True when any entry occurs in `word` as contiguous bytes (exact, case-sensitive).
    bool bans(std::string_view word) const;
    bool empty() const { return fail_.size() <= 1; }

private:
    std::uint32_t step(std::uint32_t state, unsigned char byte) const;

    // Node 0 is the root. A node's edges are edge_byte_/edge_to_ from
    // first_edge_[node] to first_edge_[node + 1], sorted by byte.
    std::vector<std::uint32_t> first_edge_;
    std::vector<unsigned char> edge_byte_;
    std::vector<std::uint32_t> edge_to_;
    std::vector<std::uint32_t> fail_;
    std::vector<bool> ends_entry_;  // an entry ends here or at a node of its fail chain
    std::uint32_t from_root_[256] = {};  // the root's transitions, every byte (0: stay)
};

}  // namespace lanxi
