#!/usr/bin/env python3
"""Draws load time against file size, as SVG, from the benchmark results.

Usage: plot_load.py OUT.svg RESULT.json...

One line per loader (the library, its floors, the peers that ran), one point
per workload size, both axes logarithmic. Plain SVG, no plotting library.
"""

import math
import sys

SERIES = (
    ("Load", "library (tessel_prefs)", "#d62728", 3.0),
    ("FloorLoad", "floor: RapidJSON parse", "#1f77b4", 2.0),
    ("FloorLoadMaps", "floor: parse into maps", "#17becf", 2.0),
    ("FloorLoadHash", "floor: into a hash index", "#bcbd22", 2.0),
    ("FloorLoadHashDirect", "floor: hash index, reader", "#e377c2", 2.0),
    ("FloorLoadInPlace", "floor: hash index in place", "#aec7e8", 2.0),
    ("PeerSimdjson", "simdjson", "#9467bd", 1.5),
    ("PeerQJsonDocument", "QJsonDocument", "#2ca02c", 1.5),
    ("PeerNlohmann", "nlohmann::json", "#ff7f0e", 1.5),
    ("PeerGKeyFile", "GKeyFile", "#8c564b", 1.5),
    ("PeerQSettings", "QSettings INI", "#7f7f7f", 1.5),
)

WIDTH, HEIGHT = 740, 460
LEFT, RIGHT, TOP, BOTTOM = 70, 230, 40, 60


def points(results, name):
    found = []
    for index in range(3):
        row = "%s/size:%d" % (name, index)
        time = results.time_ns(row)
        size = results.counter("Load/size:%d" % index, "file_bytes")
        if time and size:
            found.append((size, time / 1e6))
    return found


def decades(low, high):
    first = math.floor(math.log10(low))
    last = math.ceil(math.log10(high))
    return first, last


def render(results):
    series = [(label, color, width, points(results, name))
              for name, label, color, width in SERIES]
    series = [s for s in series if s[3]]
    xs = [x for s in series for x, _ in s[3]]
    ys = [y for s in series for _, y in s[3]]
    if not xs:
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="300" '
                'height="40"><text x="10" y="25">no load results</text>'
                '</svg>\n')
    x0, x1 = decades(min(xs), max(xs))
    y0, y1 = decades(min(ys), max(ys))
    plot_w = WIDTH - LEFT - RIGHT
    plot_h = HEIGHT - TOP - BOTTOM

    def px(x):
        return LEFT + (math.log10(x) - x0) / (x1 - x0) * plot_w

    def py(y):
        return TOP + plot_h - (math.log10(y) - y0) / (y1 - y0) * plot_h

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (WIDTH, HEIGHT),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="14">Loading both preference '
           'files: time against file size</text>' % LEFT]
    for d in range(x0, x1 + 1):
        x = px(10 ** d)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" '
                   'stroke="#ddd"/>' % (x, TOP, x, TOP + plot_h))
        label = ("%g KB" % (10 ** d / 1e3)) if d < 6 else (
            "%g MB" % (10 ** d / 1e6))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' %
                   (x, TOP + plot_h + 18, label))
    for d in range(y0, y1 + 1):
        y = py(10 ** d)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" '
                   'stroke="#ddd"/>' % (LEFT, y, LEFT + plot_w, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%g ms</text>' %
                   (LEFT - 6, y + 4, 10 ** d))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" '
               'stroke="#444"/>' % (LEFT, TOP, plot_w, plot_h))
    out.append('<text x="%d" y="%d" text-anchor="middle">bytes of the two '
               'JSON files (the INI peers load the same values)</text>' %
               (LEFT + plot_w / 2, HEIGHT - 16))
    for i, (label, color, width, pts) in enumerate(series):
        path = " ".join("%.1f,%.1f" % (px(x), py(y)) for x, y in pts)
        out.append('<polyline points="%s" fill="none" stroke="%s" '
                   'stroke-width="%.1f"/>' % (path, color, width))
        for x, y in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' %
                       (px(x), py(y), color))
        ly = TOP + 10 + i * 20
        lx = LEFT + plot_w + 14
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" '
                   'stroke-width="%.1f"/>' % (lx, ly, lx + 22, ly, color,
                                              width))
        out.append('<text x="%d" y="%d">%s</text>' % (lx + 28, ly + 4,
                                                      label))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    import summarize
    results = summarize.Results(argv[2:])
    with open(argv[1], "w", encoding="utf-8") as f:
        f.write(render(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
