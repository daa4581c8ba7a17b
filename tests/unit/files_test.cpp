#include "platform/files.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lanxi {
namespace {
namespace fs = std::filesystem;

TEST(WholeFile, WriteThenReadAndTheFailures) {
    const testing::TempFolder temp;
    const fs::path& dir = temp.path();

    const std::string bytes("a\0\xff\n中", 7);
    EXPECT_TRUE(write_file_atomically(dir / "f", bytes).ok());
    auto read = read_whole_file(dir / "f");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bytes);

    // Writing again replaces the whole file.
    EXPECT_TRUE(write_file_atomically(dir / "f", "x").ok());
    EXPECT_EQ(read_whole_file(dir / "f").value(), "x");

    // A folder in the file's place and a missing file are failures, not exceptions.
    fs::create_directory(dir / "folder");
    for (const fs::path& p : {dir / "folder", dir / "missing"}) {
        auto r = read_whole_file(p);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_FALSE(r.error().empty()) << p;
    }
    EXPECT_FALSE(write_file_atomically(dir / "no" / "such" / "f", "x").ok());
    EXPECT_FALSE(write_file_atomically(dir / "folder", "x").ok());
}

class AtomicFile : public ::testing::Test {
protected:

    void put(const fs::path& path, std::string_view bytes) { ASSERT_TRUE(write_file_atomically(path, bytes).ok()); }
    std::string bytes_of(const fs::path& path) {
        auto r = read_whole_file(path);
        return r ? *r : "<" + r.error() + ">";
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().native());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempFolder temp_;
    const fs::path dir_ = temp_.path();
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNothingElse) {
    const fs::path target = dir_ / "c.json";
    EXPECT_TRUE(write_file_atomically(target, "first, a longer text").ok());
    EXPECT_TRUE(write_file_atomically(target, "second").ok());
    EXPECT_EQ(bytes_of(target), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"c.json"});

    // A link or FIFO planted under the temporary's name is removed, not
    // written through or waited on.
    put(dir_ / "elsewhere", "other");
    const fs::path temp = dir_ / ("c.json.tmp-" + std::to_string(getpid()));
    fs::create_symlink(dir_ / "elsewhere", temp);
    EXPECT_TRUE(write_file_atomically(target, "third").ok());
    EXPECT_EQ(bytes_of(dir_ / "elsewhere"), "other");
    EXPECT_EQ(bytes_of(target), "third");
    ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
    EXPECT_TRUE(write_file_atomically(target, "fourth").ok());
    EXPECT_EQ(bytes_of(target), "fourth");
    EXPECT_EQ(names(), (std::vector<std::string>{"c.json", "elsewhere"}));
}

TEST_F(AtomicFile, FailuresLeaveTheOldStateAndNoTemporary) {
    // A folder in the file's place cannot be replaced.
    fs::create_directory(dir_ / "folder.json");
    const auto err = write_file_atomically(dir_ / "folder.json", "x");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), system_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
    EXPECT_EQ(names(), std::vector<std::string>{"folder.json"});

    EXPECT_EQ(write_file_atomically(dir_ / "missing" / "c.json", "x").error(), system_error_text(ENOENT));
    EXPECT_EQ(names(), std::vector<std::string>{"folder.json"});
}

TEST_F(AtomicFile, TemporariesOfGoneSavesOfTheSameFileAreRemoved) {
    const std::string live = std::to_string(getppid());
    const std::string gone = "999999999";  // above any pid the system hands out
    const std::vector<std::string> kept = {
        "c.json.tmp-" + live,   // a save that may still run in another process
        "d.json.tmp-" + gone,   // another file's
        "c.json.tmp-12x",       // no pid
        "c.json.tmp-",
        "c.json.tmp-" + gone + "0",
        "xc.json.tmp-" + gone,
        "c.json.old",
    };
    for (const auto& n : kept) put(dir_ / n, "k");
    put(dir_ / ("c.json.tmp-" + gone), "half");
    fs::create_directory(dir_ / ("c.json.tmp-99999998"));  // not a file: left alone, and harmless

    ASSERT_TRUE(write_file_atomically(dir_ / "c.json", "new").ok());
    std::vector<std::string> expected = kept;
    expected.push_back("c.json");
    expected.push_back("c.json.tmp-99999998");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(bytes_of(dir_ / "c.json"), "new");
}

TEST_F(AtomicFile, PathWithANulIsRefusedByEveryReadAndWrite) {
    put(dir_ / "victim", "kept");
    for (const std::string& text : {std::string(1, '\0') + (dir_ / "victim").native(),
                                    (dir_ / "victim").native() + std::string(1, '\0'),
                                    (dir_ / "victim").native() + std::string("\0.tmp", 5)}) {
        const fs::path p(text);
        EXPECT_EQ(write_file_atomically(p, "x").error(), system_error_text(EINVAL));
        auto r = read_whole_file(p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), system_error_text(EINVAL));
        EXPECT_TRUE(path_holds_nul(p));
    }
    EXPECT_FALSE(path_holds_nul(dir_ / "victim"));
    EXPECT_EQ(bytes_of(dir_ / "victim"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"victim"});
}

}  // namespace
}  // namespace lanxi
