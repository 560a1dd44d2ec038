#!/usr/bin/env python3
"""What a new user meets: the README's run command as written, the scripts' answers, and
RetroArch with the built core on a synthetic device.

  run      the README's run command on a placeholder content file, under Xvfb and
           dbus-run-session, with HOME an empty folder (so RetroArch runs on its defaults)
  missing  the same command on a content path that does not exist, without -v
  help     --help of the scripts and run.sh without content, with every installing, building
           and running tool replaced by a stub that records being called
  install  install_deps.sh on a machine that lacks every package, with apt and dpkg as stubs:
           one line per step, apt's output in the log that an error names, nothing upgraded
  device   RetroArch itself with the built core (--core), its system folder holding a
           synthetic device that runs the kit program given (--elf): the device named, its
           options registered, a screenshot of the presented size, a clean exit

Xvfb picks a free display itself (-displayfd); every temporary file lives in one folder that is
removed at the end.
"""
import argparse
import os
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


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise RuntimeError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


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
    content = placeholder_content(base)
    shot = os.path.join(base, "shot.png")
    failures = run_in_frontend(
        root, base, content, ["--max-frames-ss", f"--max-frames-ss-path={shot}", "-v"], True,
        ["Ulmaro 0.0.9 libretro core", "Frontend GL context ready", "No device installed - not starting the emulator."],
        frames)
    if not os.path.exists(shot):
        failures.append("RetroArch saved no screenshot")
    else:
        # RetroArch scales the core's frame by a whole factor into its window.
        width, height = png_size(shot)
        if width % CORE_WIDTH or width * CORE_HEIGHT != height * CORE_WIDTH:
            failures.append(f"the screenshot is {width}x{height}, not a multiple of {CORE_WIDTH}x{CORE_HEIGHT}")
        else:
            print(f"screenshot {width}x{height}")
    return failures


# The synthetic device the device case installs: a UIQ 3 device (OS 9.1 with
# Z:\sys\bin\qikctl.dll), whose Z:\sys\bin\linshell.exe the server bootstrap starts after boot.
DEVICE_CODE, DEVICE_MODEL = "ulmaro-uiq", "Synthetic UIQ"
# RetroArch's window scale on its default settings.
DEFAULT_SCALE = 3


def case_device(root, base, frames, core, elf):
    """RetroArch itself, on a fresh configuration with the project's settings for it over it
    (scripts/retroarch-append.cfg, as run.sh loads them), with the built core and a system folder
    holding a synthetic device: the core names the device and registers its options, the
    device's own program runs until RetroArch ends the emulator after the frames, and the
    screenshot has the presented size."""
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
    shot = os.path.join(base, "shot.png")
    command = ["retroarch", "-L", core, content, f"--appendconfig={append}"]
    failures = run_in_frontend(
        root, base, content, ["--max-frames-ss", f"--max-frames-ss-path={shot}", "-v"], True,
        ["Ulmaro 0.0.9 libretro core", "[Environ]: SET_VARIABLES.",
         f"[Frontend.Cmdline]: Device: {DEVICE_MODEL} ({DEVICE_CODE})",
         f"Data directory: {data}", "Devices installed: 1", "Frontend GL context ready",
         "Presenting 1 screen(s) of the window server", "[Core]: Unloading game.."],
        frames, command)
    # RetroArch keeps the options the core registered, with their first values, for the next run.
    options = os.path.join(base, "home", ".config", "retroarch", "config", "Ulmaro", "Ulmaro.opt")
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
    if not os.path.exists(shot):
        failures.append("RetroArch saved no screenshot")
    else:
        # Nothing is drawn without the window server: the presented size is the core's geometry,
        # shown at RetroArch's default scale.
        size = png_size(shot)
        if size != (CORE_WIDTH * DEFAULT_SCALE, CORE_HEIGHT * DEFAULT_SCALE):
            failures.append(f"the screenshot is {size[0]}x{size[1]}, not {CORE_WIDTH}x{CORE_HEIGHT} "
                            f"at scale {DEFAULT_SCALE}")
        else:
            print(f"screenshot {size[0]}x{size[1]}")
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


def case_help(root, base, frames):
    del frames
    stubs = os.path.join(base, "stubs")
    os.makedirs(stubs)
    calls = os.path.join(base, "calls.log")
    for name in STUBBED:
        path = os.path.join(stubs, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >>"{calls}"\nexit 1\n')
        os.chmod(path, 0o755)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))

    # (arguments, status, text on stdout, text on stderr)
    cases = [
        (["scripts/run.sh", "--help"], 0, "Usage: scripts/run.sh CONTENT", ""),
        (["scripts/run.sh", "-h"], 0, "Usage: scripts/run.sh CONTENT", ""),
        (["scripts/test.sh", "--help"], 0, "Usage: scripts/test.sh", ""),
        (["scripts/install_deps.sh", "--help"], 0, "Usage: scripts/install_deps.sh", ""),
        (["scripts/build.sh", "--help"], 0, "Usage: scripts/build.sh", ""),
        (["scripts/run.sh"], 2, "", "run.sh: give the content to start"),
        (["scripts/run.sh", "-v", "game.sis"], 2, "", "run.sh: the content comes first"),
    ]
    failures = []
    for args, status, out, err in cases:
        if os.path.exists(calls):
            os.remove(calls)
        start = time.monotonic()
        result = subprocess.run(["bash"] + args, cwd=root, env=env, capture_output=True, text=True, timeout=60)
        elapsed = time.monotonic() - start
        print(f"{' '.join(args)}: status {result.returncode} in {elapsed * 1000:.0f} ms")
        name = " ".join(args)
        if result.returncode != status:
            failures.append(f"{name}: status {result.returncode}, expected {status}")
        if out and out not in result.stdout:
            failures.append(f"{name}: {out!r} not on stdout:\n{result.stdout}")
        if err and err not in result.stderr:
            failures.append(f"{name}: {err!r} not on stderr:\n{result.stderr}")
        if os.path.exists(calls):
            with open(calls) as f:
                failures.append(f"{name} called: {f.read().strip()}")
    return failures


# apt and dpkg as a machine without any of the packages shows them: apt-get writes a lot, its dry
# run installs one package and upgrades one, and after the install dpkg reports all installed.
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
    "apt-cache": """#!/bin/sh
[ "$1" = policy ] || exit 1
shift
for p in "$@"; do
  echo "$p:"
  echo "  Installed: (none)"
  if [ "$p" = "$UNAVAILABLE" ]; then echo "  Candidate: (none)"; else echo "  Candidate: 1.0"; fi
  echo "  Version table:"
done
""",
    "dpkg-query": """#!/bin/sh
[ -e "$STATE/installed" ] && echo "install ok installed"
exit 0
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
}


def case_install(root, base, frames):
    del frames
    tree = os.path.join(base, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    script = os.path.join(tree, "scripts", "install_deps.sh")
    shutil.copy(os.path.join(root, "scripts", "install_deps.sh"), script)
    stubs = os.path.join(base, "stubs")
    os.makedirs(stubs)
    for name, text in APT_STUBS.items():
        with open(os.path.join(stubs, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stubs, name), 0o755)
    log = os.path.join(tree, "build", "install_deps.log")
    run_list = subprocess.run(["bash", script, "--list", "run"], capture_output=True, text=True, check=True).stdout.split()
    test_list = subprocess.run(["bash", script, "--list", "test"], capture_output=True, text=True, check=True).stdout.split()

    # (purpose, extra environment, status, stdout lines, text on stderr)
    cases = [
        ("run", {}, 0, [f"install_deps: {len(run_list)} packages to install: {' '.join(run_list)}",
                        "install_deps: updating the package lists",
                        "install_deps: downloading and installing; the new packages need newer versions of: libold",
                        "install_deps: done"], ""),
        ("test", {"UNAVAILABLE": "qemu-user"}, 1, None,
         f"install_deps: not available from the configured sources: qemu-user; the full log is in {log}"),
        ("run", {"FAIL_INSTALL": "1"}, 1, None, f"install_deps: apt-get install failed; the full log is in {log}"),
    ]
    failures = []
    for purpose, extra, status, out_lines, err in cases:
        state = tempfile.mkdtemp(dir=base)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), STATE=state, **extra)
        result = subprocess.run(["bash", script, purpose], env=env, capture_output=True, text=True, timeout=60)
        name = f"install_deps.sh {purpose} {extra}"
        if result.returncode != status:
            failures.append(f"{name}: status {result.returncode}, expected {status}\n{result.stdout}{result.stderr}")
        if out_lines is not None and result.stdout.splitlines() != out_lines:
            failures.append(f"{name}: printed\n{result.stdout}")
        if err and err not in result.stderr:
            failures.append(f"{name}: {err!r} not on stderr:\n{result.stderr}")
        if "apt says" in result.stdout + result.stderr:
            failures.append(f"{name}: apt's own output reached the terminal")
        if not os.path.exists(log) or "apt says line 10" not in open(log).read():
            failures.append(f"{name}: apt's output is not in {log}")
        with open(os.path.join(state, "calls.log")) as f:
            installs = [line.split() for line in f if " install " in f" {line} " and "--simulate" not in line]
        for words in installs:
            asked = [w for w in words[1:] if not w.startswith("-") and w not in ("install", "Dpkg::Use-Pty=0")]
            if "--no-upgrade" not in words:
                failures.append(f"{name}: apt-get install without --no-upgrade")
            if asked != (run_list if purpose == "run" else test_list):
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
    args = parser.parse_args()
    extra = {}
    if args.case == "device":
        if not args.core or not args.elf:
            parser.error("the device case needs --core and --elf")
        extra = {"core": os.path.abspath(args.core), "elf": os.path.abspath(args.elf)}

    base = tempfile.mkdtemp(prefix="ulmaro-readme-")
    try:
        failures = CASES[args.case](os.path.abspath(args.root), base, args.frames, **extra)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
