#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanxi {
namespace {

// The view shows only its own scheme on its own host: the asset handler
// serves the same files, page object included, for any host it is asked.
TEST(PageAddress, OnlyTheOwnOriginAndTheEmptyPage) {
    struct Case {
        std::string address;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"lanxi://localhost", true},
        {"lanxi://localhost/", true},
        {"lanxi://localhost/index.html", true},
        {"lanxi://localhost/wv-collect?x=1#top", true},
        {"lanxi://localhost?x", true},
        {"lanxi://localhost#x", true},
        {"about:blank", true},
        {"lanxi://evil/index.html", false},
        {"lanxi://localhost.evil/index.html", false},
        {"lanxi://localhost@evil/index.html", false},
        {"lanxi://localhost:8080/index.html", false},
        {"lanxi://LOCALHOST/index.html", false},
        {"lanxi:///index.html", false},
        {"lanxi:index.html", false},
        {"https://localhost/index.html", false},
        {"file:///etc/passwd", false},
        {"about:blank#x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_page_address(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace lanxi
