/*
 * Checks the file helpers of idle mode in a temporary folder. list_txt_files picks keyword files,
 * archive_idle_file moves a finished one into the 已完成 subfolder, and rename_to_bad sets an
 * unreadable one aside. claim_watch_folder locks a watch folder for one copy of the program.
 * Renames are expected to take the lowest free numbered name and never replace an existing file,
 * and archiving is given the FileStamp taken from the file beforehand.
 */
#include "idle/idle_files.hpp"

#include "idle_test_support.hpp"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

class IdleFiles : public testing::TempFolderTest {};

// A file moved to a free name beside the ones already there.
struct RenameCase {
    std::string name;
    std::vector<std::string> present;
    std::string expected;
};

TEST_F(IdleFiles, KeywordFilesInTakingOrder) {
    for (const char* name : {"b.txt", "A.TXT", "a.Txt", "10.txt", "2.txt", "~tmp.txt", "已完成记录.txt", "c.txt.bak",
                             "txt", ".txt", "..txt", "\xFF.txt", "x.txtx",
                             // the program's own files; a user's own name alike is taken
                             "长尾词_20260101_120000.txt", "长尾词_20260101_120000_3.txt",
                             "长尾词导出_20260101120000.txt", "长尾词_我的.txt"})
        write_bytes(watch_ / name, "k\n");
    // A folder with a .txt name, the file inside it and a symlink to it must all be passed over,
    // because listing does not recurse and only regular files count.
    fs::create_directory(watch_ / "x.txt");
    write_bytes(watch_ / "x.txt" / "inner.txt", "k\n");
    fs::create_directory_symlink(watch_ / "x.txt", watch_ / "dirlink.txt");
    fs::create_symlink(watch_ / "b.txt", watch_ / "link.txt");
    // The dangling link is skipped, while link.txt, which points at a regular file, is listed.
    fs::create_symlink(watch_ / "gone", watch_ / "dangling.txt");

    std::vector<std::string> taken;
    for (const auto& p : list_txt_files(watch_)) {
        EXPECT_EQ(p.parent_path(), watch_);
        taken.push_back(p.filename().native());
    }
    // The order is plain byte order: "10" comes before "2", uppercase before lowercase, and UTF-8
    // names before the 0xFF byte. Left out are names starting with ~, 已完成记录.txt, other extensions,
    // a bare ".txt" or "txt", and names shaped like the program's timestamped outputs. A user's
    // own 长尾词_ name without that shape stays.
    EXPECT_EQ(taken, (std::vector<std::string>{"..txt", "10.txt", "2.txt", "A.TXT", "a.Txt", "b.txt", "link.txt",
                                               "长尾词_我的.txt", "\xFF.txt"}));
}

TEST_F(IdleFiles, FolderThatCannotBeListedGivesNothing) {
    // A missing path and a regular file both give an empty list rather than an error.
    EXPECT_TRUE(list_txt_files(root() / "missing").empty());
    write_bytes(root() / "plain.txt", "k");
    EXPECT_TRUE(list_txt_files(root() / "plain.txt").empty());
}

TEST_F(IdleFiles, HundredsOfFilesAreAllListed) {
    // All three hundred names are listed, and zero-length files count as well.
    for (int i = 0; i < 300; ++i) write_bytes(watch_ / (std::to_string(1000 + i) + ".txt"), "");
    auto files = list_txt_files(watch_);
    ASSERT_EQ(files.size(), 300u);
    EXPECT_EQ(files.front().filename(), "1000.txt");
    EXPECT_EQ(files.back().filename(), "1299.txt");
}

TEST_F(IdleFiles, ArchiveTakesTheFirstFreeNumberedName) {
    const std::vector<RenameCase> cases = {
        {"a.txt", {}, "a.txt"},
        {"a.txt", {"a.txt", "a_1.txt"}, "a_2.txt"},
        {"Notes.TXT", {"Notes.TXT"}, "Notes_1.txt"},
        {"a.b.txt", {"a.b.txt"}, "a.b_1.txt"},
        {"a.txt", {"a.txt", "a_2.txt"}, "a_1.txt"},
        {"\xFF.txt", {"\xFF.txt"}, "\xFF_1.txt"},
    };
    // Each case starts with no archive folder. When nothing is present the folder is left absent,
    // so the move must create it.
    for (const auto& c : cases) {
        fs::remove_all(watch_ / "已完成");
        if (!c.present.empty()) fs::create_directory(watch_ / "已完成");
        for (const auto& p : c.present) write_bytes(watch_ / "已完成" / p, "old");
        write_bytes(watch_ / c.name, "new " + c.name);

        // *stamp_at gives the stamp of the file as it stands just before the move.
        ASSERT_EQ(archive_idle_file(watch_, watch_ / c.name, *stamp_at(watch_ / c.name)).kind, Archived::moved) << c.name;
        EXPECT_FALSE(fs::exists(watch_ / c.name));
        EXPECT_EQ(read_bytes(watch_ / "已完成" / c.expected), "new " + c.name) << c.name;
        for (const auto& p : c.present) EXPECT_EQ(read_bytes(watch_ / "已完成" / p), "old") << p;
    }
}

TEST_F(IdleFiles, ArchiveBlockedByAFileNamedLikeTheFolder) {
    write_bytes(watch_ / "已完成", "not a folder");
    write_bytes(watch_ / "a.txt", "k");
    // A regular file where the archive folder should be makes the move fail, and both files are
    // left as they were.
    EXPECT_EQ(archive_idle_file(watch_, watch_ / "a.txt", *stamp_at(watch_ / "a.txt")).kind, Archived::failed);
    EXPECT_EQ(read_bytes(watch_ / "a.txt"), "k");
    EXPECT_EQ(read_bytes(watch_ / "已完成"), "not a folder");
}

TEST_F(IdleFiles, BadRenameTakesTheFirstFreeNameAndNeverReplacesOne) {
    // Any case of .txt is replaced by .bad, with the same lowest-free numbering as archiving.
    const std::vector<RenameCase> cases = {
        {"a.b.TXT", {}, "a.b.bad"},
        {"c.txt", {"c.bad"}, "c_1.bad"},
        {"x.txt", {"x.bad", "x_1.bad"}, "x_2.bad"},
        {"y.Txt", {"y.bad", "y_2.bad"}, "y_1.bad"},
    };
    for (const auto& c : cases) {
        // The whole watch folder is rebuilt for each case, so .bad names from earlier cases do not
        // count as taken.
        fs::remove_all(watch_);
        fs::create_directory(watch_);
        for (const auto& p : c.present) write_bytes(watch_ / p, "old " + p);
        write_bytes(watch_ / c.name, "new");

        ASSERT_TRUE(rename_to_bad(watch_ / c.name)) << c.name;
        EXPECT_FALSE(fs::exists(watch_ / c.name));
        EXPECT_EQ(read_bytes(watch_ / c.expected), "new") << c.name;
        for (const auto& p : c.present) EXPECT_EQ(read_bytes(watch_ / p), "old " + p) << p;
    }

    // A link that leads nowhere still holds its name.
    write_bytes(watch_ / "z.txt", "new");
    fs::create_symlink(watch_ / "gone", watch_ / "z.bad");
    ASSERT_TRUE(rename_to_bad(watch_ / "z.txt"));
    EXPECT_TRUE(fs::is_symlink(watch_ / "z.bad"));
    EXPECT_EQ(read_bytes(watch_ / "z_1.bad"), "new");

    // A name of NAME_MAX bytes: the numbered one is shortened to fit.
    const std::string stem(251, 's');
    write_bytes(watch_ / (stem + ".txt"), "long");
    write_bytes(watch_ / (stem + ".bad"), "old");
    ASSERT_TRUE(rename_to_bad(watch_ / (stem + ".txt")));
    // 251 + 4 makes 255 bytes, and "_1" would make 257, so the stem loses two bytes: 249 + 2 + 4 =
    // 255.
    EXPECT_EQ(read_bytes(watch_ / (std::string(249, 's') + "_1.bad")), "long");

    write_bytes(watch_ / "noext", "k");
    // Without a .txt extension nothing is renamed and false is returned.
    EXPECT_FALSE(rename_to_bad(watch_ / "noext"));
    EXPECT_TRUE(fs::exists(watch_ / "noext"));
}

// One claim for the folder: held by one copy at a time, and only while the
// folder locked is the one at the path.
TEST_F(IdleFiles, FolderClaimIsOneCopysAndLetGoWhenThePathNamesAnotherFolder) {
    FolderClaim first = claim_watch_folder(watch_);
    ASSERT_EQ(first.state, FolderClaim::State::ours);
    EXPECT_TRUE(still_named(first.fd.get(), watch_));
    EXPECT_EQ(claim_watch_folder(watch_).state, FolderClaim::State::elsewhere);
    // A link to the folder is the same folder.
    fs::create_directory_symlink(watch_, root() / "link");
    EXPECT_EQ(claim_watch_folder(root() / "link").state, FolderClaim::State::elsewhere);
    // Assigning an empty FolderClaim drops the first claim, so later claims start free.
    first = FolderClaim{};

    // Moved away between the open and the lock, a new folder put at its path.
    const fs::path away = root() / "away";
    // The hook runs after the folder is opened and before it is locked. By then the path names a
    // different folder, so no lock is kept.
    FolderClaim raced = claim_watch_folder(watch_, [&] {
        fs::rename(watch_, away);
        fs::create_directory(watch_);
    });
    EXPECT_EQ(raced.state, FolderClaim::State::moved);
    EXPECT_FALSE(raced.fd);
    // Nothing is held of either folder.
    EXPECT_EQ(claim_watch_folder(away).state, FolderClaim::State::ours);
    FolderClaim now = claim_watch_folder(watch_);
    EXPECT_EQ(now.state, FolderClaim::State::ours);

    fs::rename(watch_, root() / "gone");
    // still_named compares the folder held by the descriptor with whatever the path names now.
    EXPECT_FALSE(still_named(now.fd.get(), watch_));
}

TEST_F(IdleFiles, ArchiveMakesNoFolderButInsideTheWatchFolderThatIsThere) {
    write_bytes(watch_ / "a.txt", "k");
    const FileStamp read = *stamp_at(watch_ / "a.txt");
    fs::rename(watch_, root() / "away");
    // other_file is returned because the watch path no longer names the folder the stamp came
    // from. No 已完成 folder and no watch folder are created anywhere.
    EXPECT_EQ(archive_idle_file(watch_, watch_ / "a.txt", read).kind, Archived::other_file);
    EXPECT_FALSE(fs::exists(watch_));
    EXPECT_EQ(names_in(root() / "away"), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace lanxi
