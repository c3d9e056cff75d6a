"""The results files of finished, unrestricted, optimised and stopped jobs
validate against docs/job.schema.json.  Needs QUORB_COMMAND (CTest sets it)
and python3-jsonschema."""

import json
import os
import shlex
import subprocess
import tempfile
import unittest

import jsonschema

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
WATER = "O 0.0 1 0.0 1 0.12 1\nH 0.0 1 0.76 1 -0.47 1\nH 0.0 1 -0.76 1 -0.47 1\n\n"
METHYL = "C 0.1 1 0.0 1 0.0 1\nH 1.17 1 0.0 1 0.0 1\nH -0.45 1 0.93 1 0.0 1\nH -0.45 1 -0.93 1 0.05 1\n\n"
ETHANOL_INTERNAL = (
    "C\nC 1.5 1\nO 1.4 1 109.0 1\nH 1.1 1 109.0 1 180.0 1 2 1 3\nH 1.1 1 109.0 1 60.0 1 2 1 3\n"
    "H 1.1 1 109.0 1 -60.0 1 2 1 3\nH 1.1 1 109.0 1 60.0 1 1 2 3\nH 1.1 1 109.0 1 -60.0 1 1 2 3\n"
    "H 0.95 1 108.0 1 180.0 1 3 2 1\n\n")

DECKS = {
    "single": " PM3 1SCF GRAD\n water\n\n" + WATER,
    "optimised": " AM1\n water\n optimised\n" + WATER,
    "radical": " MNDO UHF 1SCF\n methyl\n\n" + METHYL,
    "internal": " PM3 1SCF\n ethanol\n internal coordinates\n" + ETHANOL_INTERNAL,
    "polymer": " PM3 1SCF GRAD\n chain\n\nH 0.0 0 0.0 0 0.0 0 0 0 0\nF 0.95 1 0.0 0 0.0 0 1 0 0\n"
               "XX 1.0 0 90.0 0 0.0 0 1 2 0\nTV 7.5 1 80.0 1 0.0 0 1 3 2\n\n",
    "force": " PM3 FORCE THERMO ROT=2 LET\n water\n\n" + WATER,
    "path": " MNDO\n water stretch\n\nO 0.0 0 0.0 0 0.0 0 0 0 0\nH 0.95 -1 0.0 0 0.0 0 1 0 0\n"
            "H 0.95 1 105.0 0 0.0 0 1 2 0\n\n 0.97 0.99 1.01\n",
    "grid": " MNDO STEP1=0.02 STEP2=3\n water grid\n\nO 0.0 0 0.0 0 0.0 0 0 0 0\nH 0.95 -1 0.0 0 0.0 0 1 0 0\n"
            "H 0.95 1 105.0 -1 0.0 0 1 2 0\n\n",
    "unread": " 0SCF\n water\n\n" + WATER,
    "stopped": " PM3 FROBNICATE\n water\n\n" + WATER,
}


class JobJsonSchemaTest(unittest.TestCase):
    def test_every_kind_of_job_validates(self):
        with open(os.path.join(ROOT, "docs", "job.schema.json")) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        validator = jsonschema.Draft202012Validator(schema)
        command = shlex.split(os.environ["QUORB_COMMAND"])
        with tempfile.TemporaryDirectory() as d:
            for name, deck in DECKS.items():
                with self.subTest(deck=name):
                    with open(os.path.join(d, name + ".dat"), "w") as f:
                        f.write(deck)
                    run = subprocess.run(command + [name + ".dat"], cwd=d, capture_output=True, text=True)
                    with open(os.path.join(d, name + ".json")) as f:
                        doc = json.load(f)
                    errors = [e.message for e in validator.iter_errors(doc)]
                    self.assertEqual(errors, [])
                    self.assertEqual(doc["exit_status"], run.returncode)
                    self.assertEqual(doc["results"], name not in ("unread", "stopped"))
            with open(os.path.join(d, "radical.json")) as f:
                radical = json.load(f)
            self.assertEqual(radical["multiplicity"], 2)
            self.assertEqual(sum(radical["orbitals"]["alpha"]["occupations"]) -
                             sum(radical["orbitals"]["beta"]["occupations"]), 1)
            with open(os.path.join(d, "polymer.json")) as f:
                polymer = json.load(f)
            self.assertEqual(len(polymer["translation_vectors_angstrom"]), 1)
            self.assertNotIn("gradient_kcal_mol_angstrom", polymer)
            with open(os.path.join(d, "force.json")) as f:
                self.check_vibrations_in_deck_frame(json.load(f))
            with open(os.path.join(d, "path.json")) as f:
                path = json.load(f)["path"]
            with open(os.path.join(d, "path.out")) as f:
                heats = [float(line.split("=")[1].split()[0]) for line in f if "FINAL HEAT OF FORMATION" in line]
            self.assertEqual([round(p["coordinate"], 6) for p in path], [0.95, 0.97, 0.99, 1.01])
            self.assertEqual([round(p["heat_of_formation_kcal_mol"], 5) for p in path], heats)
            with open(os.path.join(d, "grid.json")) as f:
                grid = json.load(f)["path"]
            self.assertEqual(len(grid), 121)
            self.assertAlmostEqual(grid[0]["coordinate"], 0.95 - 5 * 0.02, places=9)
            self.assertAlmostEqual(grid[0]["second_coordinate"], 105.0 - 5 * 3.0, places=6)
            self.assertAlmostEqual(grid[-1]["second_coordinate"], 105.0 + 5 * 3.0, places=6)
            with open(os.path.join(d, "stopped.json")) as f:
                self.assertIn("FROBNICATE", json.load(f)["message"])

    def check_vibrations_in_deck_frame(self, doc):
        """The modes of a Cartesian deck's force calculation are mass-weighted,
        orthonormal and, in the deck's frame, orthogonal to the translations
        and rotations of the deck's own coordinates: a mode left in another
        frame would carry a share of the rotations."""
        vib = doc["vibrations"]
        self.assertEqual(len(vib["frequencies_cm1"]), 3)
        self.assertEqual(len(vib["thermochemistry"]["temperatures"]) > 0, True)
        masses = doc["atoms"]["masses_amu"]
        positions = [[0.0, 0.0, 0.12], [0.0, 0.76, -0.47], [0.0, -0.76, -0.47]]
        for p, q in zip(doc["coordinates_angstrom"], positions):
            for a, b in zip(p, q):
                self.assertAlmostEqual(a, b, places=6)
        total = sum(masses)
        centre = [sum(m * p[c] for m, p in zip(masses, positions)) / total for c in range(3)]
        trivial = []
        for c in range(3):
            trivial.append([m ** 0.5 * (1.0 if k == c else 0.0) for m in masses for k in range(3)])
            axis = [1.0 if k == c else 0.0 for k in range(3)]
            vector = []
            for m, p in zip(masses, positions):
                r = [p[k] - centre[k] for k in range(3)]
                cross = [axis[1] * r[2] - axis[2] * r[1], axis[2] * r[0] - axis[0] * r[2], axis[0] * r[1] - axis[1] * r[0]]
                vector += [m ** 0.5 * x for x in cross]
            trivial.append(vector)
        modes = [[x for atom in mode for x in atom] for mode in vib["normal_modes_mass_weighted"]]
        for i, u in enumerate(modes):
            for j, v in enumerate(modes):
                self.assertAlmostEqual(sum(a * b for a, b in zip(u, v)), 1.0 if i == j else 0.0, places=6)
            for t in trivial:
                length = sum(x * x for x in t) ** 0.5
                if length > 1e-8:
                    self.assertLess(abs(sum(a * b for a, b in zip(u, t))) / length, 1e-3)


if __name__ == "__main__":
    unittest.main()
