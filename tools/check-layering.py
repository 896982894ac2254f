#!/usr/bin/env python3
"""Checks that every include follows the build's link graph.

Usage: check-layering.py [project root]   (default: the folder above tools/)

The allowed arrows are read from the CMake files, never written here: each
folder's vorpex_library(<name> DEPENDS ... TEST_DEPENDS ...) declaration, the
benchmarks' vorpex_benchmark(... DEPENDS ...), and any add_executable or
target_link_libraries call. A file may include a header of another folder only
when its own target links that folder's library, directly or through the
libraries it links. Further rules:

  - no file includes a header from inside a folder whose library links the
    file's own (a folder above it), even when the header's own library lies
    below: every folder includes only folders below it;
  - no file includes another folder's detail/ headers;
  - library code includes no test headers (tests/);
  - the engine's libraries (platform to lattice/output) and job/ do not link
    Qt, nor include Qt headers (their test programs may);
  - the front end (gui/ and its folders) links neither job/ nor cmd/: it meets
    the generator only through files and a process;
  - <regex> comes only through platform/tests/support/Regex.h: under
    AddressSanitizer g++ 12 warns inside the library's own regex headers, and
    the warning stops a build that treats warnings as errors.

Each fault is printed as "file:line: what is wrong"; the exit status is 1 when
there is any, 0 otherwise.
"""

import os
import re
import sys
from collections import defaultdict

ENGINE_FOLDERS = ["platform", "geometry", "mesh", "points", "lattice", "lattice/output", "job"]
GENERATOR_FOLDERS = ["job", "cmd", "cmd/telemetry"]
EXECUTABLE_KEYWORDS = {"WIN32", "MACOSX_BUNDLE", "EXCLUDE_FROM_ALL", "IMPORTED", "GLOBAL", "ALIAS"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx")
SKIPPED_DIRS = {".git", "build", "samples"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*)(/|$)")
QT_TARGET = re.compile(r"^Qt\d?::")
# Standard headers that only one header of ours includes, with that header.
WRAPPED_HEADERS = {"regex": "platform/tests/support/Regex.h"}


def library_target(folder):
    return "vorpex_" + folder.replace("/", "_")


# ---------------------------------------------------------------- CMake files


def strip_comments(text):
    out = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def commands(text, name):
    """Argument lists of every call of the CMake command `name`."""
    found = []
    for m in re.finditer(r"\b" + re.escape(name) + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        found.append(text[m.end() : i - 1].split())
    return found


def split_keywords(args, keywords):
    parts, current = {"": []}, ""
    for a in args:
        if a in keywords:
            current = a
            parts.setdefault(a, [])
        else:
            parts[current].append(a)
    return parts


class Build:
    """Targets, their direct links and the files each target compiles."""

    def __init__(self, root):
        self.root = root
        self.links = defaultdict(set)  # target -> linked targets (ours and external)
        self.libraries = {}  # folder -> library target
        self.folder_of_library = {}
        self.test_links = {}  # folder -> targets its test program links
        self.support_targets = {}  # vorpex_<f>_testsupport / _testenvironment -> folder
        self.file_targets = defaultdict(set)  # file (root-relative) -> targets
        self.cmake_of = {}  # folder -> its CMakeLists.txt
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("build"))
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if rel == "." or rel.startswith("tools"):
                continue
            if "CMakeLists.txt" in filenames:
                self.read_cmake(rel)

    def read_cmake(self, folder):
        path = os.path.join(self.root, folder, "CMakeLists.txt")
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        self.cmake_of[folder] = folder + "/CMakeLists.txt"
        for args in commands(text, "vorpex_library"):
            parts = split_keywords(args[1:], {"DEPENDS", "TEST_DEPENDS"})
            lib = library_target(args[0])
            self.libraries[args[0]] = lib
            self.folder_of_library[lib] = args[0]
            self.links[lib].update(parts.get("DEPENDS", []))
            for suffix in ("_testsupport", "_testenvironment"):
                self.support_targets[lib + suffix] = args[0]
                self.links[lib + suffix].add(lib)
            own = [lib] + [lib + s for s in ("_testsupport", "_testenvironment")]
            self.test_links[args[0]] = own + parts.get("TEST_DEPENDS", [])
        for args in commands(text, "vorpex_benchmark"):
            parts = split_keywords(args[1:], {"DEPENDS"})
            self.links[args[0]].update(parts.get("DEPENDS", []))
            for source in parts[""]:
                self.file_targets[self.relative(folder, source)].add(args[0])
        for args in commands(text, "add_executable"):
            for source in args[1:]:
                if not source.startswith("$") and source not in EXECUTABLE_KEYWORDS:
                    self.file_targets[self.relative(folder, source)].add(args[0])
        for args in commands(text, "target_link_libraries"):
            if not args:
                continue
            target = args[0]
            linked = [a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE")]
            if target.startswith("${") or any(a.startswith("${") for a in linked):
                continue
            self.links[target].update(linked)

    def relative(self, folder, source):
        return os.path.normpath(os.path.join(folder, source)).replace(os.sep, "/")

    def closure(self, targets):
        seen, todo = set(), list(targets)
        while todo:
            t = todo.pop()
            if t in seen:
                continue
            seen.add(t)
            todo.extend(self.links.get(t, ()))
        return seen

    def reached_folders(self, targets):
        """Folders whose libraries the targets link, with the support folders they may use."""
        folders, support = set(), set()
        for t in self.closure(targets):
            if t in self.folder_of_library:
                folders.add(self.folder_of_library[t])
            if t in self.support_targets:
                support.add(self.support_targets[t])
        return folders, support

    def folder_of(self, path):
        """The library folder a root-relative path belongs to (longest match), or None."""
        best = None
        for folder in self.libraries:
            if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
                best = folder
        return best


# ---------------------------------------------------------------- includes


class Checker:
    def __init__(self, root):
        self.root = root
        self.build = Build(root)
        self.faults = []

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def source_files(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("build"))
            rel = os.path.relpath(dirpath, self.root).replace(os.sep, "/")
            if rel.startswith("tools"):
                continue
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield name if rel == "." else rel + "/" + name

    def role(self, path):
        """(kind, owner folder, targets the file is compiled into or checked with)."""
        b = self.build
        if path in b.file_targets:
            return "program", b.folder_of(path), sorted(b.file_targets[path])
        folder = b.folder_of(path)
        if folder is None:
            # A header beside programs (bench/): what those programs link.
            here = os.path.dirname(path)
            targets = sorted({t for f, ts in b.file_targets.items() if os.path.dirname(f) == here for t in ts})
            return ("program", None, targets) if targets else (None, None, [])
        inner = path[len(folder) + 1 :]
        if inner.startswith("tests/"):
            return "test", folder, b.test_links.get(folder, [])
        programs = sorted({t for f, ts in b.file_targets.items()
                           if os.path.dirname(f) == os.path.dirname(path) for t in ts})
        if programs and not inner.startswith("detail/") and "/" in inner:
            return "program", folder, programs
        return "library", folder, [b.libraries[folder]]

    def check_file(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        includes = [(f"{path}:{number}", *m.groups()) for number, m in
                    ((number, INCLUDE.match(line)) for number, line in enumerate(lines, 1)) if m]
        for where, bracket, name in includes:
            if bracket == "<" and name in WRAPPED_HEADERS and path != WRAPPED_HEADERS[name]:
                self.fault(where, f'includes <{name}> directly: it comes only through "{WRAPPED_HEADERS[name]}"')
        kind, owner, targets = self.role(path)
        if kind is None:
            return
        folders, support = self.build.reached_folders(targets)
        if owner is not None:
            folders.add(owner)
        for where, bracket, name in includes:
            if bracket == "<":
                if kind == "library" and QT_HEADER.match(name) and owner in ENGINE_FOLDERS:
                    self.fault(where, f"includes <{name}>: {targets[0]} is a library of the engine and stays free of Qt")
                continue
            self.check_include(where, path, kind, owner, targets, folders, support, name)

    def check_include(self, where, path, kind, owner, targets, folders, support, name):
        target = name
        local = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
        if not os.path.exists(os.path.join(self.root, name)) and os.path.exists(os.path.join(self.root, local)):
            target = local
        included = self.build.folder_of(target)
        if included is None:
            return
        above = self.folder_above(owner, included, target)
        if above is not None:
            self.fault(where, f'includes "{name}" from inside {above}/, a folder above {owner}/ '
                              f"({self.build.libraries[above]} links {self.build.libraries[owner]})")
            return
        inner = target[len(included) + 1 :]
        if (inner.startswith("detail/") or "/detail/" in inner) and included != owner:
            self.fault(where, f'includes "{name}": detail/ headers are private to {included}/')
            return
        if inner.startswith("tests/") or "/tests/" in inner:
            if kind == "library":
                self.fault(where, f'includes "{name}": library code includes no test headers')
                return
            if included in folders or included in support:
                return
        elif included in folders:
            return
        self.fault(where, self.missing_arrow(name, kind, owner, targets, included))

    def folder_above(self, owner, included, target):
        """A library folder that holds target inside a folder of its own (included) and whose library links
        the owner's, or None; folders that hold the owner too are not above it."""
        b = self.build
        if owner is None:
            return None
        own = b.libraries[owner]
        for folder, lib in sorted(b.libraries.items()):
            if folder in (owner, included) or owner.startswith(folder + "/") or not target.startswith(folder + "/"):
                continue
            if own in b.closure([lib]):
                return folder
        return None

    def missing_arrow(self, name, kind, owner, targets, included):
        wanted = self.build.libraries[included]
        if kind == "library":
            return (f'includes "{name}", but {targets[0]} does not depend on {wanted} '
                    f"(missing arrow {owner} -> {included}; DEPENDS in {owner}/CMakeLists.txt)")
        if kind == "test":
            return (f'includes "{name}", but the tests of {owner}/ link nothing that reaches {wanted} '
                    f"(missing arrow {owner}/tests -> {included}; TEST_DEPENDS in {owner}/CMakeLists.txt)")
        return (f'includes "{name}", but {", ".join(targets)} link nothing that reaches {wanted} '
                f"(missing arrow -> {included})")

    def check_links(self):
        b = self.build
        for folder in ENGINE_FOLDERS:
            lib = b.libraries.get(folder)
            if lib is None:
                continue
            qt = sorted(t for t in b.closure([lib]) if QT_TARGET.match(t))
            if qt:
                self.fault(b.cmake_of.get(folder, folder),
                           f"{lib} links Qt ({', '.join(qt)}): the engine libraries and job/ stay free of Qt")
        generator = {b.libraries[f] for f in GENERATOR_FOLDERS if f in b.libraries}
        for folder, lib in sorted(b.libraries.items()):
            if folder != "gui" and not folder.startswith("gui/"):
                continue
            reached = sorted(b.closure([lib]) & generator)
            if reached:
                self.fault(b.cmake_of.get(folder, folder),
                           f"{lib} links {', '.join(reached)}: the front end meets the generator only "
                           "through files and a process")

    def run(self):
        self.check_links()
        for path in self.source_files():
            self.check_file(path)
        return self.faults


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    checker = Checker(root)
    if not checker.build.libraries:
        print(f"{root}: no vorpex_library declarations found", file=sys.stderr)
        return 1
    faults = checker.run()
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} layering fault(s)", file=sys.stderr)
        return 1
    print(f"layering: {len(checker.build.libraries)} libraries, every include follows their links")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
