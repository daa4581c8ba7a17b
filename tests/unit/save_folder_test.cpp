// The default save folder of a program whose folder the user cannot write:
// copies of a small program that prints app_info run from such folders.
#include "mining_fake_app.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared by hand so run_program can copy the parent's environment entry by entry.
extern char** environ;

namespace lanxi {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Makes a folder one that takes no new entries for as long as it lives:
// without write permission for a normal user; for root, which ignores
// permissions, immutable or else a read-only bind mount.
class Locked {
public:
    // None when this machine offers no way; the text then says why.
    static std::unique_ptr<Locked> lock(const fs::path& folder, std::string& why) {
        // Permission bits bind only a non-root effective user; root passes them, so it needs one
        // of the two other ways.
        if (::geteuid() != 0) {
            // Read and search but no write: names inside can be looked up, none created. Group and
            // other bits are cleared too, since the set replaces all bits.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            return std::unique_ptr<Locked>(new Locked(folder, Way::permissions));
        }
        // The immutable flag is tried first; when it fails, its errno text starts `why`.
        if (set_immutable(folder, true)) return std::unique_ptr<Locked>(new Locked(folder, Way::immutable));
        why = "no immutable flag here (" + std::string(std::strerror(errno)) + ")";
        // Binds the folder onto itself and then remounts that bind read-only, since the read-only
        // flag takes effect only on the remount; a failed remount detaches the bind again.
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                return std::unique_ptr<Locked>(new Locked(folder, Way::read_only_mount));
            ::umount2(folder.c_str(), MNT_DETACH);
        }
        why += ", no read-only bind mount (" + std::string(std::strerror(errno)) + ")";
        return nullptr;
    }

    // A read-only mount also covers every folder below.
    bool covers_subfolders() const { return way_ == Way::read_only_mount; }

    // Undoes the lock the same way it was made, so that the temporary tree can be removed
    // afterwards.
    ~Locked() {
        switch (way_) {
            case Way::permissions: fs::permissions(folder_, fs::perms::owner_all); break;
            case Way::immutable: set_immutable(folder_, false); break;
            case Way::read_only_mount: ::umount2(folder_.c_str(), MNT_DETACH); break;
        }
    }

private:
    enum class Way { permissions, immutable, read_only_mount };
    Locked(fs::path folder, Way way) : folder_(std::move(folder)), way_(way) {}

    // Reads the inode flags, sets or clears only FS_IMMUTABLE_FL and writes them back; a file
    // system without the flag, or a caller without the right, fails at either ioctl.
    static bool set_immutable(const fs::path& folder, bool on) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // errno is kept across close so that the caller's strerror reports the open or ioctl
        // failure.
        const int err = errno;
        ::close(fd);
        errno = err;
        return ok;
    }

    fs::path folder_;
    Way way_;
};

// Runs `program` with the environment but LOCALAPPDATA and XDG_DATA_HOME,
// the latter set to `data_home`; gives its standard output.
std::string run_program(const fs::path& program, const fs::path& data_home) {
    // The strings in `env` own the bytes that `envp` points into, so `env` must stay unchanged and
    // alive until posix_spawn returns.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (!entry.starts_with("LOCALAPPDATA=") && !entry.starts_with("XDG_DATA_HOME=")) env.emplace_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + data_home.native());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // Both ends are close-on-exec: the child keeps only the copy that dup2 puts on its standard
    // output, so the read end reaches end of file once the child exits.
    if (::pipe2(out, O_CLOEXEC) != 0) return "<no pipe>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string path = program.native();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // Reads until end of file or an error, retrying a read broken by a signal.
        while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A non-zero exit or a death by signal prefixes the text, which then no longer parses as
        // JSON in the test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text = "<failed> " + text;
    } else {
        // posix_spawn returns its error number rather than setting errno.
        text = "<not started: " + std::string(std::strerror(rc)) + ">";
    }
    ::close(out[0]);
    return text;
}

// A copy of the probe in `folder` (a link when the file system allows one).
fs::path place_probe(const fs::path& folder) {
    const fs::path copy = folder / "lanxi_app_info_probe";
    std::error_code ec;
    // A hard link first, a real copy when linking fails; exe_path is later expected to be this
    // placed path, not the original probe.
    fs::create_hard_link(LANXI_APP_INFO_PROBE, copy, ec);
    if (ec) fs::copy_file(LANXI_APP_INFO_PROBE, copy);
    return copy;
}

TEST(DefaultSaveFolder, FallsBackToTheUsersDataFolderWhenTheProgramsCannotBeWritten) {
    enum class Where { beside, users };
    struct Case {
        const char* what;
        bool lock_program_folder;
        bool data_beside;       // made before the program folder is locked
        bool lock_data_beside;
        bool lock_data_home;    // the per-user folder cannot be made either
        Where expected;
    };
    // The fourth case has a writable program folder with a locked data folder inside it, and
    // expects the per-user folder. The last case locks both the program folder and the data home,
    // so neither can be made, and the expected path is beside the program even though it is never
    // created.
    const std::vector<Case> cases = {
        {"a copy in a writable folder", false, false, false, false, Where::beside},
        {"installed into a folder the user cannot write", true, false, false, false, Where::users},
        {"a writable data folder beside the program", true, true, false, false, Where::beside},
        {"a data folder beside the program that cannot be written", false, true, true, false, Where::users},
        {"neither can be made: the folder beside the program, as before", true, false, false, true, Where::beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const fs::path program_folder = root.path() / "bin";
        const fs::path data_home = root.path() / "share";
        fs::create_directories(program_folder);
        fs::create_directories(data_home);
        if (c.data_beside) fs::create_directory(program_folder / "data");
        const fs::path probe = place_probe(program_folder);

        // Declared after `root`, so every lock is undone before the TempFolder is removed.
        std::vector<std::unique_ptr<Locked>> locks;
        std::string why;
        auto lock = [&](const fs::path& folder) {
            auto l = Locked::lock(folder, why);
            if (!l) return false;
            locks.push_back(std::move(l));
            return true;
        };
        // Stops at the first lock that fails, and GTEST_SKIP then ends the whole test, remaining
        // cases included.
        if ((c.lock_program_folder && !lock(program_folder)) || (c.lock_data_beside && !lock(program_folder / "data")) ||
            (c.lock_data_home && !lock(data_home)))
            GTEST_SKIP() << "cannot make a folder the user cannot write: " << why;
        // The program folder is always locked first, so front() is its lock. A read-only mount
        // there would also lock the data folder below it, so this case cannot be set up and is
        // only reported.
        if (c.data_beside && !c.lock_data_beside && c.lock_program_folder && locks.front()->covers_subfolders()) {
            std::fprintf(stderr, "not tried here (a read-only mount covers the data folder too): %s\n", c.what);
            continue;
        }

        const std::string reply = run_program(probe, data_home);
        // With exceptions off, bad text yields a discarded value rather than a throw, so is_object
        // also catches a "<failed>" or "<not started" reply.
        const Json info = Json::parse(reply, nullptr, false);
        ASSERT_TRUE(info.is_object()) << reply;
        const fs::path beside = program_folder / "data";
        const fs::path users = data_home / "MorvaLanxi" / "data";
        const fs::path expected = c.expected == Where::beside ? beside : users;
        EXPECT_EQ(info.at("save_dir"), expected.native());
        EXPECT_EQ(info.at("exe_path"), probe.native());
        if (c.expected == Where::users) {
            EXPECT_TRUE(fs::is_directory(users));  // made on demand
        } else {
            EXPECT_FALSE(fs::exists(data_home / "MorvaLanxi"));
        }
        // The folder beside the program exists when the test made it before locking, or when the
        // program folder stayed writable and the probe made it; in the last case neither holds.
        EXPECT_EQ(fs::is_directory(beside), c.data_beside || !c.lock_program_folder);
    }
}

}  // namespace
}  // namespace lanxi
