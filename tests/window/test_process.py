"""The program as a process: --dllcheck in temporary folders, start-up failures."""
import os
import shutil
import socket
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.fixtures import display  # noqa: E402,F401

PROGRAM = os.environ.get("LANXI_BIN", "")
BUILT_LOADER = os.path.join(os.path.dirname(PROGRAM), "WebView2Loader.dll")
NAME = "WebView2Loader.dll"
REPORT = "自检结果.json"

ALL_FALSE = """{
  "all_resolved": false,
  "dll_released_to": "",
  "entries": [
    {
      "name": "CompareBrowserVersions",
      "resolved": false
    },
    {
      "name": "CreateCoreWebView2Environment",
      "resolved": false
    },
    {
      "name": "CreateCoreWebView2EnvironmentWithOptions",
      "resolved": false
    },
    {
      "name": "GetAvailableCoreWebView2BrowserVersionString",
      "resolved": false
    },
    {
      "name": "GetAvailableCoreWebView2BrowserVersionStringWithOptions",
      "resolved": false
    }
  ],
  "module_loaded": false
}
"""


def all_true(path):
    return ALL_FALSE.replace("false", "true").replace('"dll_released_to": ""', '"dll_released_to": "%s"' % path)


class Place:
    """A copy of the program in its own folder, with its own environment."""

    def __init__(self, root):
        self.root = root
        self.program_dir = root / "program"
        self.program_dir.mkdir()
        self.program = self.program_dir / "lanxi"
        try:
            os.link(PROGRAM, self.program)
        except OSError:
            shutil.copy2(PROGRAM, self.program)
        self.temp = root / "temp"
        self.temp.mkdir()
        self.local = root / "local"
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(self.temp),
                    "LOCALAPPDATA": str(self.local), "HOME": str(root / "home")}

    def run(self, *args, env=None, cwd=None):
        return subprocess.run([str(self.program), *args], env=self.env if env is None else env,
                              capture_output=True, timeout=60, cwd=cwd)

    def beside(self):
        return self.program_dir / NAME

    def local_target(self):
        return self.local / "MorvaLanxi" / "runtime" / NAME

    def temp_target(self):
        return self.temp / "MorvaLanxi" / NAME

    def own_temp_target(self):
        return self.temp / ("MorvaLanxi-%d" % os.geteuid()) / NAME

    def block_all(self):
        """Leaves no folder where a release can go."""
        self.local.write_text("a file where the folder should be")
        blocked(self.program_dir)
        self.block_temp()

    def block_temp(self):
        """A temporary folder that anyone can write and that is not sticky: no folder under it is the user's."""
        os.chmod(self.temp, 0o777)


def blocked(folder):
    """A folder that refuses a release: a folder that is not empty stands at the module's name."""
    (folder / NAME / "busy").mkdir(parents=True)


def size_of(path):
    return os.stat(path).st_size


@pytest.fixture
def place(tmp_path):
    return Place(tmp_path)


def check_report(place, result, expected):
    assert result.returncode == 0
    assert result.stdout.decode() == expected
    assert (place.program_dir / REPORT).read_bytes() == expected.encode()


def test_right_sized_loader_beside_the_program_is_used_unchanged(place):
    shutil.copy(BUILT_LOADER, place.beside())
    check_report(place, place.run("--dllcheck"), all_true(place.beside()))
    assert not place.local.exists()
    assert not (place.temp / "MorvaLanxi").exists()


def test_wrong_size_beside_with_local_data_releases_into_it(place):
    place.beside().write_bytes(b"old")
    check_report(place, place.run("--dllcheck"), all_true(place.local_target()))
    assert place.beside().read_bytes() == b"old"
    assert size_of(place.local_target()) == size_of(BUILT_LOADER)


def test_wrong_size_beside_without_local_data_is_replaced(place):
    place.beside().write_bytes(b"old")
    env = dict(place.env)
    del env["LOCALAPPDATA"]
    del env["HOME"]
    check_report(place, place.run("--dllcheck", env=env), all_true(place.beside()))
    assert place.beside().read_bytes() == open(BUILT_LOADER, "rb").read()


def test_a_file_named_like_a_temporary_is_left_alone(place):
    look_alike = place.local_target().parent / (NAME + ".tmp")
    look_alike.parent.mkdir(parents=True)
    look_alike.write_bytes(b"partial")
    check_report(place, place.run("--dllcheck"), all_true(place.local_target()))
    assert look_alike.read_bytes() == b"partial"
    assert sorted(os.listdir(look_alike.parent)) == [NAME, NAME + ".tmp"]


def another_module():
    """The built module with the name of one entry changed: the same length, other bytes."""
    data = open(BUILT_LOADER, "rb").read()
    assert b"CompareBrowserVersions\0" in data
    return data.replace(b"CompareBrowserVersions\0", b"CompareBrowserVersionz\0")


def plant_in_temp(mode):
    def plant(place):
        place.local.write_text("a file where the folder should be")
        blocked(place.program_dir)
        place.temp_target().parent.mkdir()
        place.temp_target().write_bytes(another_module())
        place.temp_target().parent.chmod(mode)
    return plant


def plant_in_current_folder(place):
    place.block_all()
    shutil.copy(BUILT_LOADER, place.root / NAME)


# What is planted where the module is looked for, how the program is run,
# the report, and the bytes left at the planted file.
PLANTED = [
    pytest.param(plant_in_temp(0o700), {}, lambda p: all_true(p.temp_target()), lambda p: p.temp_target(),
                 lambda: open(BUILT_LOADER, "rb").read(), id="right-size-other-bytes-replaced"),
    pytest.param(plant_in_temp(0o777), {}, lambda p: all_true(p.own_temp_target()), lambda p: p.temp_target(),
                 another_module, id="folder-others-can-write"),
    pytest.param(plant_in_current_folder, {"LD_LIBRARY_PATH": "/nonexistent:"}, lambda p: ALL_FALSE,
                 lambda p: p.root / NAME, lambda: open(BUILT_LOADER, "rb").read(), id="current-folder-on-library-path"),
]


@pytest.mark.parametrize("plant,more_env,report,planted,left", PLANTED)
def test_only_the_programs_own_module_is_loaded(place, plant, more_env, report, planted, left):
    plant(place)
    env = dict(place.env, **more_env)
    check_report(place, place.run("--dllcheck", env=env, cwd=str(place.root)), report(place))
    assert planted(place).read_bytes() == left()


def test_no_usable_folder_gives_the_all_false_report(place):
    place.local.write_text("a file where the folder should be")
    blocked(place.program_dir)  # a folder beside the program where the module should be
    place.block_temp()
    check_report(place, place.run("--dllcheck", "--srccheck"), ALL_FALSE)


def test_health_check_runs_without_a_usable_loader_folder(place):
    place.local.write_text("a file where the folder should be")
    blocked(place.program_dir)  # a folder beside the program where the module should be
    place.block_temp()
    with socket.socket() as s:  # a loopback port nobody listens on
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(place.env, LANXI_CONNECT_TO="::127.0.0.1:%d" % port)
    result = place.run("--srccheck", env=env)
    assert result.returncode == 0
    written = (place.program_dir / "来源体检.txt").read_bytes()
    assert result.stdout == written + b"\n"
    assert written.decode().startswith("来源体检｜测试关键词：抖音\n")


def test_report_switch_must_match_exactly(place):
    place.local.write_text("file")
    blocked(place.program_dir)
    place.block_temp()
    env = dict(place.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    for arg in ["--DLLCHECK", "--dllcheck=1", "-dllcheck"]:
        result = place.run(arg, env=env)
        assert result.returncode != 0, arg  # the window mode, with no display
        assert result.stdout == b""
        assert not (place.program_dir / REPORT).exists()


def test_window_without_a_display_fails_with_the_start_up_text(place):
    env = dict(place.env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = place.run(env=env)
    assert result.returncode != 0
    assert result.stderr.decode().startswith("蓝汐助手启动失败: ")
    assert result.stdout == b""


def test_window_without_a_loader_module_fails_with_the_shell_text(place, display):
    place.local.write_text("file")
    blocked(place.program_dir)  # a folder beside the program where the module should be
    place.block_temp()
    env = dict(place.env, DISPLAY=display.display)
    result = subprocess.run([str(place.program)], env=env, capture_output=True, timeout=60)
    assert result.returncode != 0
    assert result.stderr.decode().strip() == "蓝汐助手启动失败: 找不到 WebView2Loader.dll，无法创建主窗口"
