// Reply-parsing benchmark. Prints one name=value line:
//   push_word_distinct_350k_seconds  parsing one reply of 350,000 distinct
//                                    words (about 3.4 MB, under the body cap)
//                                    into its word list, best of three
//                                    (goal < 0.5)
#include "sources/reply_parsers.hpp"
#include "sources/source_http.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace lanxi {
namespace {

constexpr std::size_t DISTINCT_WORDS = 350000;

// Builds {"suggest":["k0","k1",…,"k349999"]}: the comma goes before every element but the first,
// so the JSON stays valid, and each word carries its own number, so no two are alike.
std::string distinct_reply() {
    std::string reply = R"({"suggest":[)";
    for (std::size_t i = 0; i < DISTINCT_WORDS; ++i) {
        if (i) reply += ',';
        reply += "\"k" + std::to_string(i) + "\"";
    }
    return reply + "]}";
}

int run() {
    const std::string reply = distinct_reply();
    // A reply larger than MAX_SOURCE_BODY is never timed; the run ends with 1 instead.
    if (reply.size() > MAX_SOURCE_BODY) {
        std::fprintf(stderr, "reply of %zu bytes is over the body cap\n", reply.size());
        return 1;
    }
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        WordList words = parse_suggest_list(reply);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A word count other than DISTINCT_WORDS ends the run with 1, so a fast but wrong parse
        // never prints a time.
        if (words.size() != DISTINCT_WORDS) {
            std::fprintf(stderr, "parsed %zu words, not %zu\n", words.size(), DISTINCT_WORDS);
            return 1;
        }
        // The first round sets best and later rounds keep the minimum: rounds of 0.31, 0.28 and
        // 0.30 seconds report 0.28.
        best = round == 0 ? seconds : std::min(best, seconds);
    }
    std::printf("push_word_distinct_350k_seconds=%.4f\n", best);
    return 0;
}

}  // namespace
}  // namespace lanxi

int main() { return lanxi::run(); }
