#!/usr/bin/env python3
"""Checks every quoted #include against the layer table in ARCHITECTURE.md.

Each C++ file belongs to one layer (by its folder, or as a test by its
name), and may include files of its own layer and of the layers that the
table's "May include" column names for it. An include that runs anywhere
else, or a file in a folder the table does not place, fails the check.

    scripts/check-layers.py [--root DIR]

Exit status 0 when every include is allowed, 1 with one line per fault
otherwise, 2 when the table cannot be read.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

TABLE_HEADING = "## Layers, from the bottom up"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CODE_SUFFIXES = (".h", ".cpp")
# Never sources of the project: build trees, installed npm packages.
SKIPPED_FOLDERS = re.compile(r"^(build.*|node_modules|\..*)$")


class TableError(Exception):
    pass


def read_table(architecture_path):
    """The layers in table order: [(name, [folder or pattern], allowed or None)].

    allowed is a set of layer names, or ("all but", set) for the top rows.
    """
    with open(architecture_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index(TABLE_HEADING)
    except ValueError:
        raise TableError(f'{architecture_path}: no "{TABLE_HEADING}" section')
    rows = []
    in_table = False
    for line in lines[start + 1 :]:
        if not line.startswith("|"):
            if in_table:
                break
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not in_table:
            if [c.lower() for c in cells[:3]] != ["layer", "folders", "may include"]:
                raise TableError(f"{architecture_path}: the layer table's columns must begin "
                                 "Layer | Folders | May include")
            in_table = True
            continue
        if set(cells[0]) <= set("-: "):
            continue  # the header's rule
        name = cells[0]
        places = re.findall(r"`([^`]+)`", cells[1])
        if not places:
            raise TableError(f"{architecture_path}: layer {name} names no folder")
        rows.append((name, places, parse_allowed(cells[2])))
    if not rows:
        raise TableError(f"{architecture_path}: the layer table has no rows")
    names = {name for name, _, _ in rows}
    for name, _, allowed in rows:
        named = allowed[1] if isinstance(allowed, tuple) else allowed
        unknown = named - names
        if unknown:
            raise TableError(f"{architecture_path}: layer {name} may include "
                             f"unknown layers: {', '.join(sorted(unknown))}")
    return rows


def parse_allowed(cell):
    text = cell.strip()
    if text in ("", "-", "—", "nothing"):
        return set()
    but = re.match(r"^all but\s+(.*)$", text)
    if but:
        return ("all but", {word.strip() for word in but.group(1).split(",") if word.strip()})
    return {word.strip() for word in text.split(",") if word.strip()}


class Layers:
    def __init__(self, rows):
        self.names = [name for name, _, _ in rows]
        self.patterns = []  # (file-name pattern, layer)
        self.folders = []   # (folder with its slash, layer), longest first
        self.allowed = {}
        for name, places, allowed in rows:
            for place in places:
                if "*" in place:
                    self.patterns.append((place, name))
                else:
                    self.folders.append((place.rstrip("/") + "/", name))
            if isinstance(allowed, tuple):
                allowed = set(self.names) - allowed[1]
            self.allowed[name] = allowed | {name}
        self.folders.sort(key=lambda entry: -len(entry[0]))

    def layer_of(self, path):
        """The layer of a file given from the root, or None if no row places it."""
        base = os.path.basename(path)
        for pattern, name in self.patterns:
            if fnmatch.fnmatch(base, pattern):
                return name
        for folder, name in self.folders:
            if path.startswith(folder):
                return name
        return None


def source_files(root):
    """The C++ files of the tree: git's (tracked and new) where it is a work
    tree, otherwise every file outside build trees and npm packages."""
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
            check=True, capture_output=True).stdout.decode().split("\0")
        if subprocess.run(["git", "-C", root, "rev-parse", "--show-prefix"], check=True,
                          capture_output=True).stdout.strip():
            raise subprocess.CalledProcessError(1, "git")  # root is inside another tree
        return sorted(p for p in listed if p.endswith(CODE_SUFFIXES)
                      and os.path.exists(os.path.join(root, p)))
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if not SKIPPED_FOLDERS.match(d)]
        for name in files:
            if name.endswith(CODE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def check(root):
    rows = read_table(os.path.join(root, "ARCHITECTURE.md"))
    layers = Layers(rows)
    faults = []
    for path in source_files(root):
        layer = layers.layer_of(path)
        if layer is None:
            faults.append(f"{path}: its folder has no layer in ARCHITECTURE.md's table")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                target_layer = layers.layer_of(target)
                if target_layer is None:
                    faults.append(f"{path}:{number}: includes {target}, which no layer holds")
                elif target_layer not in layers.allowed[layer]:
                    faults.append(f"{path}:{number}: includes {target}: "
                                  f"{layer} may not include {target_layer}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the source tree (default: this script's)")
    root = os.path.abspath(parser.parse_args().root)
    try:
        faults = check(root)
    except TableError as error:
        print(f"check-layers: {error}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against the layer table in "
              "ARCHITECTURE.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
