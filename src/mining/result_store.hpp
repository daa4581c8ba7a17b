#pragma once
// The accepted words of a run, in acceptance order, with the repeat and queue
// tests. The index holds positions into the word list rather than second
// copies of the words, so a long run costs one copy of each word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lanxi {

class ResultStore {
public:
    const std::vector<std::string>& words() const { return words_; }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }

    // The word was accepted in this run ("seen").
    bool seen(std::string_view word) const;
    // The word was ever put into the keyword queue: a seed or an accepted word.
    bool queued(std::string_view word) const;

    // Marks a seed as queued; true when it was not queued before.
    bool queue_seed(const std::string& word);
    // Appends a word that is not seen yet; true when it was not queued before
    // (so the caller puts it into the keyword queue).
    bool accept(std::string word);

    // Empties the store and lets its containers' room go as well.
    void clear();
    // Room the containers hold, in bytes, not counting the words' own text.
    std::size_t reserved_bytes() const;

private:
    std::size_t find_slot(std::string_view word, std::size_t hash) const;
    void grow();

    static constexpr std::uint32_t EMPTY = UINT32_MAX;
    std::vector<std::string> words_;
    std::vector<std::uint32_t> slots_;  // open addressing, positions into words_
    std::unordered_set<std::string> seeds_;
};

}  // namespace lanxi
