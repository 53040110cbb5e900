#!/usr/bin/env python3
"""The layer check on a copy of this tree, with a file planted in it.

Each case plants one file (or edits the table), runs scripts/check-layers.py
on the copy and looks at its exit status and what it says; the copy is made
once, and each case takes its planted file away again.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, "check-layers.py")


def copy_sources(into):
    """The tree's C++ files and ARCHITECTURE.md: git's list where the tree is
    a work tree (so that ignored scratch files stay behind), else a walk."""
    wanted = lambda name: name.endswith((".h", ".cpp")) or name == "ARCHITECTURE.md"
    try:
        listed = subprocess.run(
            ["git", "-C", SOURCE_ROOT, "ls-files", "--cached", "--others", "--exclude-standard",
             "-z"], check=True, capture_output=True).stdout.decode().split("\0")
    except (OSError, subprocess.CalledProcessError):
        listed = None
    if listed is not None:
        for path in listed:
            source = os.path.join(SOURCE_ROOT, path)
            if path and wanted(os.path.basename(path)) and os.path.isfile(source):
                os.makedirs(os.path.dirname(os.path.join(into, path)), exist_ok=True)
                shutil.copy(source, os.path.join(into, path))
        return

    def ignored(folder, names):
        skipped = []
        for name in names:
            if os.path.isdir(os.path.join(folder, name)):
                if name.startswith(("build", ".")) or name == "node_modules":
                    skipped.append(name)
            elif not wanted(name):
                skipped.append(name)
        return skipped

    shutil.copytree(SOURCE_ROOT, into, ignore=ignored)


class PlantedIncludes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="check-layers-")
        cls.root = os.path.join(cls.scratch, "tree")
        copy_sources(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def run_check(self):
        done = subprocess.run([sys.executable, CHECK, "--root", self.root],
                              capture_output=True, text=True)
        return done.returncode, done.stderr

    def plant(self, path, text):
        full = os.path.join(self.root, path)
        made = []
        folder = os.path.dirname(full)
        while not os.path.isdir(folder):
            made.append(folder)
            folder = os.path.dirname(folder)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        def take_away():
            os.remove(full)
            for folder in made:
                os.rmdir(folder)
        self.addCleanup(take_away)

    def test_the_tree_as_it_is_passes(self):
        status, said = self.run_check()
        self.assertEqual((status, said), (0, ""))

    def test_planted_includes(self):
        # (planted file, its include, expected status, what the fault says)
        cases = [
            ("net/planted.cpp", "app/bridge.h", 1,
             "net/planted.cpp:2: includes app/bridge.h: transport may not include program"),
            ("state/planted.h", "servers/console.h", 1, "state may not include servers"),
            ("camera/planted.cpp", "follow/line_follow.h", 1, "services may not include follow"),
            ("protocol/planted.cpp", "platform/thread.h", 1, "protocol may not include platform"),
            ("tools/sim/planted.cpp", "net/trace.h", 1, "tools may not include transport"),
            ("tools/client/planted.h", "state/bridge_state.h", 1, "tools may not include state"),
            ("bench/planted.cpp", "tests/hooks/planted.h", 1, "bench may not include tests"),
            ("testbed/planted.h", "bench/percentile.h", 1, "testbed may not include bench"),
            ("servers/planted.cpp", "nowhere/thing.h", 1, "includes nowhere/thing.h, which no layer holds"),
            ("newfolder/planted.cpp", "protocol/framing.h", 1,
             "newfolder/planted.cpp: its folder has no layer"),
            # Allowed: downward, within a layer either way, a test anywhere.
            ("app/planted.cpp", "servers/console.h", 0, ""),
            ("queue/planted.cpp", "camera/tracking.h", 0, ""),
            ("camera/planted.cpp", "queue/dispatchers.h", 0, ""),
            ("serial/planted_test.cpp", "servers/console.h", 0, ""),
            ("tools/web/tests/planted.h", "testbed/wait_until.h", 0, ""),
        ]
        for path, include, status, fault in cases:
            with self.subTest(path=path, include=include):
                self.plant(path, f'// planted\n#include "{include}"\n')
                got_status, said = self.run_check()
                self.doCleanups()
                self.assertEqual(got_status, status, said)
                self.assertIn(fault, said)

    def test_a_table_that_cannot_be_read_stops_the_check(self):
        architecture = os.path.join(self.root, "ARCHITECTURE.md")
        with open(architecture) as f:
            kept = f.read()
        self.addCleanup(lambda: open(architecture, "w").write(kept))
        cases = [
            (kept.replace("## Layers, from the bottom up", "## Layers"), "no \"## Layers"),
            (kept.replace("| follow | `follow/` | services,", "| follow | `follow/` | servces,"),
             "unknown layers: servces"),
        ]
        for text, said_part in cases:
            with self.subTest(said_part=said_part):
                with open(architecture, "w") as f:
                    f.write(text)
                status, said = self.run_check()
                self.assertEqual(status, 2, said)
                self.assertIn(said_part, said)


if __name__ == "__main__":
    unittest.main()
