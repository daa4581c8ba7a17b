#pragma once
// Starting a mining run and reading its status.
#include "mining/mine_config.hpp"
#include "mining/mine_state.hpp"
#include "platform/folders.hpp"
#include "platform/result.hpp"
#include "text/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

class AppHandle;

// Status of the current or last run; the tick payload keeps this field order.
struct MineStatus {
    bool running = false;
    std::uint64_t count = 0;
    std::uint64_t queue = 0;  // the result count again, not the keyword queue's length
    std::uint64_t done_keywords = 0;
    std::uint64_t errors = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t max_count = 0;
    std::string save_path;
    bool finished = false;
    std::string message;
    // Why the run has no file although it asked for one; empty otherwise.
    // Written into the records only when there is one.
    std::string save_error;
    // Why the ended run's file misses lines (as its end event tells); empty
    // otherwise, and written into the records only when there is one.
    std::string write_error;

    bool operator==(const MineStatus&) const = default;
};

// Field by field, in declaration order (the "mine://tick" payload).
OrderedJson mine_status_record(const MineStatus& status);
// Keys in byte order (the mine_status reply).
inline Json mine_status_reply(const MineStatus& status) { return Json(mine_status_record(status)); }

// Run-start refusals.
inline constexpr const char* NO_KEYWORDS_TEXT = "请先输入关键词（一行一个）";
inline constexpr const char* NO_SOURCES_TEXT = "请至少勾选一个数据来源";
inline constexpr const char* RUN_ACTIVE_TEXT = "采集正在进行中";
// Leads the refusal of a run that needs its output file and cannot create it;
// the system's reason follows in brackets.
inline constexpr const char* NO_OUTPUT_FILE_TEXT = "无法创建输出文件";

// Whether a run whose configuration writes a file may go on without it. A run
// from the page does, its results stay in the window; nobody watches a
// watch-folder run, so it must not ask anything it cannot save.
enum class OutputFile { optional, required };

// Checks `config`, claims the shared mining state, records the configuration,
// opens the output file and spawns the mining task through `app` without
// waiting for it. A failure is the refusal text. `app` must outlive the run.
// With OutputFile::required the file is created before anything else changes:
// when that fails, the start is refused with NO_OUTPUT_FILE_TEXT and the
// system's reason, and leaves everything as the other refusals do. The
// number of the run started, for run_end.
Result<std::uint64_t> start_mining_run(AppHandle& app, const MineConfig& config,
                                       OutputFile output_file = OutputFile::optional);

// A copy of the status, taken in one hold of the MineState lock.
MineStatus mining_status_snapshot();

// How run number `run` ended; none while it runs, or once a later run has
// ended too.
std::optional<RunEnd> run_end(std::uint64_t run);

// What the user reads when the run's file cannot be created, around the
// system's description of why.
std::string output_file_failure_text(const std::string& system_text);

// The time as YYYYMMDD_hhmmss (the year padded to at least four digits).
std::string output_file_stamp(const LocalTime& time);

// How the names of a run's file and of an export begin; digits, "_" and the
// extension follow.
inline constexpr std::string_view RUN_FILE_PREFIX = "长尾词_";
inline constexpr std::string_view EXPORT_FILE_PREFIX = "长尾词导出_";

// True for a name that a run's file or an export gets, from this copy of the
// program or another: "长尾词_20260101_120000.txt", "长尾词导出_20260101120000_1.csv".
bool is_program_output_name(std::string_view name);

// The seeds: each keyword trimmed, blank ones dropped, order and repeats kept.
std::vector<std::string> trimmed_keyword_list(const std::vector<std::string>& keywords);

}  // namespace lanxi
