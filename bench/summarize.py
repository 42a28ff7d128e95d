#!/usr/bin/env python3
"""Summarises the benchmark programs' JSON output against floors and targets.

Usage: summarize.py [--baseline DIR] [--plot FILE.svg] RESULT.json...

Each line is one row: `name: value unit (ratio to its floor)`, followed by
the target the row is held to, if any, and whether the run met it. The last
line counts the targets met. The exit status is 0 when every target was met,
1 when one was missed or a row could not run, 2 on bad input.

Times are the fastest of a row's repetitions (a shared machine only ever adds
time to a run: another tenant's work, a migration, a frequency drop), the
same for the baseline's rows; a median stands in where a file holds no
single repetitions. Rows that run a batch of operations per iteration carry
the counter "items"; their time is divided by it.

With --baseline, every timed row is also compared with the same row in the
results kept in DIR (*.json), and rows more than 10 % slower are listed.
With --plot, the load times against file size are drawn into FILE.svg.
"""

import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SIZES = ("small", "typical", "large")
# The peers of the load rows: row name, label.
PEERS = (
    ("PeerSimdjson", "simdjson"),
    ("PeerQJsonDocument", "QJsonDocument"),
    ("PeerNlohmann", "nlohmann::json"),
    ("PeerGKeyFile", "GKeyFile"),
    ("PeerQSettings", "QSettings INI"),
)


class Results:
    def __init__(self, paths):
        self.rows = {}
        self.errors = {}
        for path in paths:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            for row in data.get("benchmarks", []):
                self._add(row)

    def _add(self, row):
        name = row.get("run_name", row["name"])
        if row.get("error_occurred"):
            self.errors[name] = row.get("error_message", "error")
            return
        kind = row.get("run_type", "iteration")
        if kind == "aggregate":
            # Only for a file without the repetitions themselves.
            if (row.get("aggregate_name") == "median" and
                    self.rows.get(name, {}).get("run_type",
                                                "aggregate") == "aggregate"):
                self.rows[name] = row
            return
        # The fastest repetition stands for the row.
        best = self.rows.get(name)
        if (best is None or best.get("run_type") == "aggregate" or
                row_time_ns(row) < row_time_ns(best)):
            self.rows[name] = row

    def find(self, name):
        """The row whose run name is `name`, with any /manual_time,
        /real_time or /iterations:N suffix."""
        for key in self.rows:
            base = key
            for suffix in ("/manual_time", "/real_time"):
                base = base.replace(suffix, "")
            base = "/".join(p for p in base.split("/")
                            if not p.startswith("iterations:"))
            if base == name:
                return self.rows[key]
        return None

    def error(self, name):
        for key, message in self.errors.items():
            if key.startswith(name):
                return message
        return None

    def time_ns(self, name):
        row = self.find(name)
        if row is None:
            return None
        return row_time_ns(row)

    def counter(self, name, counter):
        row = self.find(name)
        if row is None or counter not in row:
            return None
        return row[counter]


def row_time_ns(row):
    items = row.get("items", 1.0) or 1.0
    return row["real_time"] * UNIT_NS[row["time_unit"]] / items


def format_number(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def format_time(ns, unit):
    return "%s %s" % (format_number(ns / UNIT_NS[unit]),
                      "µs" if unit == "us" else unit)


class Summary:
    def __init__(self, results):
        self.results = results
        self.lines = []
        self.met = 0
        self.targets = 0

    def missing(self, label, *names):
        for name in names:
            message = self.results.error(name)
            if message is not None:
                return "%s: not run (%s)" % (label, message)
        return "%s: not run (no result)" % label

    def judge(self, ok, text):
        self.targets += 1
        if ok:
            self.met += 1
            return "  [target %s: met]" % text
        return "  [target %s: MISSED]" % text

    def timed(self, label, name, floor, floor_label, unit, limit=None,
              absolute_limit_ns=None):
        value = self.results.time_ns(name)
        if value is None:
            self.lines.append(self.missing(label, name))
            if limit is not None or absolute_limit_ns is not None:
                self.judge(False, "")
            return None
        line = "%s: %s" % (label, format_time(value, unit))
        ratio = None
        if floor is not None:
            floor_value = self.results.time_ns(floor)
            if floor_value:
                ratio = value / floor_value
                line += " (%.2fx %s)" % (ratio, floor_label)
            else:
                line += " (floor not run)"
        if limit is not None:
            line += self.judge(ratio is not None and ratio <= limit,
                               "<= %gx" % limit)
        if absolute_limit_ns is not None:
            line += self.judge(value <= absolute_limit_ns, "<= %s" %
                               format_time(absolute_limit_ns, unit))
        self.lines.append(line)
        return value

    def build(self):
        r = self.results
        for size in SIZES:
            index = SIZES.index(size)
            limit = {"typical": 2.0, "large": 1.5}.get(size)
            line = self.timed("load %s" % size, "Load/size:%d" % index,
                              "FloorLoad/size:%d" % index, "parse", "ms",
                              limit=limit)
            # The cheapest loader of the store's shape, for scale.
            maps = r.time_ns("FloorLoadMaps/size:%d" % index)
            if line is not None and maps:
                self.lines[-1] = self.lines[-1].replace(
                    " parse)", " parse, %.2fx parse into maps)" %
                    (line / maps), 1)
            hashed = r.time_ns("FloorLoadHash/size:%d" % index)
            direct = r.time_ns("FloorLoadHashDirect/size:%d" % index)
            in_place = r.time_ns("FloorLoadInPlace/size:%d" % index)
            parse = r.time_ns("FloorLoad/size:%d" % index)
            if line is not None and hashed and parse:
                text = ("  floor of a flat hash index: parse into it %s "
                        "(%.2fx parse)" % (format_time(hashed, "ms"),
                                           hashed / parse))
                if direct:
                    text += (", straight from the reader %s (%.2fx parse)" %
                             (format_time(direct, "ms"), direct / parse))
                if in_place:
                    text += (", in place in the files' UTF-8 %s (%.2fx parse)"
                             % (format_time(in_place, "ms"),
                                in_place / parse))
                self.lines.append(text)
            if line is None:
                continue
            peers = []
            for name, label in PEERS:
                peer = r.time_ns("%s/size:%d" % (name, index))
                if peer:
                    peers.append("%s %s (%.2fx)" %
                                 (label, format_time(peer, "ms"),
                                  line / peer))
                elif r.error(name) is not None:
                    peers.append("%s not run (%s)" % (label, r.error(name)))
            if peers:
                self.lines.append("  peers, library time / peer time: " +
                                  ", ".join(peers))
            if size == "typical":
                qt = r.time_ns("PeerQJsonDocument/size:1")
                self.lines.append(
                    "load typical vs QJsonDocument: %s%s" %
                    ("%.2fx" % (line / qt) if qt else "not run",
                     self.judge(qt is not None and line < qt, "< 1x")))
        for size in ("typical", "large"):
            index = SIZES.index(size)
            clean = r.time_ns("Load/size:%d" % index)
            fragmented = r.time_ns("LoadFragmented/size:%d" % index)
            clean_parse = r.time_ns("FloorLoad/size:%d" % index)
            fragmented_parse = r.time_ns("FloorLoadFragmented/size:%d" % index)
            label = "load %s on a fragmented heap" % size
            if not clean or not fragmented:
                self.lines.append(self.missing(label, "LoadFragmented"))
                self.judge(False, "")
                continue
            ratio = fragmented / clean
            parse = ""
            if clean_parse and fragmented_parse:
                parse = ", the parse %.2fx" % (fragmented_parse / clean_parse)
            self.lines.append("%s: %s (%.2fx the clean heap%s)%s" %
                              (label, format_time(fragmented, "ms"), ratio,
                               parse, self.judge(ratio <= 1.5, "<= 1.5x")))
        table = r.time_ns("LoadShareLevelTable")
        parse = r.time_ns("FloorLoad/size:1")
        if table is not None and parse:
            self.lines.append(
                "load share-level table: %s of every load (%.2fx the "
                "typical parse)" % (format_time(table, "ms"), table / parse))
        typical = r.time_ns("Load/size:1")
        large = r.time_ns("Load/size:2")
        typical_bytes = r.counter("Load/size:1", "file_bytes")
        large_bytes = r.counter("Load/size:2", "file_bytes")
        if typical and large and typical_bytes and large_bytes:
            time_ratio = large / typical
            size_ratio = large_bytes / typical_bytes
            scaling = time_ratio / size_ratio
            self.lines.append(
                "load scaling large/typical: %.1fx time for %.1fx bytes "
                "(%.2fx size ratio)%s" %
                (time_ratio, size_ratio, scaling,
                 self.judge(scaling <= 1.3, "<= 1.3x")))
        else:
            self.lines.append(self.missing("load scaling large/typical",
                                           "Load"))
            self.judge(False, "")

        for size in SIZES:
            save = self.timed("save %s" % size,
                              "Save/size:%d" % SIZES.index(size),
                              "FloorSave/size:%d" % SIZES.index(size),
                              "write+replace", "ms",
                              limit=None if size == "small" else 2.0)
            # The first save of a loaded store also turns its levels into
            # maps.
            first = r.time_ns("SaveAfterLoad/size:%d" % SIZES.index(size))
            if save and first:
                self.lines.append(
                    "save %s right after a load: %s (%.2fx a save that "
                    "follows another)" % (size, format_time(first, "ms"),
                                          first / save))

        for size in SIZES:
            index = SIZES.index(size)
            self.timed("save %s after another process changed the files" %
                       size, "SaveAfterChange/size:%d" % index,
                       "FloorSaveAfterChange/size:%d" % index,
                       "load+save", "ms")

        for which in ("existing", "missing"):
            for kind in ("Int", "Bool", "Double", "String"):
                name = "Read%s/%s" % (kind, which)
                if r.find(name) is None and r.error(name) is None:
                    continue
                # Reads of an existing pair: at most 100 ns, a missing pair
                # 60 ns; a string read may add what the floor's copy of
                # the text costs beyond its int read.
                absolute = 100.0 if which == "existing" else 60.0
                if kind == "String":
                    copy = (r.time_ns("FloorReadString/" + which) or 0) - (
                        r.time_ns("FloorReadInt/" + which) or 0)
                    absolute += max(copy, 0.0)
                self.timed("read %s %s" % (kind.lower(), which), name,
                           "Floor" + name, "map", "ns",
                           limit=2.0 if which == "existing" else None,
                           absolute_limit_ns=absolute)

        # The same reads from a store of the large files, whose tables no
        # longer fit the caches.
        for kind, which in (("Int", "existing"), ("Bool", "existing"),
                            ("Double", "existing"), ("Int", "missing")):
            name = "ReadLarge%s/%s" % (kind, which)
            if r.find(name) is None and r.error(name) is None:
                continue
            self.timed("read %s %s, large files" % (kind.lower(), which),
                       name, None, None, "ns",
                       absolute_limit_ns=100.0 if which == "existing"
                       else 60.0)

        # The reads of one int beside the floor and the peers, on the
        # typical files and on the large ones.
        for size, files in ((1, ""), (2, ", large files")):
            self.reads_beside_peers(size, files)

        one = r.counter("ReadIntThreads/threads:1", "items_per_second")
        eight = r.counter("ReadIntThreads/threads:8", "items_per_second")
        if one and eight:
            self.lines.append(
                "read int from 8 threads: %.1f M reads/s (%.2fx one "
                "thread's %.1f M/s)" % (eight / 1e6, eight / one, one / 1e6))
        else:
            self.lines.append(self.missing("read int from 8 threads",
                                           "ReadIntThreads"))

        self.timed("write int existing", "WriteInt/existing",
                   "FloorWriteInt/existing", "map", "ns",
                   absolute_limit_ns=120.0)
        self.timed("write int new", "WriteInt/new", "FloorWriteInt/new",
                   "map", "ns")

        self.timed("text AssignUtf8", "AssignUtf8", None, None, "ns")
        self.timed("text ToUtf8", "ToUtf8", None, None, "ns")
        self.timed("text CompareNoCase", "CompareNoCase", None, None, "ns")

        for size in ("typical", "large"):
            name = "HeldAfterLoad/size:%d" % SIZES.index(size)
            held = r.counter(name, "held_bytes_per_pref")
            file_bytes = r.counter(name, "file_bytes_per_pref")
            label = "memory %s" % size
            if held is None or not file_bytes:
                self.lines.append(self.missing(label, name))
                self.judge(False, "")
                continue
            ratio = held / file_bytes
            peak = r.counter(name, "peak_bytes_per_pref")
            allocations = r.counter(name, "allocations_per_pref")
            self.lines.append(
                "%s: %.1f bytes/pref held (%.3fx the file's %.2f bytes/pref; "
                "peak %.0f)%s" %
                (label, held, ratio, file_bytes, peak or 0,
                 self.judge(ratio <= 2.0, "<= 2x")))
            index = SIZES.index(size)
            for row, what in (("HeldAfterWrites",
                               "after writes of 1 % of the pairs (and as "
                               "many new ones)"),
                              ("HeldAfterSave", "after a save")):
                after = r.counter("%s/size:%d" % (row, index),
                                  "held_bytes_per_pref")
                after_file = r.counter("%s/size:%d" % (row, index),
                                       "file_bytes_per_pref")
                if after is not None and after_file:
                    self.lines.append(
                        "  %s: %.1f bytes/pref held (%.3fx the file)" %
                        (what, after, after / after_file))
            self.lines.append(
                "allocations while loading %s: %.2f per preference%s" %
                (size, allocations or 0,
                 self.judge(allocations is not None and allocations <= 0.5,
                            "<= 0.5")))
            heaps = []
            for name, peer_label in (("Load", "library"),
                                     ("FloorLoad", "RapidJSON"),
                                     ("FloorLoadHash", "hash index"),
                                     ("FloorLoadHashDirect",
                                      "hash index from the reader"),
                                     ("FloorLoadInPlace",
                                      "hash index in place")) + PEERS:
                heap = r.counter("%s/size:%d" % (name, index),
                                 "heap_bytes_per_pref")
                if heap is not None:
                    heaps.append("%s %.0f" % (peer_label, heap))
            if heaps:
                self.lines.append("  heap bytes/pref held (malloc): " +
                                  ", ".join(heaps))

        empty = r.counter("HeldByEmptyStore", "held_bytes")
        table = r.counter("HeldByEmptyStore", "table_bytes")
        one_pair = r.counter("HeldByEmptyStore", "level_pair_bytes")
        if empty is not None and table is not None and one_pair is not None:
            # The store's own fields and paths take what they take; the
            # share-level table's routing should add nothing to them beyond
            # the store's own changes to it.
            self.lines.append(
                "memory of a store without files: %.1f KB (its fields and "
                "paths); the share-level table adds %.0f bytes, one pair set "
                "through LoadLevel %.0f%s" %
                (empty / 1024.0, table, one_pair,
                 self.judge(table == 0, "table adds 0")))
        else:
            self.lines.append(self.missing("memory of a store without files",
                                           "HeldByEmptyStore"))
            self.judge(False, "")

        for kind in ("int", "bool", "double", "string"):
            name = "AllocationsPerRead/%s" % kind
            value = r.counter(name, "allocations_per_read")
            label = "allocations per read %s" % kind
            if value is None:
                self.lines.append(self.missing(label, name))
                if kind != "string":
                    self.judge(False, "")
                continue
            line = "%s: %.2f" % (label, value)
            if kind != "string":
                line += self.judge(value == 0, "= 0")
            self.lines.append(line)

        self.timed("registry WriteInt+ReadInt", "RegistryWriteReadInt", None,
                   None, "us", absolute_limit_ns=100e3)
        self.timed("registry ReadInt from the hive", "RegistryReadIntFromHive",
                   None, None, "us")
        self.timed("registry Synchronize", "RegistrySynchronize", None, None,
                   "us")
        if self.baseline is not None:
            self.compare_with_baseline()
        self.lines.append("targets: %d of %d met" % (self.met, self.targets))

    def reads_beside_peers(self, size, files):
        r = self.results
        suffix = "/size:%d" % size
        exact = r.time_ns("LibraryReadInt/exact" + suffix)
        recased = r.time_ns("LibraryReadInt/recased" + suffix)
        if not exact:
            self.lines.append(self.missing(
                "read int existing, names as stored%s" % files,
                "LibraryReadInt/exact" + suffix))
            self.judge(False, "")
            return
        peers = []
        for name, label in (("nlohmann", "nlohmann::json"),
                            ("GKeyFile", "GKeyFile"),
                            ("QJsonDocument", "QJsonDocument"),
                            ("QSettings", "QSettings INI")):
            peer = r.time_ns("PeerReadInt/" + name + suffix)
            if peer:
                peers.append((name, label, peer))
        self.lines.append(
            "read int existing, names as stored, beside the peers%s: %s" %
            (files, format_time(exact, "ns")) +
            ("; peers: " + ", ".join("%s %s" % (label, format_time(
                peer, "ns")) for _, label, peer in peers)
             if peers else ""))
        rivals = [peer for name, _, peer in peers
                  if name in ("nlohmann", "GKeyFile")]
        self.lines[-1] += self.judge(
            len(rivals) == 2 and exact < min(rivals),
            "below GKeyFile and nlohmann::json")
        floor_exact = r.time_ns("FloorHashReadInt/exact" + suffix)
        floor_recased = r.time_ns("FloorHashReadInt/recased" + suffix)
        if floor_exact and floor_recased:
            self.lines.append(
                "  floor of a flat hash index: %s as stored (library %.2fx), "
                "%s in another letter case" % (
                    format_time(floor_exact, "ns"), exact / floor_exact,
                    format_time(floor_recased, "ns")))
        if recased:
            self.lines.append(
                "read int existing, names in another letter case%s: %s "
                "(%.2fx names as stored)%s" %
                (files, format_time(recased, "ns"), recased / exact,
                 self.judge(recased <= 1.1 * exact, "<= 1.1x")))

    baseline = None

    def compare_with_baseline(self):
        slower = []
        compared = 0
        for key in sorted(self.results.rows):
            # Floors are not the library's rows; the memory rows count
            # bytes, and their one timed iteration means nothing.
            if key.startswith(("Floor", "HeldAfter",
                               "AllocationsPerRead")):
                continue
            row = self.results.rows[key]
            if "real_time" not in row:
                continue
            old = self.baseline.rows.get(key)
            if old is None or "real_time" not in old:
                continue
            now = row_time_ns(row)
            before = row_time_ns(old)
            if not now or not before:
                continue
            compared += 1
            if now > 1.10 * before:
                slower.append("%s %.2fx" % (key, now / before))
        self.lines.append(
            "against the baseline: %d rows compared, %d more than 10%% "
            "slower%s%s" %
            (compared, len(slower), (": " + ", ".join(slower)) if slower
             else "", self.judge(not slower, "none > 1.10x")))


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "machine: %d CPUs, %s" % (os.cpu_count() or 0, model)


def main(argv):
    args = argv[1:]
    baseline_dir = None
    plot_path = None
    while args and args[0] in ("--baseline", "--plot"):
        if len(args) < 2:
            print(__doc__.strip().splitlines()[2], file=sys.stderr)
            return 2
        if args[0] == "--baseline":
            baseline_dir = args[1]
        else:
            plot_path = args[1]
        args = args[2:]
    if not args:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        results = Results(args)
        baseline = None
        if baseline_dir is not None:
            baseline = Results(sorted(
                os.path.join(baseline_dir, name)
                for name in os.listdir(baseline_dir)
                if name.endswith(".json")))
    except (OSError, ValueError, KeyError) as error:
        print("cannot read the results: %s" % error, file=sys.stderr)
        return 2
    summary = Summary(results)
    summary.baseline = baseline
    summary.build()
    print(machine())
    for line in summary.lines:
        print(line)
    if plot_path is not None:
        import plot_load
        with open(plot_path, "w", encoding="utf-8") as f:
            f.write(plot_load.render(results))
    return 0 if summary.met == summary.targets else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
