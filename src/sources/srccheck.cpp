/*
 * Runs every table source once for a keyword and reports on each. The id list is taken from
 * SOURCE_TABLE, and the group fetch returns results in that same order. entries_from pairs result
 * i with row i, so the two must stay in step. An error result or an empty word list marks an entry
 * failed. srccheck_report_text then writes one line per entry, followed by the usable and failed
 * id lists.
 */
#include "sources/srccheck.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "sources/source_table.hpp"

#include <cstdio>

namespace lanxi {

namespace {

std::vector<std::string> all_ids() {
    std::vector<std::string> ids;
    for (const auto& s : SOURCE_TABLE) ids.emplace_back(s.id);
    return ids;
}

std::vector<SrccheckEntry> entries_from(std::vector<SourceResult>&& results) {
    std::vector<SrccheckEntry> entries;
    // Reads results by table position; this needs one result per table row, which holds because
    // the ids came from all_ids.
    for (std::size_t i = 0; i < SOURCE_TABLE.size(); ++i) {
        SrccheckEntry e{std::string(SOURCE_TABLE[i].id), std::string(SOURCE_TABLE[i].name), false, {}, {}};
        SourceResult& r = results[i];
        if (!r.ok()) {
            e.failed = true;
            e.error = r.error();
        } else if (r->empty()) {
            e.failed = true;
            e.error = SRCCHECK_NO_WORDS;
        } else {
            e.words = std::move(*r);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Joins at most limit items: with limit 3, five words "a".."e" give "a / b / c".
std::string join(const std::vector<std::string>& items, const char* sep, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

std::vector<SrccheckEntry> srccheck_join(const std::string& keyword) {
    auto ids = all_ids();
    return entries_from(fetch_source_group(ids, keyword));
}

std::vector<SrccheckEntry> srccheck_join_with(HttpClient& client, const std::string& keyword) {
    auto ids = all_ids();
    return entries_from(fetch_source_group_with(client, ids, keyword));
}

std::string srccheck_report_text(const std::string& keyword, const std::vector<SrccheckEntry>& entries) {
    std::string text = "来源体检｜测试关键词：" + keyword + "\n";
    text += "共 " + std::to_string(entries.size()) + " 个来源\n\n";
    std::vector<std::string> usable, failed;
    for (const auto& e : entries) {
        if (e.failed) {
            text += "[BAD] " + e.name + "\t" + e.id + "\t" + e.error + "\n";
            failed.push_back(e.id);
        } else {
            // Each usable line shows the word count and at most the first three words.
            text += "[OK ] " + e.name + "\t" + e.id + "\t" + std::to_string(e.words.size()) + " 条\t" +
                    join(e.words, " / ", 3) + "\n";
            usable.push_back(e.id);
        }
    }
    // Both id lists are joined whole by passing their own size as the limit.
    text += "\n可用 " + std::to_string(usable.size()) + " 个：" + join(usable, ",", usable.size()) + "\n";
    text += "失效 " + std::to_string(failed.size()) + " 个：" + join(failed, ",", failed.size()) + "\n";
    return text;
}

void run_srccheck(const std::string& keyword) {
    std::string text = srccheck_report_text(keyword, srccheck_join(keyword));
    // A report that cannot be written is skipped; stdout still gets it.
    (void)write_file_atomically(exe_dir() / SRCCHECK_REPORT_FILE, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace lanxi
