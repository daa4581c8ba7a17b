#pragma once
// The page's files, served from the asset table on the shell's own scheme.
#include "shell/shell.hpp"

namespace lanxi {

void register_asset_scheme(Shell& shell);

}  // namespace lanxi
