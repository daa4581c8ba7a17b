#pragma once
// The results of the mining engine: pages, statistics and the export file.
#include "platform/folders.hpp"
#include "platform/result.hpp"
#include "text/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace lanxi {

// Largest number of words in one mine_results reply.
inline constexpr std::uint64_t MAX_RESULTS_PAGE = 5000;

inline constexpr const char* NOTHING_TO_EXPORT_TEXT = "还没有采集结果可导出";

// Empties the result store unless a run is active.
void clear_mine_state();

// The reply bodies, usable without a call.
Json mine_results_reply(std::uint64_t offset, std::uint64_t limit);
Json mine_stats_reply();
Json mine_source_stats_reply();

// Writes every result into a new file "长尾词导出_<stamp>.txt|.csv" in `dir`
// (default save folder when blank), the stamp taken from `now`, or into the
// first free "_1", "_2" … of that name. Gives the file's path as display text.
Result<std::string> export_results(const std::string& dir, bool csv, const LocalTime& now = local_time_now());

// The export file's content for `words` (shared by the writer and its tests).
std::string export_file_text(const std::vector<std::string>& words, bool csv);

}  // namespace lanxi
