#pragma once
// The web engine's environment.
#include <webkit2/webkit2.h>

namespace lanxi {

// Created through the loader module, with the desktop's per-user data and
// cache folders; stops the program when that cannot be done.
WebKitWebContext* create_web_context();

}  // namespace lanxi
