"""Turns the raw output collected by scripts/figures into docs/performance.md and
docs/reliability.md."""

import json
import platform
import re
import sys
import time
from pathlib import Path

GOALS = {
    "overhead_per_run_ms": ("<=", 50.0, "one 50 ms polling turn per run"),
    "max_event_gap_ms": ("<=", 60.0, "the window is served at least every 60 ms"),
    "peak_rss_mb": ("<=", 80.0, "peak memory of a 20-file batch"),
    "worst_size_ratio": ("<=", 1.01, "packed file against raw stream + loader + kept bytes"),
    "pe32_loader_bytes": ("<=", 4096.0, "the i386 loader"),
    "pe32plus_loader_bytes": ("<=", 4096.0, "the x86-64 loader"),
    "worst_decoder_speed_ratio": (">=", 0.9, "the loader's decoders at least 0.9 of libucl's speed"),
    "largest_best_against_level9_size": ("<=", 1.0, "--best never larger than -9"),
    "largest_best_against_level9_time": ("<=", 2.5, "--best at most 2.5 times as long as -9"),
    "pe32_lzma_loader_bytes": ("<=", 6144.0, "the i386 LZMA loader"),
    "pe32plus_lzma_loader_bytes": ("<=", 6144.0, "the x86-64 LZMA loader"),
    "largest_worst_lzma9_cpu_against_xz": ("<=", 1.5, "-9 --lzma's CPU time against xz's on the set's largest files"),
    "largest_worst_lzma9_wall_against_xz": ("<=", 1.0, "-9 --lzma's wall time against xz's, 4 cores or more"),
    "largest_worst_lzma9_size_against_before": ("<=", 1.003, "-9 --lzma against the packer before"),
    "largest_worst_lzmabest_cpu_against_lzma9": ("<=", 4.0, "--best --lzma's CPU time against -9 --lzma's"),
    "largest_worst_lzmabest_size_against_lzma9": ("<=", 1.0, "--best --lzma never larger than -9 --lzma"),
}

# The set's LZMA figures, as shipped and without Wine's DWARF, at -9 --lzma and --best --lzma.
for _view in ("", "nodwarf_"):
    for _level, _switches in (("lzma9", "-9 --lzma"), ("lzmabest", "--best --lzma")):
        _set = f"{_view}set_{_level}_"
        GOALS[f"{_set}against_nrv9"] = ("<=", 0.85, f"{_switches}'s sum against -9's")
        GOALS[f"{_set}streams_against_xz_raw_x86"] = ("<=", 1.0, "the image streams against xz's of the same images")
        GOALS[f"{_set}streams_larger_than_xz_raw_x86"] = ("<=", 0.0, "no image stream larger than xz's")
        GOALS[f"{_set}median_file_against_xz_x86"] = ("<=", 1.12, "the median file against xz --x86 of the original")
        GOALS[f"{_set}sum_against_xz_x86"] = ("<=", 1.15, "the sum against xz --x86 of the originals")
    GOALS[f"{_view}set_lzma9_files_larger_than_nrv9"] = ("<=", 0.0, "no file larger than its NRV packing")
    GOALS[f"{_view}set_lzmabest_files_larger_than_nrvbest"] = ("<=", 0.0, "no file larger than its NRV packing")
    GOALS[f"{_view}set_lzma9_files_nrv_left_out_wrongly"] = ("<=", 0.0, "the NRV file kept wherever it is smaller")


# Goals of figures whose names carry what they measure: the start-up of the largest program and
# DLL of each machine under Wine, packed against its original.
PATTERN_GOALS = (
    (r"^wine_startup_.*_(program|dll)_.*_nrv2b_ratio$", "<=", 1.15, "packed with NRV against the original"),
    (r"^wine_startup_.*_(program|dll)_.*_lzma_ratio$", "<=", 1.30, "packed with LZMA against the original"),
)
GOALS["as_built_worst_speed_ratio"] = (">=", 0.9, "the decoders as the loader builds them against libucl's fast ones and liblzma")


# Figures measured once, when each of the packer's settings was chosen: carried into the page as
# they stand.
SETTINGS_MEASURED = Path(__file__).resolve().parent.parent / "bench" / "settings_measured.md"

BENCHES = ("batch", "capture", "packer", "decoder", "branch_filter", "wine_startup")


def name_values(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        match = re.match(r"^([A-Za-z0-9_.\-]+):\s*(.+)$", line.strip())
        if match:
            values[match.group(1)] = match.group(2)
    return values


def goal(name):
    if name in GOALS:
        return GOALS[name]
    return next((g[1:] for g in PATTERN_GOALS if re.match(g[0], name)), None)


def verdict(name, value):
    if goal(name) is None:
        return ""
    op, bound, _ = goal(name)
    try:
        number = float(value)
    except ValueError:
        return ""
    met = number <= bound if op == "<=" else number >= bound
    return f"{op} {bound:g}: {'met' if met else 'NOT met'}"


def table(rows, header):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def stamp():
    return f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {platform.node() or 'this machine'}, one run each."


def previous_sections(page):
    """The figures of each section of a page this script wrote, by its title, for the benches
    that were not run again."""
    sections, title = {}, None
    if not page.exists():
        return sections
    for line in page.read_text().splitlines():
        if line.startswith("## "):
            title = line[3:]
            sections[title] = {}
        match = re.match(r"^\| ([A-Za-z0-9_.\-]+) \| (.*?) \| .*\|$", line)
        if title and match and match.group(1) != "figure":
            sections[title][match.group(1)] = match.group(2)
    return sections


def previous_packing_table(page_text):
    """The packing table as the page holds it, for a run that did not measure the packer: its
    rows are not figures of the page's tables, so they cannot be read back as those are."""
    match = re.search(r"^## Packing the set's largest file.*?(?=^## )", page_text, re.S | re.M)
    return [match.group(0).rstrip("\n"), ""] if match else []


def bench_part(raw, bench):
    """What part of a bench ran, when it ran only part of itself (`packer --largest`)."""
    path = raw / f"bench-{bench}.txt"
    return name_values(path).get("bench_part") if path.exists() else None


def performance(raw, previous, page_text=""):
    measured = [b for b in BENCHES if (raw / f"bench-{b}.txt").exists()]
    kept = [b for b in BENCHES if b not in measured]
    named = [b if not bench_part(raw, b) else f"{b} (its {bench_part(raw, b)} files only, the rest as before)"
             for b in measured]
    note = "" if not kept else f" Only {', '.join(named)} measured now; {', '.join(kept)} as measured before."
    parts = ["# packdrop: performance", "", "Generated by `scripts/figures`; do not edit by hand. " + stamp() + note, ""]
    titles = {
        "batch": "Drop batch: 20 PE files of about 1 MB on an offscreen window, against the same command lines run directly",
        "capture": "Console capture: a short command through the 50 ms polling loop, against spawn-and-wait",
        "packer": "Stand-in packer against raw libucl on the same bytes, level and method",
        "decoder": "The loader's decoders on the host against libucl's safe decoders on the same streams",
        "branch_filter": "The branch filter's stream ratios and --best against -9 on real files",
        "wine_startup": "Start-up of a packed program against its original under Wine (median of 7, noisy)",
    }
    for bench in BENCHES:
        path = raw / f"bench-{bench}.txt"
        values = name_values(path) if path.exists() else previous.get(titles[bench], {})
        if values.pop("bench_part", None):
            values = {**previous.get(titles[bench], {}), **values}
        if bench == "packer":
            parts += packing_table(values) if path.exists() else previous_packing_table(page_text)
        if bench == "wine_startup":
            parts += startup_table(values)
        figures = {k: v for k, v in values.items() if not k.startswith("table_")}
        parts += [f"## {titles[bench]}", "", table([(k, v, verdict(k, v)) for k, v in figures.items()],
                                                    ("figure", "value", "goal")), ""]
    parts += ["## The measurements behind the packer's settings", "", SETTINGS_MEASURED.read_text().strip(), ""]
    return "\n".join(parts)


def packing_table(values):
    """The packer's -9, -9 --lzma and --best --lzma beside xz on the set's largest file."""
    rows = [[cell.strip() for cell in v.split("|")] for k, v in sorted(values.items()) if k.startswith("table_row_")]
    if not rows:
        return []
    return [f"## Packing the set's largest file, {values.get('table_file', '')}, against xz", "",
            f"On {values.get('machine_cores', '?')} cores, load average {values.get('machine_load_average_1min', '?')} "
            "as the runs began (other programs running beside them); the packer on a thread a core, xz on one "
            "(its one block gains nothing from more). CPU time is the child's user and system time.", "",
            table(rows, ("command", "CPU s", "packed size")), ""]


def startup_table(values):
    """Each subject's start-up ratios beside the loader's time under Wine and its largest step."""
    subjects = [k[: -len("_nrv2b_ratio")] for k in values if k.endswith("_nrv2b_ratio")]
    if not subjects:
        return []
    steps = ("check", "unprotect", "decode", "filter", "restore_table", "relocations", "cookie", "imports", "protect")

    def loader(subject, method):
        total = values.get(f"{subject}_{method}_steps_loader_ms", "?")
        timed = {s: float(values[f"{subject}_{method}_steps_{s}_ms"]) for s in steps
                 if f"{subject}_{method}_steps_{s}_ms" in values}
        largest = max(timed, key=timed.get) if timed else "?"
        return f"{total} ({largest} {timed.get(largest, '?')})"

    rows = [(subject.replace("wine_startup_", ""), values.get(f"{subject}_nrv2b_ratio", "?"),
             values.get(f"{subject}_lzma_ratio", "?"), loader(subject, "nrv2b"), loader(subject, "lzma"))
            for subject in subjects]
    return ["## Start-up under Wine: where the time goes", "",
            "Packed against the original (medians of the wall time of a whole start, goals 1.15 with NRV and "
            "1.30 with LZMA for the largest program and DLL of each machine), and the loader's own milliseconds "
            "under Wine, as its step-timing variant measures them, with its largest step. The figures of every "
            "step, of the time outside the loader and of the same steps on the host follow below.", "",
            table(rows, ("subject", "NRV ratio", "LZMA ratio", "NRV loader ms (largest step ms)",
                         "LZMA loader ms (largest step ms)")), ""]


def suite_rows(report):
    rows = []
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            failed = bool(case.get("failures"))
            name = f"{suite['name']}.{case['name']}"
            if case.get("value_param"):
                name += f" ({case['value_param']})"
            known = {"name", "file", "line", "status", "result", "time", "timestamp", "classname", "failures",
                     "value_param", "type_param"}
            recorded = {k: v for k, v in case.items() if k not in known}
            rows.append((name, "FAILED" if failed else "passed", case.get("time", ""), recorded))
    return rows


def reliability(raw):
    parts = ["# packdrop: reliability", "", "Generated by `scripts/figures`; do not edit by hand. " + stamp(), ""]
    faults = json.loads((raw / "faults_test.json").read_text())
    rows = suite_rows(faults)
    parts += ["## Faults survived", "",
              table([(n, r, t, "; ".join(f"{k} = {v}" for k, v in rec.items())) for n, r, t, rec in rows],
                    ("fault (test)", "result", "time", "measured")), ""]
    hostile = json.loads((raw / "hostile_names_test.json").read_text())
    for name, result, _, recorded in suite_rows(hostile):
        parts += [f"## Hostile names: {name}: {result}", ""]
        if recorded:
            parts += [table(sorted(recorded.items()), ("name", "outcome")), ""]
    fuzz = name_values(raw / "fuzz.txt")
    parts += ["## Fuzzing", "", table([(k.replace("_executions", ""), v) for k, v in fuzz.items()],
                                      ("target", "executions, no crash, hang or sanitizer report")), ""]
    return "\n".join(parts)


def main():
    raw, docs = Path(sys.argv[1]), Path(sys.argv[2])
    docs.mkdir(exist_ok=True)
    page = docs / "performance.md"
    page.write_text(performance(raw, previous_sections(page), page.read_text() if page.exists() else ""))
    if (raw / "faults_test.json").exists():
        (docs / "reliability.md").write_text(reliability(raw))


if __name__ == "__main__":
    main()
