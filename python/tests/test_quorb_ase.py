"""The ASE calculator against quorb's own report and optimiser and against
ASE's numerical derivatives.  Needs QUORB_COMMAND (CTest sets it)."""

import json
import os
import re
import subprocess
import tempfile
import unittest
import warnings

import numpy as np
from ase import Atoms
from ase.build import molecule
from ase.optimize import BFGS
from ase.vibrations import Vibrations

from quorb_ase import Quorb, QuorbError
from quorb_ase.calculator import KCAL_PER_EV, _program_command


class QuorbCalculatorTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        warnings.simplefilter("ignore", ResourceWarning)  # ASE's optimisers keep /dev/null open as their log

    def tearDown(self):
        self.scratch.cleanup()

    def calc(self, **kwargs):
        return Quorb(directory=self.dir, **kwargs)

    def test_energy_is_the_reported_heat_in_ev(self):
        atoms = molecule("H2O")
        atoms.calc = self.calc(method="PM3")
        energy = atoms.get_potential_energy()
        with open(os.path.join(self.dir, "quorb.out")) as f:
            heat = float(re.search(r"FINAL HEAT OF FORMATION =\s*(\S+) KCAL", f.read()).group(1))
        self.assertAlmostEqual(energy * KCAL_PER_EV, heat, delta=1e-5)
        self.assertEqual(len(atoms.calc.get_orbital_energies()), 6)

    def test_forces_agree_with_numerical_forces(self):
        for method in ("PM3", "AM1"):
            for name in ("H2O", "CH4", "CH3CH2OH"):
                with self.subTest(method=method, molecule=name):
                    atoms = molecule(name)
                    atoms.rattle(0.05, seed=7)  # no symmetry to hide a wrong component
                    atoms.calc = self.calc(method=method)
                    analytic = atoms.get_forces()
                    numerical = atoms.calc.calculate_numerical_forces(atoms, d=0.001)
                    self.assertLess(np.abs(analytic - numerical).max(), 0.01)
                    self.assertGreater(np.abs(analytic).max(), 0.1)

    def test_rigid_motions_carry_the_forces_and_dipole_along(self):
        # Two- and three-atom molecules, the water placed so that a deck
        # written naively would read as internal coordinates.
        water = Atoms("OH2", positions=[[0.0, 0.0, 0.0], [0.97, 0.0, 0.0], [-0.25, 0.93, 0.0]])
        for atoms in (Atoms("H2", positions=[[0.0, 0.0, 0.0], [0.8, 0.0, 0.0]]), Atoms("CO", [[0, 0, 0], [0, 0, 1.2]]),
                      water, molecule("CO2"), molecule("C2H2")):
            with self.subTest(formula=atoms.get_chemical_formula()):
                atoms.calc = self.calc(method="AM1")
                energy, forces, dipole = atoms.get_potential_energy(), atoms.get_forces(), atoms.get_dipole_moment()
                numerical = atoms.calc.calculate_numerical_forces(atoms, d=0.001)
                self.assertLess(np.abs(forces - numerical).max(), 0.01)

                moved = atoms.copy()
                moved.rotate(37.0, (1.0, 2.0, -0.5), center="COM")
                moved.translate((3.0, -1.5, 0.7))
                rotation = np.linalg.lstsq(atoms.get_positions() - atoms.get_center_of_mass(),
                                           moved.get_positions() - moved.get_center_of_mass(), rcond=None)[0].T
                moved.calc = self.calc(method="AM1")
                self.assertAlmostEqual(moved.get_potential_energy(), energy, delta=1e-6)
                np.testing.assert_allclose(moved.get_forces(), forces @ rotation.T, atol=2e-3)
                np.testing.assert_allclose(moved.get_dipole_moment(), rotation @ dipole, atol=1e-4)

    def test_a_lone_atom_has_an_energy_and_no_force(self):
        atoms = Atoms("N", positions=[[0.0, 0.0, 0.0]])
        atoms.calc = self.calc(method="MNDO")  # odd electron count: unrestricted
        self.assertTrue(np.isfinite(atoms.get_potential_energy()))
        np.testing.assert_array_equal(atoms.get_forces(), np.zeros((1, 3)))
        self.assertTrue(atoms.calc.results_file["unrestricted"])

    def test_bfgs_ends_where_the_program_optimiser_ends(self):
        atoms = molecule("H2O")
        atoms.rattle(0.03, seed=3)
        start = atoms.copy()
        atoms.calc = self.calc(method="PM3")
        BFGS(atoms, logfile=None).run(fmax=0.005, steps=200)
        ase_heat = atoms.get_potential_energy() * KCAL_PER_EV

        # The program's own optimiser from the same start.
        own = self.calc(method="PM3", label="own")
        deck = own.deck_text(start).replace(" 1SCF GRAD", "")
        with open(os.path.join(self.dir, "own.dat"), "w") as f:
            f.write(deck)
        subprocess.run(_program_command(None) + ["own.dat"], cwd=self.dir, check=True, capture_output=True)
        with open(os.path.join(self.dir, "own.json")) as f:
            doc = json.load(f)
        self.assertTrue(doc["results"])
        self.assertIn("TEST WAS SATISFIED", doc["termination"])
        self.assertAlmostEqual(ase_heat, doc["heat_of_formation_kcal_mol"], delta=0.01)

    def test_vibrations_run_on_the_calculator(self):
        atoms = molecule("H2O")
        atoms.calc = self.calc(method="PM3")
        BFGS(atoms, logfile=None).run(fmax=0.005, steps=200)
        vib = Vibrations(atoms, name=os.path.join(self.dir, "vib"), delta=0.01)
        vib.run()
        energies = vib.get_frequencies()
        real = sorted(e.real for e in energies if abs(e.imag) < 1e-6 and e.real > 500.0)
        self.assertEqual(len(real), 3)  # bend and the two stretches; the rest are near zero

    def test_a_failed_job_raises_with_the_programs_message(self):
        atoms = molecule("H2O")
        atoms.calc = self.calc(method="PM3", keywords="FROBNICATE")
        with self.assertRaises(QuorbError) as failure:
            atoms.get_potential_energy()
        self.assertIn("exit status 1", str(failure.exception))


if __name__ == "__main__":
    unittest.main()
