/*
 * Builds the banned-entry automaton in two passes: a growable trie of per-node edge lists, then a
 * flat form in which each node's edges are sorted by byte and found by binary search, plus a
 * 256-slot table for the root. Fail links are filled breadth-first, and ends_entry_ is widened
 * along them so that bans can stop at the first state marking any entry. step follows an edge or
 * falls back along fail links; the fail-link pass and bans both use it.
 */
#include "mining/banned_words.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace lanxi {

BannedWords::BannedWords(std::span<const std::string> entries) {
    // The trie first, each node's edges as (byte, child) in insertion order.
    std::vector<std::vector<std::pair<unsigned char, std::uint32_t>>> children(1);
    std::vector<bool> ends(1, false);
    for (const std::string& entry : entries) {
        const std::string_view trimmed = trim(entry);
        if (trimmed.empty()) continue;
        std::uint32_t node = 0;
        for (char c : trimmed) {
            const auto byte = static_cast<unsigned char>(c);
            auto& edges = children[node];
            auto it = std::find_if(edges.begin(), edges.end(), [&](const auto& e) { return e.first == byte; });
            if (it != edges.end()) {
                node = it->second;
                continue;
            }
            // Node ids are uint32, so the trie may not grow past that range.
            if (children.size() >= std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("banned entries too large");
            const auto child = static_cast<std::uint32_t>(children.size());
            edges.emplace_back(byte, child);
            children.emplace_back();
            ends.push_back(false);
            node = child;
        }
        // A duplicate entry walks to the same node and only sets the flag again.
        ends[node] = true;
    }

    const std::size_t nodes = children.size();
    // One slot more than there are nodes, so first_edge_[node + 1] bounds the last node's edges
    // too.
    first_edge_.reserve(nodes + 1);
    for (auto& edges : children) {
        std::sort(edges.begin(), edges.end());
        first_edge_.push_back(static_cast<std::uint32_t>(edge_byte_.size()));
        for (const auto& [byte, child] : edges) {
            edge_byte_.push_back(byte);
            edge_to_.push_back(child);
        }
    }
    first_edge_.push_back(static_cast<std::uint32_t>(edge_byte_.size()));
    // Bytes with no edge from the root keep 0, so step at the root stays at the root.
    for (const auto& [byte, child] : children[0]) from_root_[byte] = child;
    children.clear();
    children.shrink_to_fit();

    // Fail links breadth-first, so a node's fail target is finished before it.
    fail_.assign(nodes, 0);
    ends_entry_ = std::move(ends);
    std::vector<std::uint32_t> order;
    order.reserve(nodes);
    // The root's children start the queue and keep fail target 0.
    for (std::uint32_t e = first_edge_[0]; e < first_edge_[1]; ++e) order.push_back(edge_to_[e]);
    for (std::size_t next = 0; next < order.size(); ++next) {
        const std::uint32_t node = order[next];
        for (std::uint32_t e = first_edge_[node]; e < first_edge_[node + 1]; ++e) {
            const std::uint32_t child = edge_to_[e];
            // fail_[node] is shallower than child and already processed, so its transitions and
            // flags are final.
            const std::uint32_t target = step(fail_[node], edge_byte_[e]);
            fail_[child] = target;
            // With entries "he" and "shed", the node for "she" fails to the node for "he", so it
            // is marked and bans("she") stops there with true.
            if (ends_entry_[target]) ends_entry_[child] = true;
            order.push_back(child);
        }
    }
}

// The goto-or-fail transition of the automaton.
std::uint32_t BannedWords::step(std::uint32_t state, unsigned char byte) const {
    // Tries the sorted edges by binary search; on a miss it moves to the fail target, ending at
    // the root table.
    while (state != 0) {
        const auto first = edge_byte_.begin() + first_edge_[state];
        const auto last = edge_byte_.begin() + first_edge_[state + 1];
        const auto it = std::lower_bound(first, last, byte);
        if (it != last && *it == byte) return edge_to_[static_cast<std::size_t>(it - edge_byte_.begin())];
        state = fail_[state];
    }
    return from_root_[byte];
}

bool BannedWords::bans(std::string_view word) const {
    // Only the root exists when every entry was blank.
    if (empty()) return false;
    std::uint32_t state = 0;
    for (char c : word) {
        state = step(state, static_cast<unsigned char>(c));
        // Stops at the first byte where any entry ends.
        if (ends_entry_[state]) return true;
    }
    return false;
}

}  // namespace lanxi
