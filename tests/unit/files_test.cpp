#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

namespace lanxi {
namespace {
namespace fs = std::filesystem;

TEST(WholeFile, WriteThenReadAndTheFailures) {
    std::string tmpl = (fs::temp_directory_path() / "lanxi-files-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());

    const std::string bytes("a\0\xff\n中", 7);
    EXPECT_FALSE(write_whole_file(dir / "f", bytes));
    auto read = read_whole_file(dir / "f");
    ASSERT_TRUE(read_ok(read));
    EXPECT_EQ(std::get<0>(read), bytes);

    // Writing again empties the file first.
    EXPECT_FALSE(write_whole_file(dir / "f", "x"));
    EXPECT_EQ(std::get<0>(read_whole_file(dir / "f")), "x");

    // A folder in the file's place and a missing file are failures, not exceptions.
    fs::create_directory(dir / "folder");
    for (const fs::path& p : {dir / "folder", dir / "missing"}) {
        auto r = read_whole_file(p);
        EXPECT_FALSE(read_ok(r)) << p;
        EXPECT_FALSE(std::get<1>(r).empty()) << p;
    }
    EXPECT_TRUE(write_whole_file(dir / "no" / "such" / "f", "x").has_value());
    EXPECT_TRUE(write_whole_file(dir / "folder", "x").has_value());

    fs::remove_all(dir);
}

}  // namespace
}  // namespace lanxi
