"""The quorb calculator: one deck per calculation, results from job.json."""

import json
import os
import shlex
import shutil
import subprocess

import numpy as np
from ase.calculators.calculator import Calculator, CalculationFailed, all_changes

KCAL_PER_EV = 23.061  # the program's conversion of heats into eV
DEBYE_IN_E_ANGSTROM = 0.20819434  # 1 debye in e*A, ASE's dipole unit

METHODS = ("MNDO", "AM1", "PM3", "MINDO/3")


class QuorbError(CalculationFailed):
    """quorb stopped without results; the message is the program's own."""


def _program_command(command):
    if command:
        return shlex.split(command) if isinstance(command, str) else list(command)
    from_environment = os.environ.get("QUORB_COMMAND", "").strip()
    if from_environment:
        return shlex.split(from_environment)
    found = shutil.which("quorb")
    if not found:
        raise QuorbError("quorb not found: set QUORB_COMMAND or put quorb on PATH")
    return [found]


def _reads_as_internal(positions):
    """True when a deck of fewer than four atoms with these positions would be
    read as internal coordinates: atom 1 at the origin, atom 2 with only an
    x value and atom 3 with no z value."""
    n = len(positions)
    if n == 0 or n >= 4:
        return False
    used = [positions[0][0], positions[0][1], positions[0][2]]
    if n > 1:
        used += [positions[1][1], positions[1][2]]
    if n > 2:
        used.append(positions[2][2])
    return all(value == 0.0 for value in used)


class Quorb(Calculator):
    """quorb as an ASE calculator: energy, forces and dipole of a single point.

    Parameters: ``method`` ("MNDO", "AM1", "PM3" or "MINDO/3"), ``charge``
    (net charge, default 0), ``keywords`` (further keywords for the deck, e.g.
    "PRECISE"), ``uhf`` (None: unrestricted when the electron count is odd),
    ``command`` (the program, see the module text), ``label`` (the deck's name
    in ``directory``).
    """

    implemented_properties = ["energy", "free_energy", "forces", "dipole"]
    default_parameters = dict(method="PM3", charge=0, keywords="", uhf=None)
    discard_results_on_any_change = True

    def __init__(self, label="quorb", directory=".", command=None, **kwargs):
        super().__init__(label=None, **kwargs)
        self.directory = directory
        self.prefix = label
        self.program = command
        self.results_file = {}

    # The deck ----------------------------------------------------------------

    def keyword_line(self, atoms):
        p = self.parameters
        method = str(p.method).upper()
        if method not in METHODS:
            raise ValueError(f"method must be one of {', '.join(METHODS)}, not {p.method!r}")
        words = [] if method == "MNDO" else [method]
        words += ["1SCF", "GRAD"]
        charge = int(p.charge)
        if charge:
            words.append(f"CHARGE={charge}")
        # Core electrons come in closed shells, so the parity of the valence
        # electrons is that of all electrons.
        odd = (int(atoms.get_atomic_numbers().sum()) - charge) % 2 == 1
        if p.uhf or (p.uhf is None and odd):
            words.append("UHF")
        if p.keywords:
            words.append(str(p.keywords).upper())
        line = " ".join(words)
        if len(line) > 79:
            raise ValueError(f"keyword line longer than 79 characters: {line!r}")
        return line

    def deck_text(self, atoms):
        positions = atoms.get_positions()
        if _reads_as_internal(positions):
            # A rigid shift changes no result and makes the deck Cartesian.
            positions = positions + 1.0
        lines = [" " + self.keyword_line(atoms), " ASE calculation", " " + atoms.get_chemical_formula()]
        for symbol, (x, y, z) in zip(atoms.get_chemical_symbols(), positions):
            lines.append(f"{symbol:<2} {x:18.10f} 1 {y:18.10f} 1 {z:18.10f} 1")
        return "\n".join(lines) + "\n\n"

    # The calculation -----------------------------------------------------------

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        os.makedirs(self.directory, exist_ok=True)
        deck = os.path.join(self.directory, self.prefix + ".dat")
        with open(deck, "w") as f:
            f.write(self.deck_text(self.atoms))
        results_path = os.path.join(self.directory, self.prefix + ".json")
        if os.path.exists(results_path):
            os.remove(results_path)
        run = subprocess.run(_program_command(self.program) + [self.prefix + ".dat"], cwd=self.directory,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if not os.path.exists(results_path):
            raise QuorbError(run.stderr.strip() or f"quorb wrote no results file (status {run.returncode})")
        with open(results_path) as f:
            doc = json.load(f)
        self.results_file = doc
        if not doc.get("results") or doc.get("exit_status", 1) != 0:
            message = doc.get("message") or run.stderr.strip() or "quorb stopped without results"
            raise QuorbError(f"quorb exit status {doc.get('exit_status')}: {message}")

        energy = doc["heat_of_formation_kcal_mol"] / KCAL_PER_EV
        self.results["energy"] = energy
        self.results["free_energy"] = energy
        gradient = doc.get("gradient_kcal_mol_angstrom")
        if gradient is not None:
            self.results["forces"] = -np.array(gradient, dtype=float) / KCAL_PER_EV
        elif len(self.atoms) == 1:
            self.results["forces"] = np.zeros((1, 3))  # a lone atom has no coordinate to move
        dipole = doc.get("dipole_debye")
        if dipole is not None:
            self.results["dipole"] = np.array(dipole["vector"], dtype=float) * DEBYE_IN_E_ANGSTROM

    def get_orbital_energies(self, spin=0):
        """Orbital energies (eV) of the last calculation; spin 1 is beta (UHF)."""
        orbitals = self.results_file.get("orbitals", {})
        key = "beta" if spin == 1 and "beta" in orbitals else "alpha"
        return np.array(orbitals.get(key, {}).get("energies_ev", []), dtype=float)
