/*
 * Tests the file helpers of platform/files.hpp through their results and the folder's contents:
 * whole-file atomic writes, bounded reads of paths and of descriptors, numbered free names, and
 * the refusal of paths that hold a NUL. Each test works in its own TempFolder, and the AtomicFile
 * fixture adds helpers that write, read back and list that folder, so a test can check both the
 * bytes and that no stray temporary stays behind. Failures are compared with the text
 * system_error_text gives for an errno, so an expected errno fixes the exact reply.
 */
#include "platform/files.hpp"

#include "fifo_watchdog.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lanxi {
namespace {
namespace fs = std::filesystem;

TEST(WholeFile, WriteThenReadAndTheFailures) {
    const testing::TempFolder temp;
    const fs::path& dir = temp.path();

    // Seven bytes with an embedded NUL, a 0xff byte, a newline and a three-byte UTF-8 character;
    // the explicit length keeps the NUL from ending the string, so the round trip checks raw
    // bytes, not text.
    const std::string bytes("a\0\xff\n中", 7);
    EXPECT_TRUE(write_file_atomically(dir / "f", bytes).ok());
    auto read = read_small_file(dir / "f", 64);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bytes);

    // Writing again replaces the whole file.
    EXPECT_TRUE(write_file_atomically(dir / "f", "x").ok());
    EXPECT_EQ(read_small_file(dir / "f", 64).value(), "x");

    // A folder in the file's place and a missing file are failures, not exceptions.
    fs::create_directory(dir / "folder");
    // Both paths must fail with a non-empty message; the streamed path tells which of the two
    // failed.
    for (const fs::path& p : {dir / "folder", dir / "missing"}) {
        auto r = read_small_file(p, 64);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_FALSE(r.error().empty()) << p;
    }
    // The atomic write creates no missing parent chain, and it does not replace a folder standing
    // in the target's place.
    EXPECT_FALSE(write_file_atomically(dir / "no" / "such" / "f", "x").ok());
    EXPECT_FALSE(write_file_atomically(dir / "folder", "x").ok());
}

TEST(SmallFile, OnlyARegularFileWithinTheLimitIsRead) {
    const testing::TempFolder temp;
    const fs::path& dir = temp.path();
    // full holds exactly LIMIT bytes and over one more, so the limit is inclusive: 16 bytes are
    // read, 17 are refused with EFBIG.
    constexpr std::uint64_t LIMIT = 16;
    const std::string full(LIMIT, 'a');
    std::ofstream(dir / "full") << full;
    std::ofstream(dir / "over") << full << 'b';
    fs::create_symlink(dir / "full", dir / "link");
    // Following this link meets a device that is not a regular file, which must fail with EINVAL
    // instead of reading zeros without end.
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Far over the limit, and sparse: refused before anything is read.
    UniqueFd sparse(::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // A length of 1 GiB with no data written; EFBIG here shows the size is judged before any byte
    // is read.
    ASSERT_EQ(::ftruncate(sparse.get(), std::int64_t{1} << 30), 0);

    struct Case {
        const char* name;
        Links links;
        std::string read;  // the bytes, or the failure's text in <>
    };
    // Turns an errno into the same angle-bracketed form the loop builds from a failed result, so
    // one string column holds both outcomes.
    const auto failed = [](int err) { return "<" + system_error_text(err) + ">"; };
    const std::vector<Case> table = {
        {"full", Links::follow, full},
        {"link", Links::follow, full},
        {"link", Links::refuse, failed(ELOOP)},
        {"over", Links::follow, failed(EFBIG)},
        {"sparse", Links::follow, failed(EFBIG)},
        {"zero", Links::follow, failed(EINVAL)},
        {"fifo", Links::follow, failed(EINVAL)},
        {"folder", Links::follow, failed(EISDIR)},
        {"missing", Links::follow, failed(ENOENT)},
    };
    // Started before the reads: should a read open the FIFO and block, the watchdog opens the
    // other end after its bound, the loop ends, and fired() reports it.
    testing::FifoWatchdog watchdog(dir);
    for (const Case& c : table) {
        const auto r = read_small_file(dir / c.name, LIMIT, c.links);
        EXPECT_EQ(r ? *r : "<" + r.error() + ">", c.read) << c.name;
    }
    EXPECT_FALSE(watchdog.fired()) << "a read waited on a FIFO";
}

// A pipe is taken as it comes only where streams are asked for: what it holds
// now, without waiting for its writer, and no more than the bound.
TEST(BoundedRead, StreamsAreReadAsTheyComeOrRefused) {
    const testing::TempFolder temp;
    const fs::path& dir = temp.path();
    constexpr std::uint64_t LIMIT = 16;
    std::ofstream(dir / "file") << "0123456789";
    fs::create_directory(dir / "folder");
    struct Case {
        const char* what;
        std::string pipe;  // the bytes a pipe holds; none: the path `name` is read
        const char* name;
        // Where the descriptor is put with lseek before the read; the read goes on from there, so
        // 4 on the ten-byte file gives its last six bytes.
        off_t from;
        Streams streams;
        // The errno expected in BoundedRead::error, 0 for success; on each failure listed the
        // bytes are expected empty.
        int error;
        std::string bytes;
    };
    const std::vector<Case> table = {
        {"a pipe as it comes", "a\nb", nullptr, 0, Streams::as_they_come, 0, "a\nb"},
        {"an empty pipe", "", nullptr, 0, Streams::as_they_come, 0, ""},
        {"a pipe at the bound", std::string(LIMIT, 'x'), nullptr, 0, Streams::as_they_come, 0, std::string(LIMIT, 'x')},
        {"a pipe past the bound", std::string(LIMIT + 1, 'x'), nullptr, 0, Streams::as_they_come, EFBIG, ""},
        {"a pipe refused", "a\n", nullptr, 0, Streams::refuse, EINVAL, ""},
        {"a file from where it stands", "", "file", 4, Streams::refuse, 0, "456789"},
        {"a file with streams allowed", "", "file", 0, Streams::as_they_come, 0, "0123456789"},
        {"a folder refused", "", "folder", 0, Streams::refuse, EISDIR, ""},
        {"a folder read", "", "folder", 0, Streams::as_they_come, EISDIR, ""},
    };
    for (const Case& c : table) {
        UniqueFd fd;
        UniqueFd writer;  // kept open: the read must not wait for the end of the pipe
        if (c.name) {
            // Opened without blocking, the folder included; whether the open worked is checked
            // after both branches.
            fd = UniqueFd(::open((dir / c.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_EQ(::lseek(fd.get(), c.from, SEEK_SET), c.from) << c.what;
        } else {
            int ends[2];
            // Both ends are non-blocking, so neither the filling write below nor a read of an
            // emptied pipe can stall the test.
            ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
            fd = UniqueFd(ends[0]);
            writer = UniqueFd(ends[1]);
            // The whole content must go in with one write; a pipe with 17 bytes gives EFBIG, while
            // exactly 16 is accepted.
            ASSERT_EQ(::write(writer.get(), c.pipe.data(), c.pipe.size()), static_cast<ssize_t>(c.pipe.size()));
        }
        ASSERT_TRUE(fd) << c.what;
        const BoundedRead read = read_bounded(fd.get(), LIMIT, c.streams);
        EXPECT_EQ(read.error, c.error) << c.what;
        EXPECT_EQ(read.bytes, c.bytes) << c.what;
    }
}

// A numbered name past NAME_MAX bytes shortens its stem without splitting a
// character, whether the stem is UTF-8 or not.
TEST(FreeName, NumberedNameFitsAndSplitsNoCharacter) {
    const std::string han = "\u4E2D";           // 3 bytes
    const std::string face = "\U0001F600";      // 4 bytes
    // Repeats a UTF-8 unit n times, to build stems of a known byte length.
    auto times = [](const std::string& unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string name;
        std::string stem;
        std::string expected;  // the stem of "<stem>_1.txt"
    };
    // Each stem is sized so that stem plus "_1.txt" passes 255 bytes: a 251-byte stem gives 257,
    // so the stem is cut to 249. The cut then steps back to the start of any character it would
    // split, so 248 'a' plus a three-byte character keeps only the 248 'a'. Bytes that form no
    // complete character, such as a lone E4 B8, count one by one and are kept.
    const std::vector<Case> cases = {
        {"short", "abc", "abc"},
        {"ASCII", std::string(251, 'a'), std::string(249, 'a')},
        {"three-byte characters", times(han, 83) + "ab", times(han, 83)},
        {"a character across the cut", std::string(248, 'a') + han, std::string(248, 'a')},
        {"four-byte character across the cut", std::string(247, 'a') + face, std::string(247, 'a')},
        {"no UTF-8 at all", std::string(251, '\xFF'), std::string(249, '\xFF')},
        {"a cut sequence counts byte by byte", std::string(247, 'a') + "\xE4\xB8" + "zz", std::string(247, 'a') + "\xE4\xB8"},
        {"a valid character among invalid bytes", std::string(247, '\xFF') + han, std::string(247, '\xFF')},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tried;
        // The callback stands in for creating the file: it records each name tried and answers
        // EEXIST to the first, so after the plain name the first numbered name is tried.
        auto taken = take_free_name("/nowhere", c.stem + ".txt", c.stem, ".txt", [&](const fs::path& p) {
            tried.push_back(p.filename().native());
            return tried.size() == 1 ? EEXIST : 0;
        });
        ASSERT_TRUE(taken.ok()) << c.name;
        // Exactly two tries: the plain name, then the first numbered one, which the callback
        // accepts by returning 0.
        ASSERT_EQ(tried.size(), 2u) << c.name;
        EXPECT_EQ(tried[1], c.expected + "_1.txt") << c.name;
        EXPECT_LE(tried[1].size(), 255u) << c.name;
    }
}

class AtomicFile : public ::testing::Test {
protected:

    // A failed ASSERT in a void helper returns only from the helper; the calling test goes on,
    // marked failed.
    void put(const fs::path& path, std::string_view bytes) { ASSERT_TRUE(write_file_atomically(path, bytes).ok()); }
    std::string bytes_of(const fs::path& path) {
        // A 1 MiB limit, far over any file written here; a failure comes back as its text in <> so
        // it shows up in a compared value.
        auto r = read_small_file(path, 1u << 20);
        return r ? *r : "<" + r.error() + ">";
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Sorted names of the folder's direct entries, so a test can compare the whole listing and
        // catch any temporary left behind.
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().native());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempFolder temp_;
    // Initialised after temp_ because members are initialised in declaration order; swapping these
    // two lines would read the path of a TempFolder not yet made.
    const fs::path dir_ = temp_.path();
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNothingElse) {
    const fs::path target = dir_ / "c.json";
    EXPECT_TRUE(write_file_atomically(target, "first, a longer text").ok());
    EXPECT_TRUE(write_file_atomically(target, "second").ok());
    EXPECT_EQ(bytes_of(target), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"c.json"});

    // A link or FIFO under a name a temporary once had is neither written
    // through, waited on nor removed.
    put(dir_ / "elsewhere", "other");
    // One name carries this process's pid; the write must succeed beside both without following
    // the link into elsewhere or opening the FIFO.
    const fs::path link = dir_ / ("c.json.tmp-" + std::to_string(getpid()));
    const fs::path fifo = dir_ / "c.json.tmp-1";
    fs::create_symlink(dir_ / "elsewhere", link);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(write_file_atomically(target, "third").ok());
    EXPECT_EQ(bytes_of(target), "third");
    EXPECT_EQ(bytes_of(dir_ / "elsewhere"), "other");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_fifo(fifo));
    std::vector<std::string> expected = {"c.json", link.filename(), fifo.filename(), "elsewhere"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(AtomicFile, FailuresLeaveTheOldStateAndNoTemporary) {
    // A folder in the file's place cannot be replaced.
    fs::create_directory(dir_ / "folder.json");
    // The error text must be exactly that of EISDIR, and the listing shows no temporary was left
    // beside the folder.
    const auto err = write_file_atomically(dir_ / "folder.json", "x");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), system_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
    EXPECT_EQ(names(), std::vector<std::string>{"folder.json"});

    // A missing parent folder gives ENOENT and creates nothing in the test folder.
    EXPECT_EQ(write_file_atomically(dir_ / "missing" / "c.json", "x").error(), system_error_text(ENOENT));
    EXPECT_EQ(names(), std::vector<std::string>{"folder.json"});
}

TEST_F(AtomicFile, FilesNamedLikeTemporariesAreLeftAlone) {
    // A user's own files, and the live temporaries of copies of the program
    // in other pid namespaces: the pid in a name says nothing here.
    const std::string live = std::to_string(getppid());
    const std::vector<std::string> kept = {
        "c.json.tmp-" + live,
        "c.json.tmp-999999999",  // above any pid the system hands out
        "c.json.tmp-099999999",  // the same with a leading zero
        "c.json.tmp-" + std::to_string(getpid()),
        "d.json.tmp-999999999",
        "c.json.tmp-12x",
        "c.json.old",
    };
    // Each file holds text naming itself, so any swap or overwrite shows in the checks below.
    for (const auto& n : kept) put(dir_ / n, "k " + n);

    ASSERT_TRUE(write_file_atomically(dir_ / "c.json", "new").ok());
    std::vector<std::string> expected = kept;
    expected.push_back("c.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    for (const auto& n : kept) EXPECT_EQ(bytes_of(dir_ / n), "k " + n);
    EXPECT_EQ(bytes_of(dir_ / "c.json"), "new");
}

TEST_F(AtomicFile, SavesOfOnePathAtOnceEachWriteAWholeFile) {
    // Threads that save one path share no temporary: each save succeeds, the
    // file holds one of them whole, and nothing else is left.
    const fs::path target = dir_ / "c.json";
    // Eight threads each write 4096 bytes of one letter, 'a' to 'h', so a file mixing two saves
    // would match none of the texts.
    constexpr int SAVES = 8;
    std::vector<std::string> texts;
    for (int i = 0; i < SAVES; ++i) texts.push_back(std::string(4096, static_cast<char>('a' + i)));
    std::vector<std::string> errors(SAVES);
    std::vector<std::thread> savers;
    for (int i = 0; i < SAVES; ++i)
        savers.emplace_back([&, i] { errors[i] = write_file_atomically(target, texts[i]).error(); });
    for (auto& t : savers) t.join();
    // An empty error text means success; every slot must still be empty after the joins.
    EXPECT_EQ(errors, std::vector<std::string>(SAVES));
    // The final file must equal one of the texts whole.
    EXPECT_NE(std::find(texts.begin(), texts.end(), bytes_of(target)), texts.end());
    EXPECT_EQ(names(), std::vector<std::string>{"c.json"});
}

TEST_F(AtomicFile, PathWithANulIsRefusedByEveryReadAndWrite) {
    put(dir_ / "victim", "kept");
    // A NUL at the start, at the end, and before a suffix; each must be refused with EINVAL, since
    // the system would see only the text up to the NUL, which for the last two is the existing
    // victim.
    for (const std::string& text : {std::string(1, '\0') + (dir_ / "victim").native(),
                                    (dir_ / "victim").native() + std::string(1, '\0'),
                                    (dir_ / "victim").native() + std::string("\0.tmp", 5)}) {
        const fs::path p(text);
        EXPECT_EQ(write_file_atomically(p, "x").error(), system_error_text(EINVAL));
        auto r = read_small_file(p, 64);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), system_error_text(EINVAL));
        EXPECT_TRUE(path_holds_nul(p));
    }
    // The same path without a NUL is not flagged, and the victim keeps its bytes and is the only
    // entry, so no call reached it.
    EXPECT_FALSE(path_holds_nul(dir_ / "victim"));
    EXPECT_EQ(bytes_of(dir_ / "victim"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"victim"});
}

}  // namespace
}  // namespace lanxi
