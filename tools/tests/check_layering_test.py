#!/usr/bin/env python3
"""Rules of tools/check-layering.py, each on a small project tree of its own."""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
module_spec = importlib.util.spec_from_file_location("check_layering", os.path.join(HERE, "..", "check-layering.py"))
check_layering = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_layering)

# A tree that follows every rule: a chain platform <- geometry <- mesh, a
# side library, a front end, a benchmark and a test-only Qt program.
BASE = {
    "platform/CMakeLists.txt": "vorpex_library(platform DEPENDS Threads::Threads)\n"
    "add_executable(qt_writer tests/qt/Writer.cpp)\n"
    "target_link_libraries(qt_writer PRIVATE Qt5::Core)\n",
    "platform/Base.h": "#pragma once\n",
    "platform/tests/support/TempFolder.h": "#pragma once\n",
    "platform/tests/qt/Writer.cpp": "#include <QSettings>\n",
    "geometry/CMakeLists.txt": "vorpex_library(geometry\n  DEPENDS vorpex_platform  # the base\n  TEST_DEPENDS polyclipping)\n",
    "geometry/Shape.h": '#pragma once\n#include "platform/Base.h"\n#include "geometry/detail/Inner.h"\n',
    "geometry/detail/Inner.h": "#pragma once\n",
    "geometry/tests/support/EngineEnvironment.cpp": '#include "platform/tests/support/TempFolder.h"\n',
    "geometry/tests/ShapeTest.cpp": '#include "geometry/detail/Inner.h"\n#include <polyclipping/clipper.hpp>\n',
    "mesh/CMakeLists.txt": "vorpex_library(mesh DEPENDS vorpex_geometry TEST_DEPENDS vorpex_geometry_testenvironment)\n",
    "mesh/Mesh.cpp": '#include "mesh/Mesh.h"\n#include "platform/Base.h"\n#include "Local.h"\n',
    "mesh/Mesh.h": '#pragma once\n#include "geometry/Shape.h"\n',
    "mesh/Local.h": "#pragma once\n",
    "mesh/tests/MeshTest.cpp": '#include "geometry/tests/support/EngineEnvironment.h"\n',
    "geometry/tests/support/EngineEnvironment.h": "#pragma once\n",
    "documents/CMakeLists.txt": "vorpex_library(documents DEPENDS vorpex_platform)\n",
    "documents/Doc.h": "#pragma once\n",
    "runlog/CMakeLists.txt": "vorpex_library(runlog DEPENDS vorpex_documents)\n",
    "runlog/Log.h": '#pragma once\n#include "documents/Doc.h"\n',
    "cmd/CMakeLists.txt": "vorpex_library(cmd DEPENDS vorpex_mesh vorpex_runlog)\n",
    "cmd/Main.cpp": '#include "runlog/Log.h"\n#include "mesh/Mesh.h"\n',
    "cmd/tele/CMakeLists.txt": "vorpex_library(cmd/tele DEPENDS vorpex_documents)\n",
    "cmd/tele/Tele.h": '#pragma once\n#include "documents/Doc.h"\n',
    "gui/CMakeLists.txt": "vorpex_library(gui DEPENDS vorpex_runlog Qt5::Quick)\n"
    "add_executable(VorpexGUI program/Main.cpp)\n"
    "target_link_libraries(VorpexGUI PRIVATE vorpex_gui)\n",
    "gui/Window.h": '#pragma once\n#include <QObject>\n#include "runlog/Log.h"\n',
    "gui/program/Main.cpp": '#include "gui/Window.h"\n',
    "bench/CMakeLists.txt": "vorpex_benchmark(shape_bench shape_bench.cpp DEPENDS vorpex_geometry)\n",
    "bench/shape_bench.cpp": '#include "geometry/Shape.h"\n#include "bench/Support.h"\n',
    "bench/Support.h": '#pragma once\n#include "platform/Base.h"\n',
}

# (name, files changed or added, the fault expected (a text, or one text per
# fault); None: no fault)
CASES = [
    ("every include follows the links", {}, None),
    ("an include reached through a dependency", {"mesh/Other.cpp": '#include "platform/Base.h"\n'}, None),
    ("an include against the arrows",
     {"geometry/Up.cpp": '#include "mesh/Mesh.h"\n'},
     'geometry/Up.cpp:1: includes "mesh/Mesh.h", but vorpex_geometry does not depend on vorpex_mesh '
     "(missing arrow geometry -> mesh; DEPENDS in geometry/CMakeLists.txt)"),
    ("a side library the engine does not link",
     {"mesh/Mesh.h": '#pragma once\n\n#include "documents/Doc.h"\n'},
     'mesh/Mesh.h:3: includes "documents/Doc.h", but vorpex_mesh does not depend on vorpex_documents'),
    ("a sub-folder library its parent does not link",
     {"cmd/tele/Tele.h": '#pragma once\n#include "cmd/Main.h"\n', "cmd/Main.h": "#pragma once\n"},
     'cmd/tele/Tele.h:2: includes "cmd/Main.h", but vorpex_cmd_tele does not depend on vorpex_cmd'),
    ("a folder below kept inside a folder above",
     {"cmd/tele/Tele.h": "#pragma once\n",
      "mesh/CMakeLists.txt": "vorpex_library(mesh DEPENDS vorpex_geometry vorpex_cmd_tele)\n",
      "mesh/Report.cpp": '#include "cmd/tele/Tele.h"\n'},
     'mesh/Report.cpp:1: includes "cmd/tele/Tele.h" from inside cmd/, a folder above mesh/ '
     "(vorpex_cmd links vorpex_mesh)"),
    ("another folder's detail",
     {"mesh/Mesh.cpp": '#include "geometry/detail/Inner.h"\n'},
     'mesh/Mesh.cpp:1: includes "geometry/detail/Inner.h": detail/ headers are private to geometry/'),
    ("another folder's detail from a test",
     {"mesh/tests/MeshTest.cpp": '#include "geometry/detail/Inner.h"\n'},
     'mesh/tests/MeshTest.cpp:1: includes "geometry/detail/Inner.h": detail/ headers are private to geometry/'),
    ("a test header in library code",
     {"geometry/Shape.cpp": '#include "platform/tests/support/TempFolder.h"\n'},
     'geometry/Shape.cpp:1: includes "platform/tests/support/TempFolder.h": library code includes no test headers'),
    ("a test that reaches beyond its links",
     {"geometry/tests/ShapeTest.cpp": '#include "mesh/Mesh.h"\n'},
     'geometry/tests/ShapeTest.cpp:1: includes "mesh/Mesh.h", but the tests of geometry/ link nothing that reaches '
     "vorpex_mesh (missing arrow geometry/tests -> mesh; TEST_DEPENDS in geometry/CMakeLists.txt)"),
    ("a benchmark beyond its links",
     {"bench/shape_bench.cpp": '#include "mesh/Mesh.h"\n'},
     'bench/shape_bench.cpp:1: includes "mesh/Mesh.h", but shape_bench link nothing that reaches vorpex_mesh'),
    ("a program beyond its links",
     {"gui/program/Main.cpp": '#include "documents/Doc.h"\n#include "mesh/Mesh.h"\n'},
     'gui/program/Main.cpp:2: includes "mesh/Mesh.h", but VorpexGUI link nothing that reaches vorpex_mesh'),
    ("Qt linked by an engine library",
     {"mesh/CMakeLists.txt": "vorpex_library(mesh DEPENDS vorpex_geometry Qt5::Core)\n"},
     "mesh/CMakeLists.txt: vorpex_mesh links Qt (Qt5::Core): the engine libraries and job/ stay free of Qt"),
    ("Qt linked outside the declaration, and reached through it",
     {"platform/CMakeLists.txt": "vorpex_library(platform)\ntarget_link_libraries(vorpex_platform PUBLIC Qt5::Gui)\n"},
     ["platform/CMakeLists.txt: vorpex_platform links Qt (Qt5::Gui)",
      "geometry/CMakeLists.txt: vorpex_geometry links Qt (Qt5::Gui)",
      "mesh/CMakeLists.txt: vorpex_mesh links Qt (Qt5::Gui)"]),
    ("a Qt header in engine code",
     {"geometry/Shape.cpp": "#include <QString>\n"},
     "geometry/Shape.cpp:1: includes <QString>: vorpex_geometry is a library of the engine and stays free of Qt"),
    ("the front end linking the generator",
     {"gui/CMakeLists.txt": "vorpex_library(gui DEPENDS vorpex_cmd)\n"},
     "gui/CMakeLists.txt: vorpex_gui links vorpex_cmd: the front end meets the generator only through files and "
     "a process"),
    ("<regex> through the test header",
     {"platform/tests/support/Regex.h": "#pragma once\n#include <regex>\n",
      "geometry/tests/ShapeTest.cpp": '#include "platform/tests/support/Regex.h"\n'},
     None),
    ("<regex> in a test",
     {"geometry/tests/ShapeTest.cpp": '#include <string>\n#include <regex>\n#include "geometry/Shape.h"\n'},
     'geometry/tests/ShapeTest.cpp:2: includes <regex> directly: it comes only through '
     '"platform/tests/support/Regex.h"'),
    ("<regex> spelt with spaces in library code",
     {"mesh/Mesh.cpp": "#  include  <regex>\n"},
     "mesh/Mesh.cpp:1: includes <regex> directly"),
    ("<regex> in a file no target compiles",
     {"loose/Lone.cpp": "#include <regex>\n"},
     "loose/Lone.cpp:1: includes <regex> directly"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class LayeringRules(unittest.TestCase):
    def test_cases(self):
        for name, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, **changes})
                faults = check_layering.Checker(root).run()
                expected = [] if expected is None else [expected] if isinstance(expected, str) else expected
                for text in expected:
                    self.assertTrue(any(text in f for f in faults), "\n".join(faults) or "no fault")
                self.assertEqual(len(faults), len(expected), "\n".join(faults))

    def test_exit_status_tells_whether_faults_were_found(self):
        with tempfile.TemporaryDirectory() as root, contextlib.redirect_stdout(io.StringIO()), \
                contextlib.redirect_stderr(io.StringIO()):
            write_tree(root, BASE)
            self.assertEqual(check_layering.main(["check", root]), 0)
            write_tree(root, {"platform/Up.h": '#include "geometry/Shape.h"\n'})
            self.assertEqual(check_layering.main(["check", root]), 1)
        with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(check_layering.main(["check", empty]), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
