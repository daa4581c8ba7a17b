#pragma once
#include <functional>

namespace lanxi {

// Starts `task` on a detached thread of its own (stack large enough for JSON walks).
void spawn_detached(std::function<void()> task);

}  // namespace lanxi
