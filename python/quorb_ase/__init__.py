"""ASE calculator that runs quorb and reads its results file (job.json).

    from quorb_ase import Quorb
    atoms.calc = Quorb(method="PM3")

The program is the command in the environment variable QUORB_COMMAND, else
``quorb`` on PATH (or the ``command`` argument).  Energies are heats of
formation converted to eV (23.061 kcal/mol per eV, the program's own factor),
forces in eV/A and the dipole in e*A, all in the frame of the atoms given.
"""

from .calculator import Quorb, QuorbError

__all__ = ["Quorb", "QuorbError"]
