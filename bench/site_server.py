"""The site on 127.0.0.1 and Debian's headless Chromium, for the browser
benchmark (bench/web_bench.py) and the browser tests.

    with SiteServer(site_dir, {"/bench/": bench_page_dir}) as server:
        with headless_chromium() as browser:
            browser.get(server.url("bench/bench.html"))

SiteServer serves `site_dir` (build/web/site) at /, and each folder of
`mounts` at its prefix, from a thread of its own, with the types a browser
needs (application/wasm, text/javascript); it answers nothing but GET and
HEAD of files under those folders. Stopped and started again (stop(),
start()), it listens on the same port, so that the site keeps its origin.
headless_chromium starts /usr/bin/chromium through chromium-driver
(python3-selenium) with a new, empty profile that is removed afterwards, and
no network of its own (no background requests, component updates or sync).
"""

import contextlib
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class _Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".html": "text/html",
        ".css": "text/css",
        ".json": "application/json",
        ".webmanifest": "application/manifest+json",
        ".png": "image/png",
        ".svg": "image/svg+xml",
        ".ini": "text/plain; charset=utf-8",
    }

    def __init__(self, *args, root, mounts, **kwargs):
        self._root = root
        self._mounts = mounts
        super().__init__(*args, directory=root, **kwargs)

    def translate_path(self, path):
        clean = urllib.parse.unquote(urllib.parse.urlsplit(path).path)
        for prefix, folder in self._mounts.items():
            if clean.startswith(prefix):
                return os.path.join(folder, *clean[len(prefix):].split("/"))
        return super().translate_path(path)

    def end_headers(self):
        # Every request reads the files as they are now.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser that closes a connection early (a page left, a request
        # it no longer needs) is no fault of the site.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class SiteServer:
    """Serves the site on a free port of 127.0.0.1 while it is entered."""

    def __init__(self, root, mounts=None):
        self.root = os.path.abspath(root)
        self.mounts = {p: os.path.abspath(f) for p, f in (mounts or {}).items()}
        self.requests = []
        self._port = 0

    def start(self):
        handler = functools.partial(_Handler, root=self.root, mounts=self.mounts)
        self._server = _Server(("127.0.0.1", self._port), handler)
        self._port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._port

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self._port

    def url(self, path=""):
        return "%s/%s" % (self.origin, path.lstrip("/"))


@contextlib.contextmanager
def headless_chromium(downloads=None, network_log=False):
    """A Selenium driver of Debian's Chromium, headless, with a new profile;
    files the page saves go to `downloads` when it is given, as many as it
    saves at once. With `network_log`, the requests the browser makes are
    kept in its `performance` log (driver.get_log("performance"))."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="trailmark-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1100,1400", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if downloads:
        options.add_experimental_option("prefs", {
            "download.default_directory": os.path.abspath(downloads),
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
    if network_log:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        options.add_experimental_option("perfLoggingPrefs", {"enableNetwork": True})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
