#!/usr/bin/env python3
"""Draw the IR spectrum of a quorb force calculation from its results file.

    tools/plot_ir.py job.json             writes job.ir.svg beside it
    tools/plot_ir.py job.json --png       also job.ir.png
    tools/plot_ir.py job.json -o pic.svg --fwhm 30

Sticks: the frequencies (cm-1) against the intensities of the transition
dipoles (km/mol), left axis.  Curve: the same lines broadened by Lorentzians
of the given full width at half maximum (cm-1); each keeps its area, so the
curve is in km/mol per cm-1 (right axis).  Imaginary frequencies (negative
in the file) are left out and counted in the title.
"""

import argparse
import json
import math
import os
import sys


def lorentzian_spectrum(frequencies, intensities, grid, fwhm):
    """Sum of area-normalised Lorentzians: sum_i A_i (g/pi) / ((x - f_i)^2 + g^2)
    with g = fwhm / 2, at every point of grid."""
    half = 0.5 * fwhm
    return [sum(a * (half / math.pi) / ((x - f) ** 2 + half * half) for f, a in zip(frequencies, intensities))
            for x in grid]


def spectrum_lines(doc):
    """Real frequencies with their intensities, and the count of imaginary ones."""
    vib = doc.get("vibrations")
    if not vib:
        raise ValueError("the results file has no vibrations (run the deck with FORCE)")
    frequencies = vib.get("frequencies_cm1", [])
    intensities = vib.get("intensities_km_mol")
    if intensities is None or len(intensities) != len(frequencies):
        raise ValueError("the results file has no intensity for every frequency")
    lines = [(f, a) for f, a in zip(frequencies, intensities) if f is not None and f > 0.0]
    imaginary = sum(1 for f in frequencies if f is not None and f < 0.0)
    return lines, imaginary


def draw(doc, svg_path, png_path=None, fwhm=20.0):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text in the SVG: searchable, editable
    import matplotlib.pyplot as plt

    lines, imaginary = spectrum_lines(doc)
    frequencies = [f for f, _ in lines]
    intensities = [a for _, a in lines]
    top = max(frequencies, default=4000.0)
    low = max(0.0, min(frequencies, default=0.0) - 200.0)
    high = top + 200.0
    grid = [low + (high - low) * k / 2000.0 for k in range(2001)]
    curve = lorentzian_spectrum(frequencies, intensities, grid, fwhm)

    fig, sticks = plt.subplots(figsize=(8.0, 4.5))
    sticks.vlines(frequencies, 0.0, intensities, colors="tab:blue", linewidth=2.0, label="lines")
    sticks.set_xlabel("wavenumber (cm$^{-1}$)")
    sticks.set_ylabel("intensity (km mol$^{-1}$)", color="tab:blue")
    sticks.set_xlim(high, low)  # infrared spectra run from high to low wavenumber
    sticks.set_ylim(0.0, 1.1 * max(intensities, default=1.0) or 1.0)
    broadened = sticks.twinx()
    broadened.fill_between(grid, curve, color="tab:red", alpha=0.12, linewidth=0.0)
    broadened.plot(grid, curve, color="tab:red", linewidth=1.0, alpha=0.8, label="broadened")
    # The sticks stay in front of the curve that peaks on them.
    sticks.set_zorder(broadened.get_zorder() + 1)
    sticks.patch.set_visible(False)
    broadened.set_ylabel(f"broadened, FWHM {fwhm:g} cm$^{{-1}}$ (km mol$^{{-1}}$ per cm$^{{-1}}$)",
                         color="tab:red")
    broadened.set_ylim(0.0, 1.1 * max(curve, default=1.0) or 1.0)

    handles = sticks.get_legend_handles_labels()[0] + broadened.get_legend_handles_labels()[0]
    sticks.legend(handles, [h.get_label() for h in handles], loc="upper center", frameon=False)

    title = " ".join(t for t in doc.get("titles", []) if t) or "IR spectrum"
    method = doc.get("method")
    if method:
        title += f" ({method})"
    if imaginary:
        title += f", {imaginary} imaginary frequenc{'y' if imaginary == 1 else 'ies'} not shown"
    sticks.set_title(title)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")
    if png_path:
        fig.savefig(png_path, format="png", dpi=100)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description="IR spectrum picture from a quorb results file")
    parser.add_argument("results", help="the job.json of a FORCE calculation")
    parser.add_argument("-o", "--output", help="SVG file (default: job.ir.svg beside the results file)")
    parser.add_argument("--png", action="store_true", help="also write a PNG beside the SVG")
    parser.add_argument("--fwhm", type=float, default=20.0, help="line width in cm-1 (default 20)")
    args = parser.parse_args(argv)
    if args.fwhm <= 0.0:
        parser.error("--fwhm must be positive")
    base = args.results[:-5] if args.results.endswith(".json") else args.results
    svg = args.output or base + ".ir.svg"
    png = os.path.splitext(svg)[0] + ".png" if args.png else None
    try:
        with open(args.results) as f:
            doc = json.load(f)
        draw(doc, svg, png, args.fwhm)
    except (OSError, ValueError) as e:
        print(f"quorb: plot_ir: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
