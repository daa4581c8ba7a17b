/*
 * Keeps a run's accepted words in a vector, indexed by an open-addressing table of 32-bit
 * positions into that vector, and keeps seeds in a separate set. seen probes the table, queued
 * also checks the seeds, and accept grows the table before inserting. Callers must test seen
 * before accept, which throws on a repeat.
 */
#include "mining/result_store.hpp"

#include <functional>
#include <stdexcept>

namespace lanxi {

namespace {

std::size_t hash_of(std::string_view word) { return std::hash<std::string_view>{}(word); }

}  // namespace

// Linear probing over a power-of-two table kept at most three quarters full.
std::size_t ResultStore::find_slot(std::string_view word, std::size_t hash) const {
    // Only valid on a non-empty table whose size is a power of two: 16, then doubled.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != EMPTY && words_[slots_[i]] != word) i = (i + 1) & mask;
    return i;
}

void ResultStore::grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, EMPTY);
    // Stored words differ, so each probe ends at an empty slot.
    for (std::uint32_t pos : old)
        if (pos != EMPTY) slots_[find_slot(words_[pos], hash_of(words_[pos]))] = pos;
}

bool ResultStore::seen(std::string_view word) const {
    if (slots_.empty()) return false;
    return slots_[find_slot(word, hash_of(word))] != EMPTY;
}

bool ResultStore::queued(std::string_view word) const {
    if (seen(word)) return true;
    return seeds_.find(std::string(word)) != seeds_.end();
}

bool ResultStore::queue_seed(const std::string& word) {
    if (seen(word)) return false;
    return seeds_.insert(word).second;
}

bool ResultStore::accept(std::string word) {
    // Positions must stay below EMPTY so that none reads as a free slot.
    if (words_.size() >= EMPTY) throw std::length_error("result store full");
    // The first accept grows 0 to 16 slots; the 13th gives 52 > 48 and grows 16 to 32.
    if ((words_.size() + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t hash = hash_of(word);
    const std::size_t slot = find_slot(word, hash);
    if (slots_[slot] != EMPTY) throw std::logic_error("word accepted twice");
    // A word that was a seed has already been queued, so the caller does not queue it again.
    const bool newly_queued = seeds_.find(word) == seeds_.end();
    slots_[slot] = static_cast<std::uint32_t>(words_.size());
    words_.push_back(std::move(word));
    return newly_queued;
}

void ResultStore::clear() {
    // Moved-in empty containers: `words_ = {}` would pick the initializer-list
    // assignment, which keeps the capacity.
    *this = ResultStore();
}

std::size_t ResultStore::reserved_bytes() const {
    // Counts one pointer per seed bucket as an estimate of the set's bucket array.
    return words_.capacity() * sizeof(std::string) + slots_.capacity() * sizeof(std::uint32_t) +
           seeds_.bucket_count() * sizeof(void*);
}

}  // namespace lanxi
