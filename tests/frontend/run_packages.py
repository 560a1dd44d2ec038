#!/usr/bin/env python3
"""Checks that the packages `install_deps.sh run` installs are enough to build and run the core.

Every file that building the core touches is traced to the Debian package that owns it (dpkg's
own database): the files a fresh configure without tests finds, the headers each of the core's
objects was compiled from, the libraries it links, and the frontend. Each owner must be a run
package or something a run package depends on; one that only the test packages bring would
make `scripts/run.sh` fail on a fresh machine.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def lines_of(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs).stdout.splitlines()


def installed_closure(roots):
    """The installed packages that the roots pull in through Depends and Pre-Depends."""
    depends, providers = {}, {}
    fmt = "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"
    for line in lines_of(["dpkg-query", "-W", "-f", fmt]):
        name, status, deps, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends[name] = deps
        providers.setdefault(name, set()).add(name)
        for p in provides.split(","):
            if p.strip():
                providers.setdefault(p.split()[0].split(":")[0], set()).add(name)
    closure, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in closure or name not in depends:
            continue
        closure.add(name)
        for group in depends[name].split(","):
            # Any installed alternative may be the one a fresh machine gets.
            for alternative in group.split("|"):
                words = alternative.split()
                if words:
                    todo.extend(providers.get(words[0].split(":")[0], ()))
    return closure


def owners(paths):
    """Maps each path to the packages whose file lists hold it, as given or resolved (a folder
    may be listed by many)."""
    owners_of = {}
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if name.endswith(".list"):
            package = name[: -len(".list")].split(":")[0]
            with open(os.path.join(info, name), errors="replace") as f:
                for line in f:
                    owners_of.setdefault(line.rstrip("\n"), set()).add(package)
    result = {}
    for path in paths:
        candidates = [path, os.path.realpath(path)]
        # On a merged-/usr system dpkg may list a file under /lib rather than /usr/lib.
        candidates += [c[len("/usr"):] for c in candidates if c.startswith("/usr/lib/")]
        result[path] = set().union(*(owners_of.get(c, set()) for c in candidates))
    return result


def cache_paths(build_dir):
    """What a configure found that it cannot do without: the folders of the CMake packages it
    loaded, the libraries pkg-config gave, and its compiler and build tool. (Other cache entries
    include optional finds, which a fresh machine may lack without harm.)"""
    found = set()
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^(\w+_DIR:PATH|pkgcfg_lib_\w+:FILEPATH|CMAKE_(?:CXX_COMPILER|C_COMPILER|MAKE_PROGRAM)"
                         r":(?:FILEPATH|STRING|UNINITIALIZED))=(/\S+)$", line.strip())
            if m and os.path.exists(m.group(2)):
                found.add(m.group(2))
    return found


def core_build_files(build_dir, core):
    """The system headers, libraries and compiler of the core's build in a Ninja build folder."""
    target = os.path.relpath(core, build_dir)
    inputs = lines_of(["ninja", "-C", build_dir, "-t", "inputs", target])
    found = {p for p in inputs if p.startswith("/usr/")}
    objects = [p for p in inputs if p.endswith(".o")]
    if not objects:
        raise RuntimeError(f"ninja names no object files for {target}")
    for line in lines_of(["ninja", "-C", build_dir, "-t", "deps"] + objects):
        path = line.strip()
        if path.startswith("/usr/"):
            found.add(path)
    link = lines_of(["ninja", "-C", build_dir, "-t", "commands", target])[-1].split()
    found.add(link[0] if link[0].startswith("/") else subprocess.run(
        ["sh", "-c", f"command -v {link[0]}"], capture_output=True, text=True).stdout.strip())
    return found


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="a Ninja build folder that has built the core")
    parser.add_argument("--core", required=True, help="the core library in that folder")
    args = parser.parse_args()

    run = lines_of(["bash", os.path.join(args.root, "scripts", "install_deps.sh"), "--list", "run"])
    test = lines_of(["bash", os.path.join(args.root, "scripts", "install_deps.sh"), "--list", "test"])
    if not set(run) < set(test):
        print("the test packages do not include every run package")
        return 1
    allowed = installed_closure(run)

    needed = core_build_files(args.build, args.core)
    with tempfile.TemporaryDirectory(prefix="ulmaro-runpkg-") as fresh:
        # A configure as scripts/run.sh makes it on a fresh tree: without the tests.
        out = subprocess.run(["cmake", "-S", args.root, "-B", fresh, "-G", "Ninja", "-DBUILD_TESTING=OFF"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            print("configuring without the tests failed:\n" + out.stdout + out.stderr)
            return 1
        needed |= cache_paths(fresh)
    for program in ("retroarch", "cmake", "ninja"):
        needed.add(subprocess.run(["sh", "-c", f"command -v {program}"], capture_output=True, text=True).stdout.strip())

    bad = {}
    for path, packages in owners(needed).items():
        # A file no package installed (a local build, say) is not this check's business.
        if packages and not packages & allowed:
            bad.setdefault(" or ".join(sorted(packages)), []).append(path)
    for packages, paths in sorted(bad.items()):
        print(f"building or running the core needs {packages}, which 'install_deps.sh run' does not install, for:")
        for path in sorted(paths)[:5]:
            print(f"    {path}")
    print(f"{len(needed)} files checked against {len(run)} run packages ({len(allowed)} with their dependencies)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
