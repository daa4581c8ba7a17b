/*
 * Tests where the loader module is released and which copy is used. The fixture gives each test a
 * scratch root holding program, local and temp places, and fresh_places resets them. Each test
 * plants files, modes, links or owners there, calls ensure_webview2_loader with those places, and
 * checks the path returned and what was left behind. A copy is expected to be taken only if it
 * holds the carried bytes, sits in a folder only the user can write, and cannot be written by
 * group or others. Other tests cover folder modes under any umask, fallback when file calls fail,
 * load errors on standard error, and the export report for the built module.
 */
#include "bootstrap/webview2_loader.hpp"
#include "platform/folders.hpp"

#include "failing_calls.hpp"
#include "idle_test_support.hpp"
#include "temp_folder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lanxi {
namespace {

using testing::names_in;

// Reads the whole file as bytes. A missing file reads as an empty string, because the stream fails
// and the iterator range is empty.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates parent folders first, so a file can be planted at any depth. Tests also use it to put a
// plain file where a folder is expected.
void write_all(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// The carried image as a string, so it can be compared with file contents.
std::string image_bytes() {
    auto image = loader_image();
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// A user who is not the one running the tests.
constexpr uid_t OTHER_USER = 65534;

// lstat describes a link itself, not its target, so planted symlinks are seen as links. A failed
// call is recorded, and the zeroed stat is still returned.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}
// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
mode_t mode_of(const fs::path& p) { return stat_of(p).st_mode & 07777; }

// Sets the umask for the life of the object.
class UmaskGuard {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved_;
};

// root is initialised from scratch.path(). Members initialise in declaration order, so scratch
// must stay declared above root.
class LoaderProvisioning : public ::testing::Test {
protected:
    testing::TempFolder scratch;
    const fs::path root = scratch.path();
    fs::path program, local, temp;

    void SetUp() override { fresh_places(); }
    // The program's folder and the temporary folder, empty; nothing else.
    void fresh_places() {
        program = root / "program";
        local = root / "local";
        temp = root / "temp";
        // Empties the whole root, so each case starts from nothing. local is not recreated; each
        // test decides whether it exists.
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        fs::create_directories(program);
        fs::create_directories(temp);
    }

    // places(false) leaves out the local data folder, as on a system that has none.
    LoaderPlaces places(bool with_local = true) const {
        return LoaderPlaces{program, with_local ? std::optional<fs::path>(local) : std::nullopt, temp};
    }
    fs::path local_target() const { return local / "MorvaLanxi" / "runtime" / LOADER_FILE_NAME; }
    fs::path temp_target() const { return temp / "MorvaLanxi" / LOADER_FILE_NAME; }
    // The folder in the temporary folder that is this user's alone.
    fs::path own_temp_folder() const { return temp / ("MorvaLanxi-" + std::to_string(::geteuid())); }
    fs::path own_temp_target() const { return own_temp_folder() / LOADER_FILE_NAME; }
    // Makes a folder refuse a release: a folder that is not empty stands at the module's name.
    static void block_release(const fs::path& folder) { fs::create_directories(folder / LOADER_FILE_NAME / "busy"); }
};

// The module built beside the test program must equal the carried image, and must start with the
// ELF magic bytes.
TEST_F(LoaderProvisioning, CarriedImageIsTheBuiltModule) {
    EXPECT_EQ(loader_file_size(), loader_image().size());
    fs::path built = exe_dir() / LOADER_FILE_NAME;
    ASSERT_TRUE(fs::exists(built));
    EXPECT_EQ(read_all(built), image_bytes());
    EXPECT_EQ(image_bytes().substr(0, 4), "\x7f" "ELF");
}

// A correct image beside the program is returned as it stands, and no other folder is created.
TEST_F(LoaderProvisioning, TheImageBesideTheProgramIsUsedUnchanged) {
    write_all(program / LOADER_FILE_NAME, image_bytes());
    EXPECT_EQ(ensure_webview2_loader(places()), program / LOADER_FILE_NAME);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(temp / "MorvaLanxi"));
}

// Files planted where the module is looked for. None of them is taken: the
// module comes out of a folder only the user can write, holding the carried
// bytes, or there is none.
TEST_F(LoaderProvisioning, OnlyTheCarriedBytesInTheUsersOwnFolderAreTaken) {
    // Flipping the low bit of the middle byte keeps the size but changes the content, so a
    // size-only check would accept this copy.
    const std::string other_bytes = [] {
        std::string b = image_bytes();
        b[b.size() / 2] ^= 1;
        return b;
    }();
    const fs::path beside = program / LOADER_FILE_NAME;
    // A file at local stops the first folder from being made, and block_release stops the program
    // folder. Together they push the search on to the temporary folder.
    const auto fail_earlier_folders = [&] {
        write_all(local, "a file where the folder should be");
        block_release(program);
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::function<std::optional<fs::path>()> taken;
        std::function<void()> then;  // what is left where
    };
    // Each row plants something, names the path expected back (or none), and may then check what
    // became of the planted file.
    const std::vector<Case> table = {
        {"the right size but other bytes beside the program",
         [&] { write_all(beside, other_bytes); }, [&] { return local_target(); },
         [&] { EXPECT_TRUE(read_all(beside) == other_bytes) << "the planted file was changed"; }},
        {"the right size but other bytes in the first folder",
         [&] { write_all(local_target(), other_bytes); }, [&] { return local_target(); }, nullptr},
        {"the image beside the program, in a folder others can write",
         [&] {
             write_all(beside, image_bytes());
             // perms::all is 0777, so others can write the program folder. Its copy is passed over
             // even though the bytes are right.
             fs::permissions(program, fs::perms::all);
         },
         [&] { return local_target(); },
         [&] { EXPECT_TRUE(read_all(beside) == image_bytes()) << "the planted file was changed"; }},
        {"the image in the temporary folder's own folder, which others can write",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             // The shared subfolder in temp is writable by all, so the user's own subfolder is
             // used instead.
             fs::permissions(temp / "MorvaLanxi", fs::perms::all);
         },
         [&] { return own_temp_target(); }, nullptr},
        {"the image under a temporary folder others can write, without the sticky bit",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             // A temp folder writable by all without the sticky bit lets others replace entries in
             // it, so no candidate under it is expected.
             fs::permissions(temp, fs::perms::all);
         },
         [] { return std::nullopt; }, nullptr},
        {"the image under a temporary folder others can write, with the sticky bit (as /tmp)",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             // With the sticky bit, only an entry's owner can remove or rename it, so the shared
             // subfolder is accepted.
             fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
         },
         [&] { return temp_target(); }, nullptr},
        {"a link to the image beside the program",
         [&] {
             write_all(root / "elsewhere" / LOADER_FILE_NAME, image_bytes());
             // A link beside the program is not taken and is left as a link.
             fs::create_symlink(root / "elsewhere" / LOADER_FILE_NAME, beside);
         },
         [&] { return local_target(); }, [&] { EXPECT_TRUE(fs::is_symlink(beside)); }},
        {"a link to the image in the first folder",
         [&] {
             write_all(root / "elsewhere" / LOADER_FILE_NAME, image_bytes());
             fs::create_directories(local_target().parent_path());
             // A link in the first folder is expected to be replaced by a real file holding the
             // image.
             fs::create_symlink(root / "elsewhere" / LOADER_FILE_NAME, local_target());
         },
         [&] { return local_target(); }, [&] { EXPECT_FALSE(fs::is_symlink(local_target())); }},
        {"the image beside the program, mode 0666",
         [&] {
             write_all(beside, image_bytes());
             // A copy that anyone can write is skipped, and its mode is not changed.
             fs::permissions(beside, fs::perms(0666));
         },
         [&] { return local_target(); }, [&] { EXPECT_EQ(mode_of(beside), 0666u) << "the planted file was changed"; }},
        {"the image beside the program, which its group can write",
         [&] {
             write_all(beside, image_bytes());
             fs::permissions(beside, fs::perms(0664));
         },
         [&] { return local_target(); }, nullptr},
        {"the image in the first folder, mode 0666",
         [&] {
             write_all(local_target(), image_bytes());
             fs::permissions(local_target(), fs::perms(0666));
         },
         [&] { return local_target(); }, nullptr},
    };
    // For whatever is taken, the content must equal the image and no group or other write bit may
    // be set.
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        fresh_places();
        c.plant();
        const auto taken = ensure_webview2_loader(places());
        EXPECT_EQ(taken, c.taken());
        if (taken) {
            EXPECT_TRUE(read_all(*taken) == image_bytes()) << *taken << " does not hold the image";
            EXPECT_EQ(mode_of(*taken) & (S_IWGRP | S_IWOTH), 0u) << *taken << " can be written by others";
        }
        if (c.then) c.then();
    }
}

// Files of another user where the module is looked for: none is taken, since
// whoever owns the file can change the code mapped from it.
TEST_F(LoaderProvisioning, AFileOfAnotherUserIsNotTaken) {
    // Only root can give a file away.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
    const fs::path beside = program / LOADER_FILE_NAME;
    const fs::path theirs = root / "theirs" / LOADER_FILE_NAME;
    // chown needs root, which is why the test is skipped otherwise.
    const auto give_away = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), OTHER_USER, OTHER_USER), 0) << p; };
    struct Case {
        const char* what;
        fs::path at;                    // the file the other user owns
        std::function<void()> plant;
    };
    const std::vector<Case> table = {
        {"another user's image beside the program", beside,
         [&] {
             write_all(beside, image_bytes());
             give_away(beside);
         }},
        {"a hard link beside the program to another user's image", theirs,
         [&] {
             write_all(theirs, image_bytes());
             give_away(theirs);
             // The link shares the other user's inode, so ownership has to be checked on the file
             // itself, not on the path where it appears.
             fs::create_hard_link(theirs, beside);
         }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        fresh_places();
        c.plant();
        EXPECT_EQ(ensure_webview2_loader(places()), local_target());
        EXPECT_TRUE(read_all(local_target()) == image_bytes());
        // The copy released to the local folder belongs to the user running the test.
        EXPECT_EQ(stat_of(local_target()).st_uid, ::geteuid());
        EXPECT_EQ(stat_of(c.at).st_uid, OTHER_USER) << "the planted file was changed";
    }
    // In a folder of the user's own, such a file is replaced by the user's copy.
    fresh_places();
    // Here the foreign file is in the local target itself. It is expected to be replaced, so the
    // result is owned by the running user.
    write_all(local_target(), image_bytes());
    give_away(local_target());
    EXPECT_EQ(ensure_webview2_loader(places()), local_target());
    EXPECT_EQ(stat_of(local_target()).st_uid, ::geteuid());
}

TEST_F(LoaderProvisioning, TheCopyWrittenHasItsOwnModeWhateverTheUmask) {
    using testing::CallFault;
    using testing::FileCall;
    // With umask 0, any mode left to the umask would come out wider. The expected 0644 and 0700
    // must therefore be set explicitly.
    const UmaskGuard open_umask(0);
    // However the file gets its name: unnamed first, or under a random name.
    struct Way {
        const char* what;
        std::optional<FileCall> fails;
        int err;
    };
    // Each row makes one file call fail in the target folder with the given errno. Every way of
    // naming the file must give the same result.
    const std::vector<Way> ways = {
        {"an unnamed file", std::nullopt, 0},
        {"no unnamed files", FileCall::open_unnamed, EOPNOTSUPP},
        {"no /proc to name the unnamed file", FileCall::link_through_proc, ENOENT},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        fresh_places();
        std::optional<CallFault> armed;
        // armed lives only for this iteration, so the fault never leaks into the next way.
        if (way.fails) armed.emplace(*way.fails, local_target().parent_path(), way.err);
        EXPECT_EQ(ensure_webview2_loader(places()), local_target());
        EXPECT_EQ(mode_of(local_target()), 0644u);
        EXPECT_EQ(mode_of(local_target().parent_path()), 0700u);
        // Only the module remains, so no temporary file is left behind on any path.
        EXPECT_EQ(names_in(local_target().parent_path()), std::vector<std::string>{LOADER_FILE_NAME});
    }
}

TEST_F(LoaderProvisioning, AModuleThatCannotBeLoadedSaysWhyOnStandardError) {
    const fs::path broken = root / LOADER_FILE_NAME;
    write_all(broken, std::string(4096, 'x'));  // no module, and longer than a module's header
    ::testing::internal::CaptureStderr();
    // The return value is not checked; only what is written to standard error is tested.
    load_webview2_loader(broken);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(broken.string()), std::string::npos) << told;
    EXPECT_NE(told.find("ELF"), std::string::npos) << told;  // the dynamic loader's own reason
}

TEST_F(LoaderProvisioning, AFolderOfAnotherUserIsNotTaken) {
    // Only root can give a folder away.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
    write_all(local, "a file where the folder should be");
    block_release(program);
    write_all(temp_target(), image_bytes());
    // The shared subfolder now belongs to another user, so it must be skipped and left untouched.
    ASSERT_EQ(::chown((temp / "MorvaLanxi").c_str(), OTHER_USER, OTHER_USER), 0);
    EXPECT_EQ(ensure_webview2_loader(places()), own_temp_target());
    EXPECT_EQ(stat_of(temp / "MorvaLanxi").st_uid, OTHER_USER);
}

// Two users share one temporary folder, as /tmp: the one who comes second
// still gets a module, in a folder of their own, even when the first one has
// also taken the name that folder would have.
TEST_F(LoaderProvisioning, EachUserOfASharedTemporaryFolderGetsAModule) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
    const std::string own_name = own_temp_folder().filename().string();
    // Two rounds. In the first, the other user takes only the shared name. In the second, they
    // also make a folder with this user's own name.
    const std::vector<std::vector<std::string>> taken_first = {{}, {own_name}};
    for (const auto& squatted : taken_first) {
        SCOPED_TRACE(squatted.empty() ? "the shared name taken" : "the shared name and the user's own taken");
        fresh_places();
        // mkdtemp makes the scratch root 0700. 0755 lets the other user reach temp through it.
        fs::permissions(root, fs::perms(0755));
        fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
        // Only temp is given, so every candidate lies in the shared folder.
        const LoaderPlaces shared{std::nullopt, std::nullopt, temp};
        // The other user comes first.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // setgid comes first: once setuid has dropped root, the group can no longer be
            // changed.
            bool ok = ::setgid(OTHER_USER) == 0 && ::setuid(OTHER_USER) == 0 &&
                      ensure_webview2_loader(shared) == temp_target();
            // The squatting folder is made after the child's own module, while the child runs as
            // the other user, so that user owns it.
            for (const std::string& name : squatted) ok = ok && ::mkdir((temp / name).c_str(), 0700) == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // _exit above keeps the child from running the parent's test teardown. Its exit status is
        // the only result.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user got no module";
        ASSERT_EQ(stat_of(temp / "MorvaLanxi").st_uid, OTHER_USER);

        const auto mine = ensure_webview2_loader(shared);
        ASSERT_TRUE(mine.has_value());
        const fs::path folder = mine->parent_path();
        // If this user's name is taken, the module goes to a new folder directly in temp whose
        // name starts with own_name followed by "-". rfind(prefix, 0) == 0 tests that prefix.
        if (squatted.empty()) {
            EXPECT_EQ(folder, own_temp_folder());
        } else {
            EXPECT_EQ(folder.parent_path(), temp);
            EXPECT_EQ(folder.filename().string().rfind(own_name + "-", 0), 0u) << folder;
        }
        EXPECT_EQ(stat_of(folder).st_uid, ::geteuid());
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_TRUE(read_all(*mine) == image_bytes());
        EXPECT_TRUE(read_all(temp_target()) == image_bytes()) << "the other user's module was changed";
    }
}

TEST_F(LoaderProvisioning, FoldersAreCreatedForTheUserAlone) {
    // A TMPDIR that names a folder not there yet still gives its candidate.
    const fs::path missing = root / "missing" / "tmp";
    // TMPDIR is put back when the test ends.
    const auto tmpdir = testing::EnvGuard::set("TMPDIR", missing.string());
    const LoaderPlaces from_system = loader_places_from_system();
    // TMPDIR is taken even though the folder does not exist yet.
    EXPECT_EQ(from_system.temp_dir, missing);

    write_all(local, "a file where the folder should be");
    block_release(program);
    // Every level created on the way to the target, from root/missing down, must be owner-only
    // (0700).
    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{program, local, missing}), missing / "MorvaLanxi" / LOADER_FILE_NAME);
    for (const fs::path& made : {root / "missing", missing, missing / "MorvaLanxi"})
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;

    // With only a local folder given, the runtime subfolder under it is made owner-only as well.
    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{std::nullopt, root / "appdata", std::nullopt}),
              root / "appdata" / "MorvaLanxi" / "runtime" / LOADER_FILE_NAME);
    EXPECT_EQ(fs::status(root / "appdata" / "MorvaLanxi" / "runtime").permissions(), fs::perms::owner_all);
}

// A wrong-size file beside the program is left as it was, and the image goes to the local folder.
TEST_F(LoaderProvisioning, WrongSizeBesideWithLocalDataReleasesThere) {
    write_all(program / LOADER_FILE_NAME, "short");
    EXPECT_EQ(ensure_webview2_loader(places()), local_target());
    EXPECT_EQ(read_all(local_target()), image_bytes());
    EXPECT_EQ(read_all(program / LOADER_FILE_NAME), "short");
}

// Without a local folder, the file beside the program is replaced in place, and no temporary name
// is left beside it.
TEST_F(LoaderProvisioning, WrongSizeBesideWithoutLocalDataIsReplaced) {
    write_all(program / LOADER_FILE_NAME, "short");
    EXPECT_EQ(ensure_webview2_loader(places(false)), program / LOADER_FILE_NAME);
    EXPECT_EQ(read_all(program / LOADER_FILE_NAME), image_bytes());
    EXPECT_EQ(names_in(program), std::vector<std::string>{LOADER_FILE_NAME});
}

// The blocking folder at the module's name is still there, so the release in the program folder
// left it alone.
TEST_F(LoaderProvisioning, FallsBackToTheTemporaryFolderWhenEarlierFoldersFail) {
    write_all(local, "a file where the folder should be");
    block_release(program);
    EXPECT_EQ(ensure_webview2_loader(places()), temp_target());
    EXPECT_EQ(read_all(temp_target()), image_bytes());
    EXPECT_EQ(names_in(program), std::vector<std::string>{LOADER_FILE_NAME});
    EXPECT_TRUE(fs::is_directory(program / LOADER_FILE_NAME));
}

// Falls through to the program folder. The only entry left in the local folder is the blocking
// one, so the temporary file was removed.
TEST_F(LoaderProvisioning, TargetThatCannotBeReplacedDropsItsTemporaryFile) {
    // A non-empty folder in the target's place can be neither removed nor renamed over.
    write_all(local_target() / "busy", "x");
    EXPECT_EQ(ensure_webview2_loader(places()), program / LOADER_FILE_NAME);
    EXPECT_EQ(names_in(local_target().parent_path()), std::vector<std::string>{LOADER_FILE_NAME});
}

TEST_F(LoaderProvisioning, AFileThatLooksLikeATemporaryIsLeftAlone) {
    // A file with a temporary-looking name that this call did not make is neither removed nor
    // overwritten.
    const fs::path look_alike = local_target().parent_path() / "WebView2Loader.dll.tmp";
    write_all(look_alike, "partial");
    EXPECT_EQ(ensure_webview2_loader(places()), local_target());
    EXPECT_EQ(read_all(local_target()), image_bytes());
    EXPECT_EQ(read_all(look_alike), "partial");
    EXPECT_EQ(names_in(local_target().parent_path()),
              (std::vector<std::string>{LOADER_FILE_NAME, "WebView2Loader.dll.tmp"}));
}

TEST_F(LoaderProvisioning, NoUsableFolderGivesNone) {
    write_all(local, "file");
    block_release(program);
    // Under a temporary folder that anyone can write and that is not sticky, no folder is the user's.
    fs::permissions(temp, fs::perms::all);
    EXPECT_EQ(ensure_webview2_loader(places()), std::nullopt);
    EXPECT_EQ(names_in(temp), (std::vector<std::string>{"MorvaLanxi", own_temp_folder().filename().string()}))
        << "a folder was left behind";
    // With no places at all, there is no candidate and the result is none.
    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{}), std::nullopt);
}

TEST_F(LoaderProvisioning, FoldersFollowTheirConditions) {
    // Order of candidates: local runtime, program folder, shared temp subfolder, then the user's
    // own temp subfolder.
    EXPECT_EQ(loader_folders(places()), (std::vector<fs::path>{local / "MorvaLanxi" / "runtime", program,
                                                               temp / "MorvaLanxi", own_temp_folder()}));
    // An empty local path still gives a relative runtime path, while absent places add nothing.
    EXPECT_EQ(loader_folders(LoaderPlaces{std::nullopt, fs::path(""), std::nullopt}),
              (std::vector<fs::path>{fs::path("MorvaLanxi") / "runtime"}));
}

TEST(DllcheckReport, TheBuiltModuleResolvesAllFiveEntries) {
    fs::path built = exe_dir() / LOADER_FILE_NAME;
    // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here rather than
    // later.
    void* module = dlopen(built.c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    Json report = dllcheck_report(built, module);
    EXPECT_EQ(report["all_resolved"], true);
    EXPECT_EQ(report["module_loaded"], true);
    EXPECT_EQ(report["dll_released_to"], built.string());
    for (const Json& entry : report["entries"]) EXPECT_EQ(entry["resolved"], true) << entry["name"];

    // A module other than ours lacks the entries; no module resolves none.
    void* other = dlopen(nullptr, RTLD_NOW);
    EXPECT_EQ(dllcheck_report(std::nullopt, other)["all_resolved"], false);
    Json none = dllcheck_report(std::nullopt, nullptr);
    EXPECT_EQ(none["module_loaded"], false);
    EXPECT_EQ(none["dll_released_to"], "");
    // The report lists every expected export even when no module is loaded.
    EXPECT_EQ(none["entries"].size(), WEBVIEW2_EXPORTS.size());

    using Compare = int (*)(const char*, const char*, int*);
    // Returns 0 on success and puts the sign of the comparison in result. result starts at 9, so a
    // call that never writes it would show.
    auto compare = reinterpret_cast<Compare>(dlsym(module, "CompareBrowserVersions"));
    int result = 9;
    EXPECT_EQ(compare("2.50.6", "2.50", &result), 0);
    EXPECT_EQ(result, 1);
    // Components compare as numbers: 9 < 10 gives -1, where a text comparison would put "1.9"
    // after "1.10.0".
    EXPECT_EQ(compare("1.9", "1.10.0", &result), 0);
    EXPECT_EQ(result, -1);
    // Missing components count as zero, so "3" equals "3.0.0". A component that is not a number
    // makes the call fail.
    EXPECT_EQ(compare("3", "3.0.0", &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_NE(compare("3.x", "3", &result), 0);
}

}  // namespace
}  // namespace lanxi
