#pragma once
// The end of a window that cannot start.
#include <string>

namespace lanxi {

// Writes "蓝汐助手启动失败: <description>" on standard error and ends the process.
[[noreturn]] void startup_failure(const std::string& description);

}  // namespace lanxi
