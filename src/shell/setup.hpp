#pragma once
// The setup step, run once per process when the window is up.
namespace lanxi {

class AppHandle;

inline constexpr const char* IDLE_ON_MESSAGE = "挂机模式已启用";
inline constexpr const char* IDLE_OFF_MESSAGE = "未启用";

// Reads "挂机模式.json", records in IdleState whether the mode is on and starts
// the watch-folder task with `app` (which lives as long as the process). A
// second call in the same process does nothing.
void on_setup(AppHandle& app);

}  // namespace lanxi
