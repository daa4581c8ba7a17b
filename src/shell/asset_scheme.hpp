#pragma once
// The page's files, served from the asset table on the shell's own scheme.
#include "shell/app_context.hpp"

#include <webkit2/webkit2.h>

namespace lanxi {

// Serves the page files of `context` on `web_context`, markup with the
// context's content policy. `context` lives as long as the process.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace lanxi
