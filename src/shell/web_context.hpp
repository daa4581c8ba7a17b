#pragma once
// The web engine's environment.
#include <webkit2/webkit2.h>

namespace lanxi {

// Sets what the web processes inherit from the program's environment. Called
// before any thread starts: changing the environment races with threads that
// read it.
void prepare_web_engine_environment();

// Created through the loader module, with the desktop's per-user data and
// cache folders; stops the program when that cannot be done.
WebKitWebContext* create_web_context();

}  // namespace lanxi
