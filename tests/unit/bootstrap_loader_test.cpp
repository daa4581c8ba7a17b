#include "bootstrap/webview2_loader.hpp"
#include "platform/folders.hpp"

#include "idle_test_support.hpp"
#include "temp_folder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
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

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string image_bytes() {
    auto image = loader_image();
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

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
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        fs::create_directories(program);
        fs::create_directories(temp);
    }

    LoaderPlaces places(bool with_local = true) const {
        return LoaderPlaces{program, with_local ? std::optional<fs::path>(local) : std::nullopt, temp};
    }
    fs::path local_target() const { return local / "MorvaLanxi" / "runtime" / LOADER_FILE_NAME; }
    fs::path temp_target() const { return temp / "MorvaLanxi" / LOADER_FILE_NAME; }
    // Makes a folder refuse a release: a folder that is not empty stands at the module's name.
    static void block_release(const fs::path& folder) { fs::create_directories(folder / LOADER_FILE_NAME / "busy"); }
};

TEST_F(LoaderProvisioning, CarriedImageIsTheBuiltModule) {
    EXPECT_EQ(loader_file_size(), loader_image().size());
    fs::path built = exe_dir() / LOADER_FILE_NAME;
    ASSERT_TRUE(fs::exists(built));
    EXPECT_EQ(read_all(built), image_bytes());
    EXPECT_EQ(image_bytes().substr(0, 4), "\x7f" "ELF");
}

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
    const std::string other_bytes = [] {
        std::string b = image_bytes();
        b[b.size() / 2] ^= 1;
        return b;
    }();
    const fs::path beside = program / LOADER_FILE_NAME;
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
    const std::vector<Case> table = {
        {"the right size but other bytes beside the program",
         [&] { write_all(beside, other_bytes); }, [&] { return local_target(); },
         [&] { EXPECT_TRUE(read_all(beside) == other_bytes) << "the planted file was changed"; }},
        {"the right size but other bytes in the first folder",
         [&] { write_all(local_target(), other_bytes); }, [&] { return local_target(); }, nullptr},
        {"the image beside the program, in a folder others can write",
         [&] {
             write_all(beside, image_bytes());
             fs::permissions(program, fs::perms::all);
         },
         [&] { return local_target(); },
         [&] { EXPECT_TRUE(read_all(beside) == image_bytes()) << "the planted file was changed"; }},
        {"the image in the temporary folder's own folder, which others can write",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             fs::permissions(temp / "MorvaLanxi", fs::perms::all);
         },
         [] { return std::nullopt; }, nullptr},
        {"the image under a temporary folder others can write, without the sticky bit",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             fs::permissions(temp, fs::perms::all);
         },
         [] { return std::nullopt; }, nullptr},
        {"the image under a temporary folder others can write, with the sticky bit (as /tmp)",
         [&] {
             fail_earlier_folders();
             write_all(temp_target(), image_bytes());
             fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
         },
         [&] { return temp_target(); }, nullptr},
        {"a link to the image beside the program",
         [&] {
             write_all(root / "elsewhere" / LOADER_FILE_NAME, image_bytes());
             fs::create_symlink(root / "elsewhere" / LOADER_FILE_NAME, beside);
         },
         [&] { return local_target(); }, [&] { EXPECT_TRUE(fs::is_symlink(beside)); }},
        {"a link to the image in the first folder",
         [&] {
             write_all(root / "elsewhere" / LOADER_FILE_NAME, image_bytes());
             fs::create_directories(local_target().parent_path());
             fs::create_symlink(root / "elsewhere" / LOADER_FILE_NAME, local_target());
         },
         [&] { return local_target(); }, [&] { EXPECT_FALSE(fs::is_symlink(local_target())); }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        fresh_places();
        c.plant();
        const auto taken = ensure_webview2_loader(places());
        EXPECT_EQ(taken, c.taken());
        if (taken) {
            EXPECT_TRUE(read_all(*taken) == image_bytes()) << *taken << " does not hold the image";
        }
        if (c.then) c.then();
    }
}

TEST_F(LoaderProvisioning, AFolderOfAnotherUserIsNotTaken) {
    // Only root can give a folder away.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
    write_all(local, "a file where the folder should be");
    block_release(program);
    write_all(temp_target(), image_bytes());
    ASSERT_EQ(::chown((temp / "MorvaLanxi").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ensure_webview2_loader(places()), std::nullopt);
}

TEST_F(LoaderProvisioning, FoldersAreCreatedForTheUserAlone) {
    // A TMPDIR that names a folder not there yet still gives its candidate.
    const fs::path missing = root / "missing" / "tmp";
    const auto tmpdir = testing::EnvGuard::set("TMPDIR", missing.string());
    const LoaderPlaces from_system = loader_places_from_system();
    EXPECT_EQ(from_system.temp_dir, missing);

    write_all(local, "a file where the folder should be");
    block_release(program);
    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{program, local, missing}), missing / "MorvaLanxi" / LOADER_FILE_NAME);
    for (const fs::path& made : {root / "missing", missing, missing / "MorvaLanxi"})
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;

    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{std::nullopt, root / "appdata", std::nullopt}),
              root / "appdata" / "MorvaLanxi" / "runtime" / LOADER_FILE_NAME);
    EXPECT_EQ(fs::status(root / "appdata" / "MorvaLanxi" / "runtime").permissions(), fs::perms::owner_all);
}

TEST_F(LoaderProvisioning, WrongSizeBesideWithLocalDataReleasesThere) {
    write_all(program / LOADER_FILE_NAME, "short");
    EXPECT_EQ(ensure_webview2_loader(places()), local_target());
    EXPECT_EQ(read_all(local_target()), image_bytes());
    EXPECT_EQ(read_all(program / LOADER_FILE_NAME), "short");
}

TEST_F(LoaderProvisioning, WrongSizeBesideWithoutLocalDataIsReplaced) {
    write_all(program / LOADER_FILE_NAME, "short");
    EXPECT_EQ(ensure_webview2_loader(places(false)), program / LOADER_FILE_NAME);
    EXPECT_EQ(read_all(program / LOADER_FILE_NAME), image_bytes());
    EXPECT_EQ(names_in(program), std::vector<std::string>{LOADER_FILE_NAME});
}

TEST_F(LoaderProvisioning, FallsBackToTheTemporaryFolderWhenEarlierFoldersFail) {
    write_all(local, "a file where the folder should be");
    block_release(program);
    EXPECT_EQ(ensure_webview2_loader(places()), temp_target());
    EXPECT_EQ(read_all(temp_target()), image_bytes());
    EXPECT_EQ(names_in(program), std::vector<std::string>{LOADER_FILE_NAME});
    EXPECT_TRUE(fs::is_directory(program / LOADER_FILE_NAME));
}

TEST_F(LoaderProvisioning, TargetThatCannotBeReplacedDropsItsTemporaryFile) {
    // A non-empty folder in the target's place can be neither removed nor renamed over.
    write_all(local_target() / "busy", "x");
    EXPECT_EQ(ensure_webview2_loader(places()), program / LOADER_FILE_NAME);
    EXPECT_EQ(names_in(local_target().parent_path()), std::vector<std::string>{LOADER_FILE_NAME});
}

TEST_F(LoaderProvisioning, AFileThatLooksLikeATemporaryIsLeftAlone) {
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
    block_release(temp / "MorvaLanxi");
    EXPECT_EQ(ensure_webview2_loader(places()), std::nullopt);
    EXPECT_EQ(ensure_webview2_loader(LoaderPlaces{}), std::nullopt);
}

TEST_F(LoaderProvisioning, FoldersFollowTheirConditions) {
    EXPECT_EQ(loader_folders(places()),
              (std::vector<fs::path>{local / "MorvaLanxi" / "runtime", program, temp / "MorvaLanxi"}));
    EXPECT_EQ(loader_folders(LoaderPlaces{std::nullopt, fs::path(""), std::nullopt}),
              (std::vector<fs::path>{fs::path("MorvaLanxi") / "runtime"}));
}

TEST(DllcheckReport, TheBuiltModuleResolvesAllFiveEntries) {
    fs::path built = exe_dir() / LOADER_FILE_NAME;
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
    EXPECT_EQ(none["entries"].size(), WEBVIEW2_EXPORTS.size());

    using Compare = int (*)(const char*, const char*, int*);
    auto compare = reinterpret_cast<Compare>(dlsym(module, "CompareBrowserVersions"));
    int result = 9;
    EXPECT_EQ(compare("2.50.6", "2.50", &result), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(compare("1.9", "1.10.0", &result), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(compare("3", "3.0.0", &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_NE(compare("3.x", "3", &result), 0);
}

}  // namespace
}  // namespace lanxi
