"""tools/plot_ir.py on synthetic lines: the broadened curve keeps each
line's area and peaks on it; the picture is a readable SVG (and PNG) with
labelled axes; imaginary frequencies are left out."""

import json
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import plot_ir  # noqa: E402


class PlotIrTest(unittest.TestCase):
    def test_lorentzians_keep_their_area_and_peak_on_the_line(self):
        grid = [k * 0.5 for k in range(16001)]  # 0 .. 8000 cm-1
        curve = plot_ir.lorentzian_spectrum([1600.0, 3700.0], [50.0, 20.0], grid, 20.0)
        area = sum(curve) * 0.5
        # The tails beyond the grid hold (2/pi) * (g / distance) of each area.
        self.assertAlmostEqual(area, 70.0, delta=0.3)
        peak = max(range(len(grid)), key=lambda k: curve[k])
        self.assertEqual(grid[peak], 1600.0)
        # At half width from the line the height is half the peak height.
        at = grid.index(1610.0)
        self.assertAlmostEqual(curve[at] / curve[peak], 0.5, delta=0.01)

    def test_writes_the_picture_beside_the_results_file(self):
        with tempfile.TemporaryDirectory() as d:
            results = os.path.join(d, "water.json")
            with open(results, "w") as f:
                json.dump({"titles": ["water", ""], "method": "PM3",
                           "vibrations": {"frequencies_cm1": [-50.0, 1595.0, 3657.0, 3756.0],
                                          "intensities_km_mol": [1.0, 70.0, 5.0, 45.0]}}, f)
            self.assertEqual(plot_ir.main([results, "--png"]), 0)
            svg = ET.parse(os.path.join(d, "water.ir.svg")).getroot()
            text = "".join(svg.itertext())
            self.assertTrue(svg.tag.endswith("svg"))
            self.assertIn("1 imaginary frequency not shown", text)
            self.assertIn("wavenumber", text)
            self.assertIn("intensity", text)
            self.assertTrue(os.path.getsize(os.path.join(d, "water.ir.png")) > 1000)

    def test_a_results_file_without_vibrations_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            results = os.path.join(d, "single.json")
            with open(results, "w") as f:
                json.dump({"titles": ["x", ""], "heat_of_formation_kcal_mol": -57.0}, f)
            self.assertEqual(plot_ir.main([results]), 1)
            self.assertFalse(os.path.exists(os.path.join(d, "single.ir.svg")))


if __name__ == "__main__":
    unittest.main()
