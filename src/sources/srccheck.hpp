#pragma once
// The `--srccheck` health check: every source once with a test keyword, and
// the plain-text report of what each one gave.
#include <string>
#include <vector>

namespace lanxi {

class HttpClient;

struct SrccheckEntry {
    std::string id;
    std::string name;
    bool failed = false;
    std::vector<std::string> words;  // when not failed: never empty
    std::string error;               // when failed
};

inline constexpr const char* SRCCHECK_REPORT_FILE = "来源体检.txt";
inline constexpr const char* SRCCHECK_NO_WORDS = "接口无返回词";

// All thirteen sources at once; entries in table order.
std::vector<SrccheckEntry> srccheck_join(const std::string& keyword);
std::vector<SrccheckEntry> srccheck_join_with(HttpClient& client, const std::string& keyword);

std::string srccheck_report_text(const std::string& keyword, const std::vector<SrccheckEntry>& entries);

// Runs the check, writes the report beside the program (failures ignored) and
// prints it followed by a line feed.
void run_srccheck(const std::string& keyword);

}  // namespace lanxi
