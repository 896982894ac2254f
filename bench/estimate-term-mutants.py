#!/usr/bin/env python3
"""Tells which rows hold each term of the memory check's estimate: every
`constexpr double kName = ...;` of job/MemoryEstimate.cpp is in turn halved,
doubled and removed (made 0) in a copy of that file, which is compiled with
the dev build's flags and linked with the estimate's test file into a small
program beside the build; its rows are run, and a term is held when every
one of its three mutants turns a row red. The source file itself is never
changed.

    python3 bench/estimate-term-mutants.py [--build build/dev]
        [--filter 'MemoryEstimate*:OneThreadRuns*'] [--term kDrawnBatch ...]
        [--mutant half,double,zero]

Prints one line per term: its value and, for each mutant, "red" with the
first failing row or "GREEN". Exit status: 1 when a mutant stays green or
the unchanged source fails, 2 for a wrong command line or a failed build.
Build the preset first (cmake --build --preset dev --target job_tests).
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCE = os.path.join(ROOT, "job", "MemoryEstimate.cpp")
TEST = os.path.join(ROOT, "job", "tests", "MemoryEstimateTest.cpp")
TERM = re.compile(r"^(constexpr double (k\w+) = )([^;]+);", re.M)
MUTANTS = {"half": "0.5 * ({})", "double": "2.0 * ({})", "zero": "0.0 * ({})"}


def compile_command(build, source):
    """The dev build's command line for `source`, without its output."""
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        if os.path.realpath(entry["file"]) == os.path.realpath(source):
            words = entry.get("arguments") or shlex.split(entry["command"])
            out = words.index("-o")
            return words[:out] + words[out + 2:], entry["directory"]
    return None, None


def link_line(build):
    """The environments' objects, the libraries and flags job_tests links with."""
    text = open(os.path.join(build, "build.ninja")).read()
    found = re.search(r"^build job/job_tests: \S+ (.*?)(?: \|.*)?\n((?:  .*\n)*)", text, re.M)
    if found is None:
        return None
    objects = [o for o in found.group(1).split() if "testenvironment" in o]
    settings = dict(re.findall(r"^  (\w+) = (.*)$", found.group(2), re.M))
    return objects, settings


class Program:
    def __init__(self, build, work):
        self.build, self.work = build, work
        self.source_command, self.directory = compile_command(build, SOURCE)
        self.test_command, _ = compile_command(build, TEST)
        self.link = link_line(build)
        self.test_object = os.path.join(work, "test.o")
        self.binary = os.path.join(work, "estimate_tests")

    def ready(self):
        if None in (self.source_command, self.test_command, self.link):
            return False
        return self.run(self.test_command + ["-o", self.test_object])

    def run(self, words):
        done = subprocess.run(words, cwd=self.directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.stderr.write(done.stdout.decode(errors="replace")[-3000:])
        return done.returncode == 0

    def make(self, text):
        """Builds the program from `text` as job/MemoryEstimate.cpp."""
        copy = os.path.join(self.work, "MemoryEstimate.cpp")
        with open(copy, "w") as f:
            f.write(text)
        words = [copy if w == SOURCE or os.path.realpath(w) == os.path.realpath(SOURCE) else w
                 for w in self.source_command]
        estimate = os.path.join(self.work, "estimate.o")
        if not self.run(words + ["-o", estimate]):
            return False
        objects, settings = self.link
        return self.run(["/usr/bin/c++"] + settings.get("FLAGS", "").split() + settings.get("LINK_FLAGS", "").split() +
                        [self.test_object, estimate] + objects + ["-o", self.binary] +
                        settings.get("LINK_PATH", "").split() + shlex.split(settings.get("LINK_LIBRARIES", "")))

    def first_failure(self, filter_):
        """None when every row passes, else the first failing row's name."""
        done = subprocess.run([self.binary, "--gtest_filter=" + filter_, "--gtest_brief=1"], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode == 0:
            return None
        rows = re.findall(rb"\[  FAILED  \] ([^\s,]+)", done.stdout)
        return rows[0].decode() if rows else "exit %d" % done.returncode


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--filter", default="*MemoryEstimate*:*OneThreadRuns*")
    parser.add_argument("--term", action="append")
    parser.add_argument("--mutant", default="half,double,zero")
    args = parser.parse_args(argv[1:])
    mutants = args.mutant.split(",")
    if any(m not in MUTANTS for m in mutants):
        sys.stderr.write("estimate-term-mutants: --mutant takes half, double and zero\n")
        return 2
    original = open(SOURCE).read()
    terms = [(m.group(2), m.group(3), m.start(3), m.end(3)) for m in TERM.finditer(original)]
    if args.term:
        unknown = set(args.term) - {name for name, _, _, _ in terms}
        if unknown:
            sys.stderr.write("estimate-term-mutants: no term %s\n" % ", ".join(sorted(unknown)))
            return 2
        terms = [t for t in terms if t[0] in args.term]
    with tempfile.TemporaryDirectory(prefix="vorpex-mutants-", dir=args.build) as work:
        program = Program(os.path.abspath(args.build), work)
        if not program.ready() or not program.make(original):
            sys.stderr.write("estimate-term-mutants: cannot build from %s\n" % args.build)
            return 2
        unchanged = program.first_failure(args.filter)
        if unchanged is not None:
            print("the unchanged source fails: %s" % unchanged)
            return 1
        green = False
        for name, value, start, end in terms:
            results = []
            for mutant in mutants:
                if not program.make(original[:start] + MUTANTS[mutant].format(value) + original[end:]):
                    return 2
                failure = program.first_failure(args.filter)
                green = green or failure is None
                results.append("%s: %s" % (mutant, "GREEN" if failure is None else "red (%s)" % failure))
            print("%-30s %-22s %s" % (name, value.strip(), "; ".join(results)), flush=True)
    return 1 if green else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
