#pragma once
// Where the view may go.
#include <webkit2/webkit2.h>

namespace lanxi {

// Keeps the view on the program's own pages.
void keep_view_on_own_pages(WebKitWebView* view);

}  // namespace lanxi
