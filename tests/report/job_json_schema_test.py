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
            with open(os.path.join(d, "stopped.json")) as f:
                self.assertIn("FROBNICATE", json.load(f)["message"])


if __name__ == "__main__":
    unittest.main()
