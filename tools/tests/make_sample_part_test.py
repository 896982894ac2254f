#!/usr/bin/env python3
"""tools/make-sample-part.py: the committed sample is what the script writes,
and the benchmark parts are closed, outward-facing shells of the sizes the
comparison asks for."""

import collections
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
module_spec = importlib.util.spec_from_file_location("make_sample_part", os.path.join(HERE, "..", "make-sample-part.py"))
parts = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(parts)


def open_edges(facets):
    """Directed edges without their reverse, and edges used twice the same way."""
    key = lambda p: tuple(round(x, 6) for x in p)
    edges = collections.Counter()
    for a, b, c in facets:
        for u, v in ((a, b), (b, c), (c, a)):
            edges[(key(u), key(v))] += 1
    return sum(1 for (u, v), n in edges.items() if n != 1 or edges.get((v, u)) != 1)


def signed_volume(facets):
    return sum(
        a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])
        for a, b, c in facets) / 6


class SampleParts(unittest.TestCase):
    def test_the_committed_sample_is_what_the_script_writes(self):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "mushroom.stl")
            parts.sample_part(target)
            with open(target, "rb") as written, open(os.path.join(HERE, "..", "..", "samples", "mushroom.stl"),
                                                    "rb") as committed:
                self.assertEqual(written.read(), committed.read())

    def test_shapes_are_closed_and_face_outwards(self):
        # The benchmark parts' shapes at a coarse resolution, with the
        # volumes of the solids they approach (within the faceting's loss).
        mushroom = list(parts.revolution(parts.mushroom_profile(5.0, 6.0, 25.0, 20.0, 45), (100.0, 100.0), 180))
        sphere = list(parts.revolution(parts.sphere_profile(15.0, 8.0, 40), (135.0, 100.0), 80))
        torus = list(parts.torus((100.0, 100.0, 13.0), 20.0, 8.0, 120, 60))
        pi = 3.141592653589793
        for name, facets, volume in (("mushroom", mushroom, pi * 36 * 20 + 2 / 3 * pi * 20**3),
                                     ("sphere", sphere, 4 / 3 * pi * 8**3), ("torus", torus, 2 * pi**2 * 20 * 8**2)):
            with self.subTest(name):
                self.assertEqual(open_edges(facets), 0)
                self.assertAlmostEqual(signed_volume(facets) / volume, 1.0, delta=0.01)

    def test_benchmark_parts_have_150k_to_500k_facets(self):
        for name, facets in (("torus", parts.bench_torus()), ("mushroom", parts.bench_mushroom())):
            with self.subTest(name):
                count = sum(1 for _ in facets)
                self.assertTrue(150000 <= count <= 500000, count)

if __name__ == "__main__":
    unittest.main()
