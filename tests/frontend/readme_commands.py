#!/usr/bin/env python3
"""What a new user meets: the README's run command as written, the scripts' answers, and
RetroArch with the built core on a synthetic device.

  run      the README's run command on a placeholder content file, under Xvfb and
           dbus-run-session, with HOME an empty folder (so RetroArch runs on its defaults): with
           no device installed the content is refused with the reason
  missing  the same command on a content path that does not exist, without -v
  help     --help of the scripts and run.sh without content; then -h and --help of every script,
           Python tool and built tool (--tools), each in an empty working directory, HOME and
           temporary folder: usage on stdout, nothing else done. Every installing, building and
           running tool is a stub that records being called.
  install  install_deps.sh on a machine that lacks every package, with apt-get and dpkg-query as
           stubs and the machine's own apt-cache: one line per step, apt asked for every
           package, apt's output in the log that an error names, nothing upgraded, and a
           package that no archive has named alone (status 77: apt has no package lists here)
  device   RetroArch itself with the built core (--core), its system folder holding a
           synthetic device that runs the kit program given (--elf), one that animates the
           screen: the device named, its options registered, the content's failure with its
           reason, screenshots of the presented size that differ across the whole frame at two
           frame counts (the picture moves), a clean exit

Xvfb picks a free display itself (-displayfd); every temporary file lives in one folder that is
removed at the end.
"""
import argparse
import concurrent.futures
import os
import zlib
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The geometry the core presents until an emulated screen exists.
CORE_WIDTH, CORE_HEIGHT = 176, 208
README_CONTENT = "path/to/content.sis"


def readme_run_command(root):
    """The README's run command, as the argument list it stands for."""
    with open(os.path.join(root, "README.md")) as f:
        for line in f:
            if not line.startswith("    scripts/run.sh "):
                continue
            words = shlex.split(line)
            if README_CONTENT not in words:
                raise RuntimeError(f"the README's run command names no {README_CONTENT}: {line.strip()}")
            return words
    raise RuntimeError("README.md has no indented scripts/run.sh command")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = r.readline().strip()
    if not display:
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not report a display")
    return proc, ":" + display


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def outcome(failures, passed):
    """A check script's exit code: the failures printed and 1, or the line saying what passed and 0."""
    if failures:
        print("\n".join(failures))
        return 1
    print(passed)
    return 0


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise RuntimeError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def png_rgb(path):
    """The PNG's size and its pixels as rows of (r, g, b) bytes: 8-bit RGB or RGBA only."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError(f"{path} is not a PNG file")
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise RuntimeError(f"{path}: only 8-bit RGB or RGBA is read (depth {depth}, colour {colour})")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(b for i, b in enumerate(line) if i % channels < 3))
        previous = line
    return width, height, rows


def changed_share(a, b):
    """The share of pixels that differ between two pictures of the same size."""
    changed = total = 0
    for row_a, row_b in zip(a, b):
        for x in range(0, len(row_a), 3):
            total += 1
            changed += row_a[x:x + 3] != row_b[x:x + 3]
    return changed / total if total else 0.0


def files_under(folder):
    found = set()
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, name), folder))
    return found


def run_in_frontend(root, base, content, extra_args, expect_ok, expect, frames, command=None):
    """Runs the README's command (or the command given) on the content; returns a list of failures."""
    home = os.path.join(base, "home")
    runtime = os.path.join(base, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    if command is None:
        command = [content if w == README_CONTENT else w for w in readme_run_command(root)]
    before = set(os.listdir(root))
    content_dir_before = set(os.listdir(os.path.dirname(content)))

    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, HOME=home)
        # The command builds the core first; ccache keeps using the cache it has outside this
        # HOME, so the build neither starts cold nor writes into the fresh HOME.
        if shutil.which("ccache") and "CCACHE_DIR" not in env:
            env["CCACHE_DIR"] = subprocess.run(["ccache", "-k", "cache_dir"], capture_output=True, text=True,
                                               check=True).stdout.strip()
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                     "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(name, None)
        cmd = ["dbus-run-session", "--"] + command + [f"--max-frames={frames}"] + extra_args
        start = time.monotonic()
        # Its own process group, so that a run that hangs is ended with everything it started.
        proc = subprocess.Popen(cmd, cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        try:
            # The command builds the core first, which takes minutes on a tree never built.
            log, _ = proc.communicate(timeout=240)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            log, _ = proc.communicate()
            return [f"the command did not end within 240 s\n---- output ----\n{log[-20000:]}"]
        print(f"{shlex.join(command)} ran for {time.monotonic() - start:.1f} s")
    finally:
        stop(xvfb)

    failures = []
    if expect_ok and proc.returncode != 0:
        failures.append(f"the command exited with status {proc.returncode}")
    if not expect_ok and proc.returncode == 0:
        failures.append("the command exited with status 0")
    if "Fatal error" in log:
        failures.append("RetroArch reported a fatal error")
    # Files that a new data folder or a device simply lacks are no errors.
    for line in log.splitlines():
        if "[libretro ERROR]" in line and any(
                absent in line for absent in ("Devices file", "panic blacklist", "Applist", "wsini")):
            failures.append(f"an absent optional file is logged as an error: {line}")
    pos = 0
    for text in expect:
        found = log.find(text, pos)
        if found < 0:
            failures.append(f"missing from the output (after position {pos}): {text!r}")
        else:
            pos = found + len(text)

    # RetroArch keeps everything in its own folder, which holds the core's data folder too.
    stray = sorted(p for p in files_under(home) if p != ".config" and not p.startswith(".config/retroarch"))
    if stray:
        failures.append(f"written into HOME outside RetroArch's folder: {stray}")
    # Over a user's own configuration the run changes none of the user's files: RetroArch's
    # folder here holds the default configuration it writes on a first start, but no playlist.
    playlists = sorted(p for p in files_under(home) if p.endswith(".lpl"))
    if playlists:
        failures.append(f"RetroArch wrote playlists: {playlists}")
    # The command's own build folder aside, which it makes on a tree never built.
    written = set(os.listdir(root)) - before - {"build"}
    if written:
        failures.append(f"written into the working directory: {sorted(written)}")
    if set(os.listdir(os.path.dirname(content))) != content_dir_before:
        failures.append("written beside the content")
    if failures:
        failures.append("---- output ----\n" + log[-20000:])
    return failures


def placeholder_content(base):
    """A content file the core can open, in a folder of its own."""
    content_dir = os.path.join(base, "content")
    os.makedirs(content_dir)
    content = os.path.join(content_dir, "placeholder.sis")
    with open(content, "wb") as f:
        f.write(b"\0" * 16)
    return content


def case_run(root, base, frames):
    # A new user has no device yet: the content is refused, and the core says why and where the
    # firmware goes.
    content = placeholder_content(base)
    return run_in_frontend(
        root, base, content, ["-v"], False,
        ["Ulmaro 0.0.9 libretro core", "No device installed. Put a firmware dump in ",
         "/ulmaro/firmware and load content again.", "Failed to load content"],
        frames)


# The synthetic device the device case installs: a UIQ 3 device (OS 9.1 with
# Z:\sys\bin\qikctl.dll), whose Z:\sys\bin\linshell.exe the server bootstrap starts after boot.
DEVICE_CODE, DEVICE_MODEL = "ulmaro-uiq", "Synthetic UIQ"
# RetroArch's window scale on its default settings.
DEFAULT_SCALE = 3


def case_device(root, base, frames, core, elf):
    """RetroArch itself, on a fresh configuration with the project's settings for it over it
    (scripts/retroarch-append.cfg, as run.sh loads them), with the built core and a system folder
    holding a synthetic device: the core names the device and registers its options, says why the
    content does not start, the device's own program animates the screen until RetroArch ends the
    emulator after the frames, and the screenshots have the presented size. Two runs that stop at
    different frame counts show different pictures across the whole frame: a core that leaves
    RetroArch's GL state changed shows its first frame for ever."""
    data = os.path.join(base, "system", "ulmaro")
    # The generator names each image after its ELF: the program, and the library that makes the
    # device a UIQ 3 one.
    elfs = os.path.join(base, "elfs")
    os.makedirs(elfs)
    images = [os.path.join(elfs, name) for name in ("linshell.exe.elf", "qikctl.dll.elf")]
    for image in images:
        shutil.copy(elf, image)
    made = subprocess.run([sys.executable, os.path.join(root, "tests/guest/exe_run/make_device.py"),
                           "--data", data, "--code", DEVICE_CODE] + images, capture_output=True, text=True)
    if made.returncode != 0:
        return [f"the device generator failed:\n{made.stdout}{made.stderr}"]
    with open(os.path.join(data, "devices.yml"), "w") as f:
        f.write(f"{DEVICE_CODE}:\n  platver: epoc91\n  manufacturer: Ulmaro\n  model: {DEVICE_MODEL}\n")
    # The system folder is the one setting given. The project's settings keep RetroArch's
    # on-screen font off: its GL driver uploads the font as GL_LUMINANCE_ALPHA, which the
    # core-profile context this core asks for refuses, and RetroArch then stops at start-up.
    system_cfg = os.path.join(base, "system.cfg")
    with open(system_cfg, "w") as f:
        f.write(f'system_directory = "{os.path.join(base, "system")}"\n')
    append = system_cfg + "|" + os.path.join(root, "scripts", "retroarch-append.cfg")
    content = placeholder_content(base)
    command = ["retroarch", "-L", core, content, f"--appendconfig={append}"]
    expect = ["Ulmaro 0.0.9 libretro core", "[Environ]: SET_VARIABLES.",
              f"[Frontend.Cmdline]: Device: {DEVICE_MODEL} ({DEVICE_CODE})",
              f"Data directory: {data}", "Devices installed: 1", "Frontend GL context ready",
              "Presenting 1 screen(s) of the window server",
              f"Could not start {content}: {content} is not a package the device takes", "[Core]: Unloading game.."]
    failures = []
    runs = 0

    def screenshot(run_frames):
        """Runs RetroArch for the frames; the failures, and the picture when it has the size."""
        nonlocal runs
        run_base = os.path.join(base, f"run{runs}")
        runs += 1
        os.makedirs(run_base)
        shot = os.path.join(run_base, "shot.png")
        found = run_in_frontend(root, run_base, content, ["--max-frames-ss", f"--max-frames-ss-path={shot}", "-v"],
                                True, expect, run_frames, command)
        if not os.path.exists(shot):
            return found + [f"RetroArch saved no screenshot {shot}"], None, run_base
        # The presented size is the screen's, shown at RetroArch's default scale.
        width, height, rows = png_rgb(shot)
        if (width, height) != (CORE_WIDTH * DEFAULT_SCALE, CORE_HEIGHT * DEFAULT_SCALE):
            return found + [f"the screenshot is {width}x{height}, not {CORE_WIDTH}x{CORE_HEIGHT} "
                            f"at scale {DEFAULT_SCALE}"], None, run_base
        print(f"screenshot {width}x{height} at frame {run_frames}")
        return found, rows, run_base

    # The emulator runs on its own thread: on a loaded machine the guest can lag behind the
    # frames, and two runs can stop at one guest frame. The second picture is taken later and
    # later until it differs; a picture that never moves fails every try.
    found, first, options_home = screenshot(frames)
    if found:
        return found
    share = 0.0
    for later in (30, 90, 210):
        found, second, _ = screenshot(frames + later)
        if found:
            return found
        # The guest's moving bar may cover a few rows of both pictures; every other pixel differs.
        share = changed_share(first, second)
        print(f"{share:.1%} of the pixels differ between frames {frames} and {frames + later}")
        if share >= 0.9:
            break
    else:
        failures.append(f"only {share:.1%} of the pixels differ between frames {frames} and {frames + later}: "
                        "the picture does not move")
    # RetroArch keeps the options the core registered, with their first values, for the next run.
    options = os.path.join(options_home, "home", ".config", "retroarch", "config", "Ulmaro", "Ulmaro.opt")
    expected = {"ulmaro_device_choice": "Automatic", "ulmaro_internal_resolution": "1x",
                "ulmaro_touch_map": "On", "ulmaro_touch_stick_radius": "15"}
    if not os.path.exists(options):
        failures.append("RetroArch saved no core options")
    else:
        with open(options) as f:
            saved = dict(line.strip().split(" = ", 1) for line in f if " = " in line)
        saved = {key: value.strip('"') for key, value in saved.items()}
        if saved != expected:
            failures.append(f"the core options RetroArch saved are {saved}, not {expected}")
    return failures


def case_missing(root, base, frames):
    content_dir = os.path.join(base, "content")
    os.makedirs(content_dir)
    content = os.path.join(content_dir, "missing.sis")
    # Without -v, as a user starts it: the reason must still reach the terminal.
    failures = run_in_frontend(
        root, base, content, [], False,
        ["Ulmaro 0.0.9 libretro core", f'Cannot open the content "{content}": No such file or directory'], frames)
    return failures


STUBBED = ["apt-get", "apt-cache", "dpkg", "dpkg-query", "sudo", "cmake", "ninja", "ctest", "retroarch"]


def python_tools(root):
    """The Python programs of the tree outside scripts/ (those that run as a program, not only
    as a module)."""
    found = []
    for top in ("cmake", "tests", "fuzz", "bench"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                if name.endswith(".py"):
                    with open(path) as f:
                        if 'if __name__ == "__main__":' in f.read():
                            found.append(path)
    return found


def help_cases(root, tools, python):
    """The command lines that ask every script, Python tool and built tool for its usage, with
    -h and with --help."""
    scripts_dir = os.path.join(root, "scripts")
    programs = [[os.path.join(scripts_dir, name)] for name in sorted(os.listdir(scripts_dir))
                if not name.endswith(".cfg")]
    programs += [[python, path] for path in python_tools(root)]
    if tools:
        with open(tools) as f:
            programs += [[line.strip()] for line in f if line.strip()]
    return [program + [flag] for program in programs for flag in ("-h", "--help")]


def case_help(root, base, frames, tools=None, python=None):
    del frames
    stubs = os.path.join(base, "stubs")
    os.makedirs(stubs)
    for name in STUBBED:
        path = os.path.join(stubs, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >>"$CALLS"\nexit 1\n')
        os.chmod(path, 0o755)
    failures = []

    def run(args, status, out, err, usage_only):
        """Runs the command in a working directory, HOME and temporary folder of its own, all
        empty, and answers its failures: the status and output expected (with usage_only, some
        text on stdout and none on stderr), a stub called, a file written."""
        place = tempfile.mkdtemp(dir=base)
        folders = {name: os.path.join(place, name) for name in ("cwd", "home", "tmp")}
        for folder in folders.values():
            os.makedirs(folder)
        log = os.path.join(place, "calls.log")
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), CALLS=log,
                   HOME=folders["home"], TMPDIR=folders["tmp"])
        start = time.monotonic()
        try:
            result = subprocess.run(args, cwd=folders["cwd"], env=env, capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return [f"{shlex.join(args)}: {error}"]
        elapsed = time.monotonic() - start
        name = shlex.join(os.path.relpath(a, root) if a.startswith(root) else a for a in args)
        print(f"{name}: status {result.returncode} in {elapsed * 1000:.0f} ms")
        found = []
        if result.returncode != status:
            found.append(f"{name}: status {result.returncode}, expected {status}\n{result.stdout}{result.stderr}")
        if out not in result.stdout:
            found.append(f"{name}: {out!r} not on stdout:\n{result.stdout}")
        if err and err not in result.stderr:
            found.append(f"{name}: {err!r} not on stderr:\n{result.stderr}")
        if usage_only and not result.stdout.strip():
            found.append(f"{name}: printed no usage on stdout")
        if usage_only and result.stderr:
            found.append(f"{name}: wrote to stderr:\n{result.stderr}")
        if os.path.exists(log):
            with open(log) as f:
                found.append(f"{name} called: {f.read().strip()}")
        for what, folder in folders.items():
            if os.listdir(folder):
                found.append(f"{name} wrote into its {what}: {sorted(os.listdir(folder))}")
        return found

    # (arguments, status, text on stdout, text on stderr), from the tree's root
    cases = [
        (["scripts/run.sh", "--help"], 0, "Usage: scripts/run.sh CONTENT", ""),
        (["scripts/run.sh", "-h"], 0, "Usage: scripts/run.sh CONTENT", ""),
        (["scripts/test.sh", "--help"], 0, "Usage: scripts/test.sh", ""),
        (["scripts/install_deps.sh", "--help"], 0, "Usage: scripts/install_deps.sh", ""),
        (["scripts/build.sh", "--help"], 0, "Usage: scripts/build.sh", ""),
        (["scripts/test_sanitized.sh", "--help"], 0, "Usage: scripts/test_sanitized.sh", ""),
        (["scripts/run.sh"], 2, "", "run.sh: give the content to start"),
        (["scripts/run.sh", "-v", "game.sis"], 2, "", "run.sh: the content comes first"),
    ]
    for args, status, out, err in cases:
        failures += run(["bash", os.path.join(root, args[0])] + args[1:], status, out, err, False)
    # Every script and tool answers -h and --help with its usage on stdout, and does nothing else.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for found in pool.map(lambda args: run(args, 0, "", "", True), help_cases(root, tools, python or sys.executable)):
            failures += found
    return failures


# apt-get and dpkg-query as a machine without any of the packages shows them; apt-cache is the
# machine's own, so what it says of the lists' packages is apt's answer. apt-get writes a lot, its
# dry run installs one package and upgrades one, and after the install dpkg reports all installed.
APT_STUBS = {
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$STATE/calls.log"
for i in 1 2 3 4 5 6 7 8 9 10; do echo "apt says line $i"; done
case " $* " in
  *" --simulate "*) echo "Inst libold [1.0] (1.1 Debian:12.5/stable [amd64])"
                    echo "Inst libnew (2.0 Debian:12.5/stable [amd64])"; exit 0 ;;
  *" install "*) [ -n "$FAIL_INSTALL" ] && exit 100; touch "$STATE/installed" ;;
esac
exit 0
""",
    "dpkg-query": """#!/bin/sh
[ -e "$STATE/installed" ] && echo "install ok installed"
exit 0
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
}
# A name no Debian archive has, added to a copy of the script's test packages.
UNAVAILABLE = "ulmaro-no-such-package"
SKIPPED = 77


def case_install(root, base, frames):
    del frames
    policy = subprocess.run(["apt-cache", "policy", "cmake"], capture_output=True, text=True).stdout \
        if shutil.which("apt-cache") else ""
    if "Candidate:" not in policy or "Candidate: (none)" in policy:
        print("apt has no package lists here (apt-get update has not run), so apt-cache cannot answer")
        return SKIPPED
    with open(os.path.join(root, "scripts", "install_deps.sh")) as f:
        script_text = f.read()
    marker = "test_packages=(\n"
    if marker not in script_text:
        return [f"scripts/install_deps.sh has no line {marker.strip()!r} to add a package to"]
    scripts = {"as is": script_text, "with an unavailable package": script_text.replace(
        marker, f"{marker}  {UNAVAILABLE}\n", 1)}
    stubs = os.path.join(base, "stubs")
    os.makedirs(stubs)
    for name, text in APT_STUBS.items():
        with open(os.path.join(stubs, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stubs, name), 0o755)
    run_list = subprocess.run(["bash", os.path.join(root, "scripts", "install_deps.sh"), "--list", "run"],
                              capture_output=True, text=True, check=True).stdout.split()
    test_list = subprocess.run(["bash", os.path.join(root, "scripts", "install_deps.sh"), "--list", "test"],
                               capture_output=True, text=True, check=True).stdout.split()

    # (script, purpose, extra environment, status, the packages apt is asked to install, stdout
    # lines, text on stderr)
    cases = [
        ("as is", "test", {}, 0, test_list,
         [f"install_deps: {len(test_list)} packages to install: {' '.join(test_list)}",
          "install_deps: updating the package lists",
          "install_deps: downloading and installing; the new packages need newer versions of: libold",
          "install_deps: done"], ""),
        ("with an unavailable package", "test", {}, 1, None, None,
         f"install_deps: not available from the configured sources: {UNAVAILABLE}; the full log is in "),
        ("as is", "run", {"FAIL_INSTALL": "1"}, 1, run_list, None, "install_deps: apt-get install failed; "
         "the full log is in "),
    ]
    failures = []
    for script_name, purpose, extra, status, asked_for, out_lines, err in cases:
        tree = tempfile.mkdtemp(dir=base)
        os.makedirs(os.path.join(tree, "scripts"))
        script = os.path.join(tree, "scripts", "install_deps.sh")
        with open(script, "w") as f:
            f.write(scripts[script_name])
        log = os.path.join(tree, "build", "install_deps.log")
        state = tempfile.mkdtemp(dir=base)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), STATE=state, **extra)
        start = time.monotonic()
        result = subprocess.run(["bash", script, purpose], env=env, capture_output=True, text=True, timeout=120)
        name = f"install_deps.sh {purpose} ({script_name}) {extra}"
        print(f"{name}: status {result.returncode} in {time.monotonic() - start:.1f} s")
        if result.returncode != status:
            failures.append(f"{name}: status {result.returncode}, expected {status}\n{result.stdout}{result.stderr}")
        if out_lines is not None and result.stdout.splitlines() != out_lines:
            failures.append(f"{name}: printed\n{result.stdout}")
        if err and f"{err}{log}\n" not in result.stderr:
            failures.append(f"{name}: {err + log!r} not on stderr:\n{result.stderr}")
        if "apt says" in result.stdout + result.stderr:
            failures.append(f"{name}: apt's own output reached the terminal")
        if not os.path.exists(log) or "apt says line 10" not in open(log).read():
            failures.append(f"{name}: apt's output is not in {log}")
        with open(os.path.join(state, "calls.log")) as f:
            installs = [line.split() for line in f if " install " in f" {line} " and "--simulate" not in line]
        if asked_for is None and installs:
            failures.append(f"{name}: apt-get install ran: {installs}")
        if asked_for is not None and len(installs) != 1:
            failures.append(f"{name}: apt-get install ran {len(installs)} times")
        for words in installs:
            asked = [w for w in words[1:] if not w.startswith("-") and w not in ("install", "Dpkg::Use-Pty=0")]
            if "--no-upgrade" not in words:
                failures.append(f"{name}: apt-get install without --no-upgrade")
            if asked != asked_for:
                failures.append(f"{name}: asked apt for {asked}")
    return failures


CASES = {"run": case_run, "missing": case_missing, "help": case_help, "install": case_install, "device": case_device}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--core", help="device: the built core")
    parser.add_argument("--elf", help="device: the kit program of the synthetic device")
    parser.add_argument("--tools", help="help: a file naming the built tools, one a line")
    parser.add_argument("--python", help="help: the Python that runs the Python tools")
    args = parser.parse_args()
    extra = {}
    if args.case == "device":
        if not args.core or not args.elf:
            parser.error("the device case needs --core and --elf")
        extra = {"core": os.path.abspath(args.core), "elf": os.path.abspath(args.elf)}
    elif args.case == "help":
        extra = {"tools": args.tools, "python": args.python}

    base = tempfile.mkdtemp(prefix="ulmaro-readme-")
    try:
        failures = CASES[args.case](os.path.abspath(args.root), base, args.frames, **extra)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures == SKIPPED:
        return SKIPPED
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
