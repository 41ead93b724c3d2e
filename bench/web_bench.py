#!/usr/bin/python3
"""The engine in the browser against the native program, in one run.

    /usr/bin/python3 bench/web_bench.py [--runs N] [--work DIR] [--check]
                                        [--site DIR] [--native PROGRAM]

Writes (once, into WORK) an 80 MB pocket query of 10,000 caches and one of
1,000 caches with bench/gen_pq.py, then with bench/realistic.ini:

  native    the native program on the 80 MB file (`trailmark settings
            pq.gpx out.gpx`), the median wall time of N runs;
  browser   the same file through the engine's worker in headless Chromium,
            each run right after one of the native program's
            (bench/web/bench.html on the site served on 127.0.0.1 by
            bench/site_server.py), a `run` request of a `gpx` output from
            the request to its result, the median of N runs, and the output's
            SHA-256 against the native program's output;
  node      the web build's program under node on the same file (the
            median of N runs);
  preview   the 1,000-cache query's preview after each of N changes of the
            settings, from the request to its result;
  page      the page itself (the site's index.html), as a user waits on it:
            a key typed into the settings to the table redrawn, for a query
            of 1,428 waypoints (8 MB) and for a 24 MB document (the median
            and the worst of at least 12 keys each), and an 82 MB query from
            being given to the page to its rewritten GPX handed over to be
            saved (its preview shown, then Download), against the native
            program's run on it (bench/web/page_timing.js is the probe);
  size      the site's files and the worker's part of them, gzip -9.

Prints the figures and the ratios to the native program. --check ends with
status 1 when the browser takes 2.0 times the native program or more, a
preview 250 ms or more, the page's table follows a key in more than 150 ms
(median) or 250 ms (worst) for the 1,428 waypoints or more than 250 ms
(median) for the 24 MB document, the 82 MB query takes the page 2.5 times
the native run or more, an output differs from the native program's or the
site passes 350 KB (CI). Needs the `default` and `web` builds, python3-selenium,
chromium and chromium-driver (Debian's); run it with Debian's python3.
"""

import argparse
import gzip
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from site_server import SiteServer, headless_chromium  # noqa: E402

RATIO_LIMIT = 2.0
PREVIEW_LIMIT_MS = 250
SITE_LIMIT = 350 * 1024
# The page: a key to the table redrawn, and a file given to its output saved.
KEY_MEDIAN_LIMIT_MS = 150
KEY_WORST_LIMIT_MS = 250
BIG_KEY_MEDIAN_LIMIT_MS = 250
PAGE_RATIO_LIMIT = 2.5
KEYS = 12


def page_figures(server, settings, query, document, big, native_command, native_out, runs):
    """The page's times: keys typed with `query` and with `document` given,
    and `big` given and saved, each save after a run of `native_command`."""
    with open(os.path.join(HERE, "web", "page_timing.js"), encoding="utf-8") as f:
        probe = f.read()
    figures = {"native": [], "save": [], "preview": [], "same": True}
    with headless_chromium() as browser:
        browser.set_script_timeout(600)
        browser.get(server.url(""))
        browser.execute_script("localStorage.clear()")
        browser.refresh()
        browser.execute_script(probe)
        browser.execute_async_script(
            "pageTiming.setSettings(arguments[0]).then(arguments[arguments.length - 1])", settings)
        for name, path in (("query", query), ("document", document)):
            browser.find_element("id", "file-input").send_keys(path)
            # The first preview reads the file; every key after it changes
            # the settings only, a new value of a key each time.
            browser.execute_async_script("pageTiming.previewed().then(arguments[arguments.length - 1])")
            times = []
            for key in range(KEYS):
                times.append(browser.execute_async_script(
                    "pageTiming.keystroke(arguments[0]).then(arguments[arguments.length - 1])",
                    "# %d\n" % key if key % 2 else "Desc_Max_Length = %d\n" % (30 + key)))
            figures[name] = times
            browser.execute_async_script("pageTiming.clearFiles().then(arguments[arguments.length - 1])")
        browser.execute_async_script(
            "pageTiming.setSettings(arguments[0]).then(arguments[arguments.length - 1])", settings)
        for run in range(runs + 1):
            native = wall_times(native_command, 1)
            browser.find_element("id", "file-input").send_keys(big)
            result = browser.execute_async_script(
                "pageTiming.saveAfterGiven(1).then(arguments[arguments.length - 1])")
            browser.execute_async_script("pageTiming.clearFiles().then(arguments[arguments.length - 1])")
            if result["sha256"] != [sha256_of(native_out)]:
                figures["same"] = False
            # The first of each, untimed: the caches warm.
            if run > 0:
                figures["native"] += native
                figures["save"].append(result["ms"] / 1000)
                figures["preview"].append(result["previewMs"] / 1000)
    return figures


def generate(work, name, caches):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_pq.py"), "--caches", str(caches),
                        "--out", path], check=True)
    return path


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def wall_times(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return times


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


def site_sizes(site):
    whole = 0
    worker = 0
    for folder, _, names in os.walk(site):
        for name in names:
            path = os.path.join(folder, name)
            size = gzipped(path)
            whole += size
            if os.path.relpath(path, site).startswith("worker" + os.sep):
                worker += size
    return whole, worker


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--site", default=os.path.join(ROOT, "build", "web", "site"))
    ap.add_argument("--native", default=os.path.join(ROOT, "build", "default", "src", "trailmark"))
    ap.add_argument("--node-program", default=os.path.join(ROOT, "build", "web", "src", "trailmark.js"))
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="trailmark-web-bench-") as scratch:
        work = args.work or scratch
        os.makedirs(work, exist_ok=True)
        big = generate(work, "pq-80.gpx", 10000)
        small = generate(work, "pq-1000.gpx", 1000)
        # The page's inputs: a query of 1,428 waypoints, a 24 MB document and
        # an 82 MB query.
        query = generate(work, "pq-1428-waypoints.gpx", 1026)
        document = generate(work, "pq-24mb.gpx", 3040)
        page_big = generate(work, "pq-82mb.gpx", 10450)
        settings_path = os.path.join(HERE, "realistic.ini")
        with open(settings_path, encoding="utf-8") as f:
            settings = f.read()
        native_out = os.path.join(scratch, "native.gpx")
        failures = []

        # The native program and the browser take turns, so that both meet
        # the same load of the machine.
        native = []
        node = []
        runs = []
        node_out = os.path.join(scratch, "node.gpx")
        node_command = [os.path.join(ROOT, "scripts", "node-run"), args.node_program,
                        settings_path, big, node_out]
        with SiteServer(args.site, {"/bench/": os.path.join(HERE, "web")}) as server:
            with headless_chromium() as browser:
                browser.set_script_timeout(600)
                browser.get(server.url("bench/bench.html"))
                start = browser.execute_async_script(
                    "bench.restart().then(arguments[arguments.length - 1])")
                browser.find_element("id", "files").send_keys(big)
                # A first run of each, untimed: the files in the page cache,
                # the engine's code compiled by the browser's optimizing tier.
                wall_times([args.native, settings_path, big, native_out], 1)
                browser.execute_async_script(
                    "bench.run(arguments[0], 'gpx', '').then(arguments[arguments.length - 1])",
                    settings)
                for _ in range(args.runs):
                    native += wall_times([args.native, settings_path, big, native_out], 1)
                    result = browser.execute_async_script(
                        "bench.run(arguments[0], 'gpx', '').then(arguments[arguments.length - 1])",
                        settings)
                    runs.append(result)
                    if result["status"] != 0:
                        failures.append("the browser's run failed: %r" % result)
                        break
                    outputs = result["outputs"]
                    if len(outputs) != 1 or outputs[0]["sha256"] != sha256_of(native_out):
                        failures.append("the browser's output differs from the native program's")
                    node += wall_times(node_command, 1)
                if sha256_of(node_out) != sha256_of(native_out):
                    failures.append("the node program's output differs from the native program's")
                browser.find_element("id", "files").clear()
                browser.find_element("id", "files").send_keys(small)
                browser.execute_async_script(
                    "bench.preview(arguments[0], 1000).then(arguments[arguments.length - 1])",
                    settings)
                previews = []
                for change in range(max(args.runs, 5)):
                    changed = settings + "\n# change %d\nDesc_Max_Length = %d\n" % (change, 40 + change)
                    previews.append(browser.execute_async_script(
                        "bench.preview(arguments[0], 1000).then(arguments[arguments.length - 1])",
                        changed))
            page_native_out = os.path.join(scratch, "page-native.gpx")
            page = page_figures(server, settings, query, document, page_big,
                                [args.native, settings_path, page_big, page_native_out],
                                page_native_out, args.runs)
        whole, worker = site_sizes(args.site)
        size = os.path.getsize(big)
        page_size = os.path.getsize(page_big)
        query_size = os.path.getsize(query)
        document_size = os.path.getsize(document)

    native_s = statistics.median(native)
    node_s = statistics.median(node)
    browser_ms = [r["ms"] for r in runs]
    browser_s = statistics.median(browser_ms) / 1000
    preview_ms = [p["ms"] for p in previews]
    print("input: %s, %.1f MB; settings: bench/realistic.ini" % (os.path.basename(big), size / 1e6))
    print("native program:  %.3f s (median of %d: %s)" %
          (native_s, len(native), ", ".join("%.3f" % t for t in native)))
    print("browser worker:  %.3f s (median of %d: %s), %.2fx native" %
          (browser_s, len(browser_ms), ", ".join("%.3f" % (t / 1000) for t in browser_ms),
           browser_s / native_s))
    print("node program:    %.3f s (median of %d: %s), %.2fx native" %
          (node_s, len(node), ", ".join("%.3f" % t for t in node), node_s / native_s))
    print("worker start:    %.0f ms (compile and first instance, %s)" % (start["ms"], start["version"]))
    print("preview of %d rows after a settings change: median %.0f ms, at most %.0f ms (%d changes)" %
          (previews[-1]["rowCount"], statistics.median(preview_ms), max(preview_ms), len(preview_ms)))
    for name, label in (("query", "1,428 waypoints (%.1f MB)" % (query_size / 1e6)),
                        ("document", "a %.1f MB document" % (document_size / 1e6))):
        times = page[name]
        print("page, a key to the table redrawn, %s: median %.0f ms, worst %.0f ms (%d keys)" %
              (label, statistics.median(times), max(times), len(times)))
    page_native = statistics.median(page["native"])
    page_save = statistics.median(page["save"])
    print("page, %.1f MB given to its GPX saved: median %.3f s, worst %.3f s (%s), %.2fx the native"
          " run's %.3f s; its preview shown after %.3f s" %
          (page_size / 1e6, page_save, max(page["save"]), ", ".join("%.3f" % t for t in page["save"]),
           page_save / page_native, page_native, statistics.median(page["preview"])))
    print("site, gzip -9:   %.1f KB, of which the worker and engine %.1f KB" % (whole / 1024, worker / 1024))
    if statistics.median(page["query"]) > KEY_MEDIAN_LIMIT_MS or max(page["query"]) > KEY_WORST_LIMIT_MS:
        failures.append("the page's table follows a key in %.0f ms (median), %.0f ms (worst)" %
                        (statistics.median(page["query"]), max(page["query"])))
    if statistics.median(page["document"]) > BIG_KEY_MEDIAN_LIMIT_MS:
        failures.append("the page's table of the 24 MB document follows a key in %.0f ms (median)" %
                        statistics.median(page["document"]))
    if page_save / page_native >= PAGE_RATIO_LIMIT:
        failures.append("the page takes %.2fx the native run from the file given to its output saved" %
                        (page_save / page_native))
    if not page["same"]:
        failures.append("the page's saved GPX differs from the native program's output")
    if browser_s / native_s >= RATIO_LIMIT:
        failures.append("the browser takes %.2fx the native program" % (browser_s / native_s))
    if max(preview_ms) >= PREVIEW_LIMIT_MS:
        failures.append("a preview took %.0f ms" % max(preview_ms))
    if whole > SITE_LIMIT:
        failures.append("the site takes %.1f KB gzip-compressed" % (whole / 1024))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
