#!/usr/bin/python3
"""The page of the web build in headless Chromium.

The test serves the site on 127.0.0.1 itself (a free port, under a path of
its own, so that only relative URLs work), drives one browser session
through chromium-driver and compares what the page saves, previews and
reports with what the command line does for the same inputs and settings:
the native program given by --native when it exists (the `default`
preset's), else the web program under node:

    page_test.py --site DIR --program trailmark.js --node-run scripts/node-run
                 --version 1.2 [--native trailmark] [--corpus DIR]
                 [--screenshot FILE.png] [--screenshots DIR]

The server and the browser are the browser benchmark's (bench/site_server.py):
Debian's chromium and chromium-driver. Without either, or without Debian's
python3-selenium, the test ends with status 77, which ctest counts as
skipped.
"""

import argparse
import base64
import datetime
import io
import json
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'bench'))
from site_server import CHROMEDRIVER, CHROMIUM, SiteServer, headless_chromium  # noqa: E402

SKIPPED = 77
ARGS = None
WAIT_SECONDS = 20

# A device file as a receiver writes one: the model, where it reads GPX and
# GGZ files from, and a unit id and unlock code, made up here, which the page
# must never show.
FAKE_UNIT_ID = '3900000042'
FAKE_UNLOCK_CODE = 'FAKEUNLOCKCODE000000000042'
DEVICE_XML = f"""<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<Device xmlns="http://www.garmin.com/xmlschemas/GarminDevice/v2">
  <Model>
    <PartNumber>006-B0000-00</PartNumber>
    <Description>Trailfinder 66</Description>
  </Model>
  <Id>{FAKE_UNIT_ID}</Id>
  <RegisteredUnlocks>
    <Unlock>
      <Id>{FAKE_UNIT_ID}</Id>
      <UnlockCode>{FAKE_UNLOCK_CODE}</UnlockCode>
    </Unlock>
  </RegisteredUnlocks>
  <MassStorageMode>
    <DataType>
      <Name>GPSData</Name>
      <File>
        <Location><Path>Garmin/Caches</Path><FileExtension>GPX</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection>
      </File>
    </DataType>
    <DataType>
      <Name>Geocaches</Name>
      <File>
        <Location><Path>Garmin/Bundles</Path><FileExtension>GGZ</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection>
      </File>
    </DataType>
  </MassStorageMode>
</Device>
"""


def waypoint(code, name):
    return (
        f'  <wpt lat="47.1" lon="8.5">\n    <name>{code}</name>\n    <desc>{name}</desc>\n'
        f'    <urlname>{name}</urlname>\n    <sym>Geocache</sym>\n'
        '    <groundspeak:cache available="True" '
        'xmlns:groundspeak="http://www.groundspeak.com/cache/1/0/1">\n'
        f'      <groundspeak:name>{name}</groundspeak:name>\n'
        '      <groundspeak:type>Traditional Cache</groundspeak:type>\n'
        '      <groundspeak:container>Small</groundspeak:container>\n'
        '      <groundspeak:difficulty>2</groundspeak:difficulty>\n'
        '      <groundspeak:terrain>1.5</groundspeak:terrain>\n'
        '    </groundspeak:cache>\n  </wpt>\n'
    )


def gpx_document(count, padding=''):
    head = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<gpx version="1.0" creator="test" xmlns="http://www.topografix.com/GPX/1/0">\n'
    )
    body = ''.join(waypoint(f'GC{index:05X}', f'Cache {index}{padding}') for index in range(count))
    return (head + body + '</gpx>\n').encode()


def run_program(arguments, cwd, env=None):
    """The command line the page is compared with: its status, standard
    output and error."""
    completed = subprocess.run([*ARGS.command_line, *arguments], cwd=cwd,
                               capture_output=True, env=env, check=False)
    return completed.returncode, completed.stdout, completed.stderr.decode()


def zip_members(data):
    """The names and contents of the members of a zip archive, in order:
    its headers also hold the time of the run, the page's not the
    program's."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


def ggz_members(data):
    """The members of a GGZ, with the time of the run left out of its index
    (the page's run is not the program's); that time must be now."""
    members = dict(zip_members(data))
    index = next(name for name in members if name.endswith('index.xml'))
    times = set(re.findall(rb'<time>([^<]*)</time>', members[index]))
    assert len(times) == 1, f'{index} has the times {times}'
    written = datetime.datetime.strptime(times.pop().decode() + '+0000', '%Y-%m-%dT%H:%M:%SZ%z')
    age = datetime.datetime.now(datetime.timezone.utc) - written
    assert datetime.timedelta(0) <= age < datetime.timedelta(minutes=10), f'{index} is of {written}'
    members[index] = re.sub(rb'<time>[^<]*</time>', b'<time></time>', members[index])
    return list(members.items())


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix='trailmark-page-'))
        cls.downloads = cls.work / 'downloads'
        cls.downloads.mkdir()
        # The site under a path of its own, nothing at the root, so that
        # only relative URLs work.
        root = cls.work / 'root'
        root.mkdir()
        cls.server = SiteServer(str(root), {'/some/path/': ARGS.site})
        cls.server.start()
        cls.page_url = cls.server.url('some/path/')
        cls.browser = headless_chromium(cls.downloads, network_log=True)
        cls.driver = cls.browser.__enter__()
        # What the browser loaded for its own first tab is not the page's.
        cls.driver.get_log('performance')
        cls.inputs = cls.work / 'inputs'
        cls.inputs.mkdir()
        examples = Path(ARGS.site) / 'examples'
        for ini in examples.glob('*.ini'):
            shutil.copy(ini, cls.inputs / ini.name)
        # A pocket query as downloaded: the caches and their additional
        # waypoints in one zip.
        source = Path(__file__).resolve().parents[2] / 'examples'
        with zipfile.ZipFile(cls.inputs / '1234567.zip', 'w', zipfile.ZIP_DEFLATED) as archive:
            archive.write(source / 'sample.gpx', '1234567.gpx')
            archive.write(source / 'sample-wpts.gpx', '1234567-wpts.gpx')

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.open_page()

    def tearDown(self):
        # Whatever the case did, the page asked for nothing outside its own
        # origin, and what it says it says in its own words.
        self.assertEqual(self.requests_elsewhere(), [])
        self.assert_own_words(self.page_messages())

    # What the page says of what happened: every failure, finding, warning
    # and notice, wherever it stands.
    MESSAGE_PLACES = ('#file-list .message', '#file-list .note', '#file-alert', '#preview-status',
                      '#preview-error', '#summary', '#check-summary', '#finding-list',
                      '#settings-file-error', '#receiver-info', '#receiver-error', '#kind-hint',
                      '#save-result')

    def page_messages(self):
        return self.driver.execute_script(
            'return arguments[0].flatMap((place) => [...document.querySelectorAll(place)])'
            '.map((node) => node.textContent).filter((text) => text !== "");', list(self.MESSAGE_PLACES))

    # No option name, no backtick, no command line and no settings line to
    # type.
    FOREIGN_WORDS = re.compile(r'`|(?<![\w-])--?[a-z][\w-]*|\btrailmark |\b[A-Z][A-Za-z]*(_[A-Za-z]+)+ ?= ?\S')

    def assert_own_words(self, texts):
        for text in texts:
            with self.subTest(text=text):
                self.assertIsNone(self.FOREIGN_WORDS.search(text))

    # The page and its controls.

    def open_page(self, keep_settings=False):
        driver = self.driver
        driver.get(self.page_url)
        if not keep_settings:
            # Nor the receiver of an earlier case (IndexedDB).
            driver.execute_async_script(
                'localStorage.clear(); const done = arguments[0];'
                'const request = indexedDB.deleteDatabase("trailmark");'
                'request.onsuccess = request.onerror = request.onblocked = () => done();')
            driver.refresh()
        self.wait_for(lambda d: d.find_element(By.ID, 'version').text.startswith('trailmark '))
        self.wait_for(lambda d: d.find_element(By.ID, 'check-summary').text != '')

    def wait_for(self, condition, seconds=WAIT_SECONDS, message=''):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(condition)
        except TimeoutException:
            state = self.driver.execute_script(
                'return [document.getElementById("preview-status").textContent,'
                ' document.getElementById("preview-error").textContent,'
                ' document.getElementById("file-list").textContent,'
                ' document.getElementById("save-result").textContent]')
            self.fail(f'timed out waiting {message}; the page says {state!r}')

    def by_id(self, name):
        return self.driver.find_element(By.ID, name)

    def give_files(self, *paths):
        self.by_id('file-input').send_keys('\n'.join(str(path) for path in paths))

    def pick_example(self, name):
        Select(self.by_id('example')).select_by_value(f'examples/{name}')
        self.wait_for(lambda d: d.find_element(By.ID, 'check-summary').text.startswith(name))

    def wait_for_preview(self, count):
        words = f'{count:,} waypoint'

        def shown(driver):
            return (driver.find_element(By.ID, 'preview-status').text.startswith('The preview of')
                    and driver.execute_script(
                        'return document.querySelector("#summary li")?.textContent ?? ""').startswith(words))
        self.wait_for(shown, message=f'for a preview of {count} waypoints')

    def preview_rows(self):
        """Every row of the preview, the panel scrolled from top to bottom
        (it draws only the rows in view), each row's cells in order."""
        return self.driver.execute_script(
            '''const panel = document.getElementById('preview-panel');
            const rows = new Map();
            const take = () => {
              for (const row of panel.querySelectorAll('#preview-body [role="row"]')) {
                rows.set(Number(row.getAttribute('aria-rowindex')),
                         [...row.children].map((cell) => cell.textContent));
              }
            };
            for (let top = 0; ; top += panel.clientHeight / 2) {
              panel.scrollTop = top;
              panel.dispatchEvent(new Event('scroll'));
              take();
              if (panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 1) break;
            }
            panel.scrollTop = 0;
            panel.dispatchEvent(new Event('scroll'));
            return [...rows.keys()].sort((a, b) => a - b).map((index) => rows.get(index));''')

    def summary(self):
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#summary li")].map((item) => item.innerText);')

    def file_messages(self):
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#file-list li")].map((item) =>'
            ' [item.querySelector(".name").textContent,'
            '  item.querySelector(".message")?.textContent ?? null]);')

    def choose_output(self, kind, name=None):
        Select(self.by_id('output-kind')).select_by_value(kind)
        if name is not None:
            field = self.by_id('output-name')
            field.clear()
            field.send_keys(name)

    def requests_elsewhere(self):
        """The requests of the page and its workers for anything but the
        files of its origin (the browser's own pages and their requests
        are not the page's)."""
        ours = self.server.origin + '/'
        elsewhere = []
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] != 'Network.requestWillBeSent':
                continue
            params = message['params']
            initiator = params.get('initiator', {}).get('url', '')
            if not (params.get('documentURL', '').startswith(ours) or initiator.startswith(ours)):
                continue
            url = params['request']['url']
            if not url.startswith((ours, 'blob:', 'data:')):
                elsewhere.append(url)
        return elsewhere

    # Downloads.

    def expect_downloads(self, names, action):
        """Runs `action` and returns the bytes of the files it downloads."""
        folder = Path(tempfile.mkdtemp(dir=self.downloads))
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': str(folder)})
        action()
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            present = sorted(path.name for path in folder.iterdir())
            if present == sorted(names):
                return {name: (folder / name).read_bytes() for name in names}
            time.sleep(0.05)
        self.fail(f'downloaded {sorted(path.name for path in folder.iterdir())}, not {sorted(names)}')

    # The cases.

    def test_examples_offered_are_those_shipped(self):
        offered = [option.get_attribute('value')
                   for option in Select(self.by_id('example')).options if option.get_attribute('value')]
        shipped = sorted(f'examples/{path.name}' for path in (Path(ARGS.site) / 'examples').glob('*.ini'))
        self.assertEqual(sorted(offered), shipped)
        self.assertEqual(self.by_id('version').text, f'trailmark {ARGS.version}')

    def test_policy_refuses_what_comes_from_elsewhere(self):
        # Another origin on this machine, where nothing listens: the policy
        # stops the request before it is made.
        violations = self.driver.execute_async_script(
            '''const done = arguments[0];
            const seen = [];
            document.addEventListener('securitypolicyviolation', (event) => seen.push(event.effectiveDirective));
            const script = document.createElement('script');
            script.textContent = 'document.title = "inline"';
            document.head.append(script);
            fetch('http://127.0.0.1:1/').catch(() => {}).finally(() => setTimeout(() => done(seen), 100));''')
        self.assertEqual(sorted(violations), ['connect-src', 'script-src-elem'])
        self.assertNotEqual(self.driver.title, 'inline')
        self.driver.get_log('performance')

    def test_corpus_file_and_pocket_query_previewed_and_saved_as_the_program_writes(self):
        corpus = Path(ARGS.corpus or '') / 'geocube-13746815.gpx'
        if not ARGS.corpus or not corpus.exists():
            self.skipTest(f'no public corpus at {ARGS.corpus}')
        shutil.copy(corpus, self.inputs / corpus.name)
        names = [corpus.name, '1234567.zip']
        self.pick_example('garmin.ini')
        self.give_files(*(self.inputs / name for name in names))

        status, preview, _ = run_program(['--preview', 'garmin.ini', *names], self.inputs)
        self.assertEqual(status, 0)
        lines = preview.decode().splitlines()
        summary_line = self.summary_line_of(lines)
        count = int(re.match(r'(\d+) waypoints', summary_line).group(1))
        self.wait_for_preview(count)
        # The page's own words for what the command line's summary says.
        cli_summary = lines[lines.index(summary_line):]
        self.assertEqual(self.summary(), [self.page_words_of(line) for line in cli_summary
                                          if self.page_words_of(line) is not None])
        rows = self.preview_rows()
        titles = {row[0] for row in rows if len(row) == 1}
        self.assertEqual(rows, self.rows_of(lines[:lines.index(summary_line)], titles))

        # One GPX file for each document, as -t writes them.
        expected = self.work / 'expected-t'
        expected.mkdir()
        status, _, _ = run_program(['-t', str(expected), 'garmin.ini', *names], self.inputs)
        self.assertEqual(status, 0)
        files = {path.name: path.read_bytes() for path in expected.iterdir()}
        self.choose_output('gpx')
        saved = self.expect_downloads(list(files), self.by_id('download').click)
        self.assertEqual(saved, files)

        # One zip and one GGZ, as -o writes them.
        for kind, compare in (('zip', zip_members), ('ggz', ggz_members)):
            with self.subTest(kind=kind):
                output = self.work / f'expected.{kind}'
                status, _, _ = run_program(['-o', str(output), 'garmin.ini', *names], self.inputs)
                self.assertEqual(status, 0)
                self.choose_output(kind, f'region.{kind}')
                saved = self.expect_downloads([f'region.{kind}'], self.by_id('download').click)
                self.assertEqual(compare(saved[f'region.{kind}']), compare(output.read_bytes()))

    def test_screenshots(self):
        """The page as the README shows it (--screenshot): a unit chosen, a
        pocket query and a corpus file previewed, the caches found left out,
        saved into the unit; and at 1280 and 360 px in both schemes
        (--screenshots DIR) with a failure, a finding, a warning of the
        unit's limits and a notice showing: a file that is not well-formed,
        a misspelt key, and a save into an eTrex 10 whose GPX folder then
        holds more files than it reads."""
        if not (ARGS.screenshot or ARGS.screenshots):
            self.skipTest('no --screenshot or --screenshots')
        corpus = Path(ARGS.corpus or '') / 'geocube-13746815.gpx'
        given = [self.inputs / '1234567.zip'] + ([corpus] if corpus.exists() else [])
        self.fake_receiver(DEVICE_XML.replace('Trailfinder 66', 'GPSMAP 66sr'), 'GARMIN')
        self.pick_example('garmin.ini')
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-receiver').is_displayed(), message='for the receiver')
        self.give_files(*given)
        self.by_id('leave-unavailable').click()
        self.wait_for(lambda d: 'left out' in d.find_element(By.ID, 'summary').text, message='for the preview')
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: 'were left out' in d.find_element(By.ID, 'save-result').text,
                      message='for the save and its notice')
        if ARGS.screenshot:
            self.screenshot(ARGS.screenshot, 1280, 1760, 'light', 'top')
        if not ARGS.screenshots:
            return
        (self.inputs / 'broken.gpx').write_bytes(gpx_document(2).replace(b'</wpt>', b'</wtp>', 1))
        self.fake_receiver(DEVICE_XML.replace('Trailfinder 66', 'eTrex 10'), 'ETREX')
        error = self.driver.execute_async_script(
            '''const done = arguments[0];
            (async () => {
              const root = await navigator.storage.getDirectory();
              const garmin = await (await root.getDirectoryHandle('ETREX')).getDirectoryHandle('Garmin');
              const caches = await garmin.getDirectoryHandle('Caches', { create: true });
              for (let i = 0; i < 499; i++) await caches.getFileHandle(`old-${i}.gpx`, { create: true });
            })().then(() => done(null), (failure) => done(String(failure)));''')
        self.assertIsNone(error)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text.startswith('eTrex 10'),
                      message='for the eTrex 10')
        self.driver.execute_script(
            'const area = document.getElementById("settings"); area.value += "Desc_Max_Lenght = 30\\n";'
            'area.dispatchEvent(new Event("input"));')
        self.give_files(self.inputs / 'broken.gpx')
        self.wait_for(lambda d: self.file_messages()[-1][1] is not None, message='for the failure')
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#finding-list li')) > 0,
                      message='for the finding')
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: 'Warnings' in d.find_element(By.ID, 'save-result').text
                      and 'were left out' in d.find_element(By.ID, 'save-result').text,
                      message='for the warning and the notice')
        folder = Path(ARGS.screenshots)
        folder.mkdir(parents=True, exist_ok=True)
        for width, height in ((1280, 900), (360, 740)):
            for scheme in ('light', 'dark'):
                for where in ('top', 'settings-section', 'preview-section'):
                    self.screenshot(folder / f'page-{width}-{scheme}-{where}.png', width, height, scheme, where)

    def screenshot(self, path, width, height, scheme, where):
        """The page at `width` x `height` px in `scheme`, scrolled to
        `where` (the top, or an element), into the PNG file `path`."""
        try:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 500})
            self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
            self.driver.execute_script(
                'document.activeElement.blur();'
                'if (arguments[0] === "top") window.scrollTo(0, 0);'
                'else document.getElementById(arguments[0]).scrollIntoView();', where)
            time.sleep(0.2)
            with open(path, 'wb') as picture:
                picture.write(base64.b64decode(
                    self.driver.execute_cdp_cmd('Page.captureScreenshot', {'format': 'png'})['data']))
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})

    def page_words_of(self, line):
        """What the page says for a line of the command line's summary (none
        for a line it leaves out); the geocaches it counts besides are read
        from the page, which the command line does not count."""
        waypoints = re.fullmatch(r'(\d+) waypoints?', line)
        if waypoints:
            first = self.summary()[0]
            count = int(waypoints.group(1))
            caches = re.search(r', of which ([\d,]+) (is a geocache|are geocaches)\.$', first)
            tail = f', of which {caches.group(1)} {caches.group(2)}.' if caches else '.'
            return f'{count:,} {"waypoint" if count == 1 else "waypoints"}{tail}'
        return {
            'no name is given to more than one waypoint': 'No two waypoints get the same name.',
            'every waypoint has a name': None,
        }[line]

    @staticmethod
    def summary_line_of(lines):
        return next(line for line in lines if re.match(r'\d+ waypoints?$', line))

    @staticmethod
    def rows_of(lines, titles):
        """The table of a piped --preview as the page's rows: the columns
        start where the heading's words do; a section's title stands alone."""
        heading = lines[0]
        starts = [0, heading.index('new name'), heading.index('symbol'), heading.index('description')]
        return [[line] if line in titles else
                [line[start:end].rstrip() for start, end in zip(starts, starts[1:] + [None])]
                for line in lines[1:]]

    def test_settings_mistake_shows_its_finding_with_its_line(self):
        text = 'Waypoint_Format = %C%I\n# a comment\nDesc_Max_Lenght = 30\nTradtional_Found = Geocache Found\n'
        (self.inputs / 'typo.ini').write_text(text)
        status, report, _ = run_program(['--check', 'typo.ini'], self.inputs)
        self.assertEqual(status, 8)
        *findings, total = report.decode().splitlines()
        # The page's words for what the check finds, on the lines it finds
        # it on.
        self.assertEqual([re.match(r'typo\.ini:(\d+): ', line).group(1) for line in findings], ['3', '4'])
        expected = ['Line 3: “Desc_Max_Lenght” is not a setting this program reads. Did you mean “Desc_Max_Length”?',
                    'Line 4: “Tradtional_Found” is not a setting this program reads: it does not start with a'
                    ' cache type. Did you mean “Traditional_Found”?']

        area = self.by_id('settings')
        area.clear()
        # Typed as a person types, so that the check runs on what is typed.
        area.send_keys(text.replace('\n', Keys.ENTER))
        self.wait_for(lambda d: [item.text for item in d.find_elements(By.CSS_SELECTOR, '#finding-list li')]
                      == expected, message=f'for the findings {expected}')
        self.assertEqual(self.by_id('check-summary').text, total.replace('typo.ini', 'handheld.ini'))

        # The text is kept for the next visit and saved as it stands.
        self.open_page(keep_settings=True)
        self.assertEqual(self.by_id('settings').get_attribute('value'), text)
        saved = self.expect_downloads(['handheld.ini'], self.by_id('save-settings').click)
        self.assertEqual(saved['handheld.ini'], text.encode())

    def test_failed_file_shows_its_message_and_the_next_file_works(self):
        good = zipfile.ZipFile(self.inputs / '1234567.zip').read('1234567.gpx')
        # Each with the page's words for the facts of the command line's
        # message: the archive reader's reason, the line and the parser's.
        cases = [
            ('a truncated archive', 'cut.zip', (self.inputs / '1234567.zip').read_bytes()[:300],
             lambda message: 'This zip cannot be read: it may be damaged or cut short. Its reader says: '
                             + re.fullmatch(r'cut\.zip: Error reading archive: (.*)\n', message).group(1) + '.'),
            ('an archive without GPX', 'notes.zip', self.zip_of({'readme.txt': b'no caches here\n'}),
             lambda message: 'This zip holds no GPX file.'),
            ('a document that is not well-formed', 'broken.gpx', good.replace(b'</wpt>', b'</wtp>', 1),
             lambda message: 'This is no well-formed GPX file: line {}, {}.'.format(
                 *re.fullmatch(r'broken\.gpx: Parse error at line (\d+):\n(.*)\n', message).groups())),
        ]
        (self.inputs / 'sample.gpx').write_bytes(good)
        (self.inputs / 'again.gpx').write_bytes(good)
        for label, name, data, words in cases:
            with self.subTest(label):
                # Given after a good file, so that the message is the one of
                # a run of both, beside the file it belongs to.
                self.open_page()
                self.give_files(self.inputs / 'sample.gpx')
                self.wait_for_preview(5)
                (self.inputs / name).write_bytes(data)
                status, _, message = run_program(['--preview', 'handheld.ini', 'sample.gpx', name],
                                                 self.inputs)
                self.assertNotEqual(status, 0)
                given = [['sample.gpx', None], [name, words(message)]]
                self.give_files(self.inputs / name)
                self.wait_for(lambda d: self.file_messages() == given, message=f'for the message {message!r}')
                self.wait_for_preview(5)
                self.give_files(self.inputs / 'again.gpx')
                self.wait_for_preview(10)
                self.assertEqual(self.file_messages(), [*given, ['again.gpx', None]])

    @staticmethod
    def zip_of(members):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, 'w') as archive:
            for name, data in members.items():
                archive.writestr(name, data)
        return buffer.getvalue()

    def test_big_input_shows_every_row_in_a_panel_of_bounded_height(self):
        (self.inputs / 'many.gpx').write_bytes(gpx_document(1500))
        self.give_files(self.inputs / 'many.gpx')
        self.wait_for_preview(1500)
        self.assertEqual(self.summary()[0], '1,500 waypoints.')
        drawn, height = self.driver.execute_script(
            'return [document.querySelectorAll("#preview-body [role=row]").length,'
            ' document.getElementById("preview-panel").getBoundingClientRect().height];')
        self.assertLess(drawn, 100, 'rows drawn that are not in view')
        self.assertLessEqual(height, 0.6 * self.driver.execute_script('return innerHeight;'))
        rows = self.preview_rows()
        self.assertEqual(len(rows), 1500)
        self.assertEqual(rows[-1][0], 'GC005DB')

    def test_cancel_ends_the_reading_and_the_page_goes_on(self):
        (self.inputs / 'big.gpx').write_bytes(gpx_document(60000, ' ' + 'x' * 900))
        self.give_files(self.inputs / 'big.gpx')
        self.wait_for(lambda d: d.find_element(By.ID, 'progress-area').is_displayed(),
                      message='for the progress bar')
        self.wait_for(lambda d: re.match(r'[\d.]+ MB of [\d.]+ MB', d.find_element(By.ID, 'progress-text').text),
                      message='for the bytes read')
        self.by_id('cancel').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-status').text == 'The preview was cancelled.')
        self.assertFalse(self.by_id('progress-area').is_displayed())
        self.driver.find_element(By.CSS_SELECTOR, '#file-list .remove').click()
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)

    def test_save_to_receiver_writes_where_its_device_file_says(self):
        (self.work / 'receiver-gpx').mkdir()
        status, _, _ = run_program(['-t', str(self.work / 'receiver-gpx'), 'garmin.ini', '1234567.zip'],
                                   self.inputs)
        self.assertEqual(status, 0)
        output = self.work / 'receiver.ggz'
        status, _, _ = run_program(['-o', str(output), 'garmin.ini', '1234567.zip'], self.inputs)
        self.assertEqual(status, 0)
        self.fake_receiver(DEVICE_XML)
        self.pick_example('garmin.ini')
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text
                      == 'Trailfinder 66 in receiver\nGPX files go to Garmin/Caches, GGZ files to Garmin/Bundles.',
                      message='for the receiver')

        button = self.by_id('save-receiver')
        self.assertTrue(button.is_displayed())
        self.choose_output('gpx')
        button.click()
        self.wait_for(lambda d: 'Written to the receiver' in d.find_element(By.ID, 'save-result').text)
        self.assertEqual(self.driver.switch_to.active_element, button)
        page = self.driver.execute_script('return document.documentElement.outerHTML;')
        for secret in (FAKE_UNIT_ID, FAKE_UNLOCK_CODE):
            self.assertNotIn(secret, page)
        self.choose_output('ggz', 'region.ggz')
        button.click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-result').text
                      == 'Written to the receiver:\nGarmin/Bundles/region.ggz')
        # The same GPX files again replace those written first.
        self.choose_output('gpx')
        button.click()
        # In the order of the run: the caches before their waypoints.
        replaced = 'Garmin/Caches/1234567.gpx\nGarmin/Caches/1234567-wpts.gpx'
        self.wait_for(lambda d: d.find_element(By.ID, 'save-result').text == 'Replaced on the receiver:\n' + replaced,
                      message='for the files replaced')

        files = self.driver.execute_async_script(
            '''const done = arguments[0];
            async function list(folder, path, found) {
              for await (const [name, handle] of folder.entries()) {
                if (handle.kind === 'directory') {
                  await list(handle, path + name + '/', found);
                } else {
                  const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
                  let text = '';
                  for (const byte of bytes) text += String.fromCharCode(byte);
                  found[path + name] = btoa(text);
                }
              }
              return found;
            }
            navigator.storage.getDirectory().then((root) => root.getDirectoryHandle('receiver'))
              .then((receiver) => list(receiver, '', {})).then(done, (failure) => done(String(failure)));''')
        files = {path: base64.b64decode(data) for path, data in files.items()}
        expected = {f'Garmin/Caches/{path.name}': path.read_bytes()
                    for path in (self.work / 'receiver-gpx').iterdir()}
        self.assertEqual(files.pop('Garmin/GarminDevice.xml'), DEVICE_XML.encode())
        ggz = files.pop('Garmin/Bundles/region.ggz')
        self.assertEqual(ggz_members(ggz), ggz_members(output.read_bytes()))
        self.assertEqual(files, expected)

    def fake_receiver(self, device_xml, name='receiver'):
        """A folder of the Origin Private File System holding a unit with
        `device_xml` as its device file, which the page's folder picker
        gives."""
        error = self.driver.execute_async_script(
            '''const [xml, name, done] = arguments;
            (async () => {
              const root = await navigator.storage.getDirectory();
              await root.removeEntry(name, { recursive: true }).catch(() => {});
              const receiver = await root.getDirectoryHandle(name, { create: true });
              const garmin = await receiver.getDirectoryHandle('Garmin', { create: true });
              const device = await garmin.getFileHandle('GarminDevice.xml', { create: true });
              const writable = await device.createWritable();
              await writable.write(xml);
              await writable.close();
              // The folder the user would pick: the fake receiver.
              window.showDirectoryPicker = async () => receiver;
            })().then(() => done(null), (failure) => done(String(failure)));''', device_xml, name)
        self.assertIsNone(error)

    def test_the_receiver_is_offered_again_after_a_reload(self):
        self.fake_receiver(DEVICE_XML)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text.startswith('Trailfinder 66 in receiver'),
                      message='for the receiver')
        self.assertFalse(self.by_id('same-receiver').is_displayed())
        # The next visit offers it, and takes it on a click.
        self.open_page(keep_settings=True)
        self.wait_for(lambda d: d.find_element(By.ID, 'same-receiver').is_displayed(), message='for the offer')
        self.assertEqual(self.by_id('same-receiver').text, 'Use receiver again')
        self.assertEqual(self.by_id('receiver-info').text, '')
        self.by_id('same-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text.startswith('Trailfinder 66 in receiver'),
                      message='for the receiver kept')
        self.assertFalse(self.by_id('same-receiver').is_displayed())
        self.assertTrue(self.by_id('save-receiver').is_displayed())
        # Saving as downloads forgets it.
        self.by_id('forget-receiver').click()
        self.open_page(keep_settings=True)
        time.sleep(0.5)
        self.assertFalse(self.by_id('same-receiver').is_displayed())

    def test_narrow_screen_and_dark_scheme(self):
        corpus = Path(ARGS.corpus or '') / 'geocube-13746815.gpx'
        given = corpus if corpus.exists() else self.inputs / '1234567.zip'
        self.give_files(given)
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-status').text.startswith('The preview of'))
        backgrounds = {}
        try:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                        {'width': 360, 'height': 740, 'deviceScaleFactor': 1, 'mobile': True})
            for scheme in ('light', 'dark'):
                self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                    'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
                widths = self.driver.execute_script(
                    'return [document.documentElement.scrollWidth, document.documentElement.clientWidth];')
                self.assertLessEqual(widths[0], widths[1], f'the page scrolls sideways at 360 px ({scheme})')
                backgrounds[scheme] = self.driver.execute_script(
                    'return getComputedStyle(document.body).backgroundColor;')
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
        self.assertEqual(backgrounds, {'light': 'rgb(253, 253, 252)', 'dark': 'rgb(22, 25, 28)'})

    def test_every_control_is_reached_by_tab_and_has_a_label(self):
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)
        key = '''const key = (node) => node.id || node.getAttribute('aria-label') || node.textContent;'''
        controls = self.driver.execute_script(key + '''
            return [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex="0"]')]
              .filter((node) => !node.disabled && node.getClientRects().length > 0).map(key);''')
        self.driver.execute_script('document.activeElement.blur(); window.scrollTo(0, 0);')
        reached = []
        for _ in range(len(controls) + 5):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            focused = self.driver.execute_script(key + '''
                const node = document.activeElement;
                const name = node.getAttribute('aria-label')
                  || [...(node.labels ?? [])].map((label) => label.textContent).join(' ')
                  || node.textContent;
                return [node === document.body ? null : key(node), name.trim(),
                        getComputedStyle(node).outlineStyle];''')
            if focused[0] is None or focused[0] in reached:
                break
            reached.append(focused[0])
            with self.subTest(control=focused[0]):
                self.assertNotEqual(focused[1], '', 'a control without a label')
                self.assertNotEqual(focused[2], 'none', 'a control focused without a visible mark')
        self.assertEqual(controls, reached)

        roles = self.driver.execute_script(
            '''const role = (id) => document.getElementById(id).getAttribute('role');
            return {
                 headers: [...document.querySelectorAll('#preview [role=columnheader]')].map((h) => h.textContent),
                 caption: document.getElementById('preview').getAttribute('aria-labelledby'),
                 rows: document.getElementById('preview').getAttribute('aria-rowcount'),
                 live: ['progress-text', 'preview-error', 'check-summary', 'save-result', 'file-alert',
                        'settings-file-error', 'receiver-error'].map(role),
                 findings: document.getElementById('finding-list').getAttribute('aria-live'),
                 headings: [...document.querySelectorAll('h1, h2')].map((h) => h.textContent),
               };''')
        self.assertEqual(roles, {
            'headers': ['Old name', 'New name', 'Symbol', 'Description'],
            'caption': 'preview-caption',
            'rows': '17',
            'live': ['status', 'alert', 'status', 'status', 'alert', 'alert', 'alert'],
            'findings': 'polite',
            'headings': ['trailmark', '1 Your receiver', '2 Pocket queries', '3 Settings', '4 Preview',
                         'Save', 'Help'],
        })

    def test_kind_switched_after_typing_a_name_keeps_one_ending(self):
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)
        self.choose_output('zip')
        # Never the pocket query's own name, which the browser would save as
        # "1234567 (1).zip" beside it.
        self.assertEqual(self.by_id('output-name').get_attribute('value'), '1234567-trailmark.zip')
        self.choose_output('zip', 'trip.zip')
        names = []
        for kind in ('ggz', 'zip', 'ggz', 'zip'):
            self.choose_output(kind)
            names.append(self.by_id('output-name').get_attribute('value'))
        self.assertEqual(names, ['trip.ggz', 'trip.zip', 'trip.ggz', 'trip.zip'])
        saved = self.expect_downloads(['trip.zip'], self.by_id('download').click)
        self.assertEqual(list(saved), ['trip.zip'])
        # Focus stays on the button, and the name shown is the name saved.
        self.assertEqual(self.driver.switch_to.active_element, self.by_id('download'))
        self.assertEqual(self.by_id('save-result').text, 'Handed to the browser to save:\ntrip.zip')

    def test_the_choices_and_the_settings_text_never_disagree(self):
        area = self.by_id('settings')
        area.clear()
        area.send_keys('Waypoint_Format = %C%I', Keys.ENTER, 'Home = N 47 22.5 E 8 32.4', Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, 'home').get_attribute('value') == 'N 47 22.5 E 8 32.4',
                      message='for the home typed in the text')
        # A control writes its line, replaces it, and removes it when emptied.
        self.by_id('leave-found').click()
        self.by_id('keep-nearest').send_keys('2000')
        home = self.by_id('home')
        home.clear()
        home.send_keys('47.375, 8.54')
        self.wait_for(lambda d: d.find_element(By.ID, 'settings').get_attribute('value')
                      == 'Waypoint_Format = %C%I\nHome = 47.375, 8.54\nLeave_Out_Found = Yes\nKeep_Nearest = 2000\n',
                      message='for the lines the controls write')
        self.by_id('leave-found').click()
        self.by_id('keep-nearest').send_keys(Keys.CONTROL, 'a', Keys.BACKSPACE)
        self.wait_for(lambda d: d.find_element(By.ID, 'settings').get_attribute('value')
                      == 'Waypoint_Format = %C%I\nHome = 47.375, 8.54\n', message='for the lines removed')
        # What a choice leaves out, the preview counts in the page's words,
        # as many as the command line's preview leaves out.
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)
        self.by_id('leave-found').click()
        self.wait_for(lambda d: 'left out' in d.find_element(By.ID, 'summary').text,
                      message='for the waypoints left out')
        (self.inputs / 'choices.ini').write_text(area.get_attribute('value'))
        status, preview, _ = run_program(['--preview', 'choices.ini', '1234567.zip'], self.inputs)
        self.assertEqual(status, 0)
        self.assertIn('\n14 waypoints\n5 left out: 5 found\n', preview.decode())
        self.assertEqual(self.summary()[:2], ['14 waypoints, of which 5 left out: 5 found.',
                                              '9 waypoints are written, 3 geocaches among them.'])
        self.by_id('leave-found').click()
        # A key set twice: the control shows the line that counts, the last.
        area.send_keys(Keys.END, 'leave_out_found = yes', Keys.ENTER, 'Leave_Out_Found = No', Keys.ENTER)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#finding-list li')) > 0)
        self.assertFalse(self.by_id('leave-found').is_selected())

    def test_a_zip_or_gpx_loaded_as_settings_is_refused_beside_the_control(self):
        before = self.by_id('settings').get_attribute('value')
        stored = self.driver.execute_script('return localStorage.getItem("trailmark.settings");')
        (self.inputs / 'pq.gpx').write_bytes(gpx_document(2))
        cases = [('1234567.zip', 'it is a zip archive, such as a pocket query.'),
                 ('pq.gpx', 'it is an XML document, such as a GPX file.')]
        for name, why in cases:
            with self.subTest(name):
                self.by_id('settings-file').send_keys(str(self.inputs / name))
                self.wait_for(lambda d: d.find_element(By.ID, 'settings-file-error').text
                              == f'{name} is no settings file: {why} The settings are kept as they were.',
                              message='for the refusal')
                self.assertEqual(self.by_id('settings').get_attribute('value'), before)
                self.assertEqual(self.driver.execute_script(
                    'return localStorage.getItem("trailmark.settings");'), stored)
        # A settings file is taken, and the refusal goes.
        self.by_id('settings-file').send_keys(str(self.inputs / 'car.ini'))
        self.wait_for(lambda d: d.find_element(By.ID, 'check-summary').text.startswith('car.ini: '))
        self.assertEqual(self.by_id('settings-file-error').text, '')
        self.assertEqual(self.by_id('settings').get_attribute('value'), (self.inputs / 'car.ini').read_text())

    def test_an_error_after_a_success_replaces_it(self):
        self.fake_receiver(DEVICE_XML)
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-receiver').is_enabled(), message='for the receiver')
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-result').text.startswith('Written to the receiver:'))
        # The unit's device file broken since: the save says so, in place of
        # the success before it, as an error, read out at once.
        self.fake_receiver(DEVICE_XML.replace('</Device>', ''))
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-result').text.startswith('Nothing was saved:'),
                      message='for the failure')
        result = self.driver.execute_script(
            '''const result = document.getElementById('save-result');
            return [result.getAttribute('role'), [...result.children].map((p) => p.className),
                    getComputedStyle(result.children[1]).color, result.children[1].textContent];''')
        color = self.driver.execute_script(
            'return getComputedStyle(document.getElementById("preview-error")).color;')
        self.assertEqual(result[:3], ['alert', ['error', 'error'], color])
        self.assertIn('Garmin/GarminDevice.xml', result[3])
        self.assertNotIn('Written', self.by_id('save-result').text)

    def test_a_file_removed_while_it_is_read_ends_the_progress(self):
        (self.inputs / 'big.gpx').write_bytes(gpx_document(60000, ' ' + 'x' * 900))
        self.give_files(self.inputs / 'big.gpx')
        self.wait_for(lambda d: d.find_element(By.ID, 'progress-area').is_displayed(),
                      message='for the progress bar')
        self.driver.find_element(By.CSS_SELECTOR, '#file-list .remove').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-status').text.startswith('Give a GPX file'))
        time.sleep(0.5)
        self.assertFalse(self.by_id('progress-area').is_displayed())

    def test_what_the_receiver_reads_decides_what_is_offered(self):
        (self.inputs / 'many.gpx').write_bytes(gpx_document(2100))
        cases = [
            # An eTrex 10 reads no GGZ and shows 2,000 caches.
            ('eTrex 10', ['gpx'], 'gpx',
             'eTrex 10 in receiver\nGPX files go to Garmin/Caches, GGZ files to Garmin/Bundles.\n'
             'It reads GPX files, not GGZ, shows 2,000 geocaches at most, and reads 500 GPX files at most'
             ' from its folder.',
             'The eTrex 10 reads GPX files only. 2,100 geocaches to save; the eTrex 10 shows 2,000'
             ' geocaches at most: choose what goes onto it in the settings.'),
            # A GPSMAP 66 reads GGZ files, which hold more caches: chosen first.
            ('GPSMAP 66sr', ['gpx', 'ggz'], 'ggz',
             'GPSMAP 66sr in receiver\nGPX files go to Garmin/Caches, GGZ files to Garmin/Bundles.\n'
             'It reads GPX and GGZ files.', ''),
        ]
        for model, offered, chosen, info, hint in cases:
            with self.subTest(model):
                self.open_page()
                self.fake_receiver(DEVICE_XML.replace('Trailfinder 66', model))
                self.give_files(self.inputs / 'many.gpx')
                self.wait_for_preview(2100)
                self.by_id('choose-receiver').click()
                self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text == info,
                              message=f'for {info!r}')
                kinds = self.driver.execute_script(
                    'return [...document.querySelectorAll("#output-kind option")]'
                    '.filter((o) => !o.disabled).map((o) => o.value);')
                self.assertEqual(kinds, offered)
                self.assertEqual(Select(self.by_id('output-kind')).first_selected_option.get_attribute('value'),
                                 chosen)
                self.assertEqual(self.by_id('kind-hint').text, hint)
        # The preview is of a run into the unit chosen: Keep_Nearest =
        # Receiver keeps the 2,000 caches the eTrex 10 shows.
        self.open_page()
        self.fake_receiver(DEVICE_XML.replace('Trailfinder 66', 'eTrex 10'))
        self.give_files(self.inputs / 'many.gpx')
        self.wait_for_preview(2100)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-info').text.startswith('eTrex 10'))
        self.by_id('home').send_keys('47.1, 8.5')
        self.by_id('keep-nearest').send_keys('Receiver')
        self.wait_for(lambda d: self.summary()[:2] == [
            '2,100 waypoints, of which 100 left out: 100 beyond the nearest 2,000.',
            '2,000 waypoints are written, 2,000 geocaches among them.'], message='for the nearest 2,000')
        self.assertEqual(self.by_id('kind-hint').text, 'The eTrex 10 reads GPX files only. 2,000 geocaches to'
                         ' save; the eTrex 10 shows 2,000 geocaches at most.')

    def test_save_stays_in_view_beside_a_big_query(self):
        (self.inputs / 'query.gpx').write_bytes(gpx_document(1428))
        self.give_files(self.inputs / 'query.gpx')
        self.wait_for_preview(1428)
        try:
            for width, height in ((1280, 900), (360, 740)):
                self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                    'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 500})
                for where in ('top', 'preview', 'rows'):
                    with self.subTest(width=width, where=where):
                        box = self.driver.execute_script(
                            '''const where = arguments[0];
                            if (where === 'top') window.scrollTo(0, 0);
                            if (where === 'preview') document.getElementById('preview-heading').scrollIntoView();
                            if (where === 'rows') {
                              document.getElementById('preview-panel').scrollIntoView({ block: 'end' });
                              document.getElementById('preview-panel').scrollTop = 1e9;
                            }
                            const box = document.getElementById('download').getBoundingClientRect();
                            return [box.top, box.bottom, innerHeight,
                                    document.elementFromPoint(box.left + 2, box.top + 2)?.id];''', where)
                        self.assertGreaterEqual(box[0], 0)
                        self.assertLessEqual(box[1], box[2])
                        self.assertEqual(box[3], 'download', 'the button is covered')
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    def test_the_page_speaks_without_option_names(self):
        # What the page says with a preview of shared names, a file that
        # fails, settings mistakes, a save into a unit it overfills, a save
        # that leaves caches out, settings a run cannot follow, a folder of
        # two units and a GPX file pasted as the settings: each in the
        # page's words.
        (self.inputs / 'many.gpx').write_bytes(gpx_document(2100))
        (self.inputs / 'broken.gpx').write_bytes(gpx_document(2).replace(b'</wpt>', b'</wtp>', 1))
        self.fake_receiver(DEVICE_XML.replace('Trailfinder 66', 'eTrex 10'))
        area = self.by_id('settings')
        area.send_keys(Keys.END, Keys.ENTER, 'Waypoint_Format = X', Keys.ENTER, 'Desc_Max_Lenght = 3',
                       Keys.ENTER, 'Leave_Out_Types = Webcm', Keys.ENTER, 'Home = nowhere', Keys.ENTER)
        self.give_files(self.inputs / 'many.gpx', self.inputs / 'broken.gpx')
        self.wait_for_preview(2100)
        self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, '#finding-list li')) == 4,
                      message='for the findings')
        self.assertEqual([item.text.split(': ', 1)[1] for item in self.driver.find_elements(
            By.CSS_SELECTOR, '#finding-list li')], [
            '“Waypoint_Format” is set again (first on line 8); this later line counts.',
            '“Desc_Max_Lenght” is not a setting this program reads. Did you mean “Desc_Max_Length”?',
            '“Leave_Out_Types” has “Webcm”, which is no cache type, so it leaves nothing out. Did you mean “Webcam”?',
            'Home “nowhere” is no point the page reads: write it as N 47° 22.500 E 008° 32.400 or 47.375, 8.54.'])
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'save-receiver').is_enabled(), message='for the receiver')
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: 'Warnings' in d.find_element(By.ID, 'save-result').text,
                      message='for the warnings')
        said = self.page_messages()
        texts = [self.driver.execute_script('return document.body.innerText;')]
        self.assertIn('given to more than one waypoint', texts[0])
        self.assertIn('Garmin/Caches/many.gpx holds 2,100 geocaches, of which the eTrex 10 shows at most'
                      ' 2,000, so it will not show 100 of them.', self.by_id('save-result').text)
        # What the choices leave out, said with the save's result.
        (self.inputs / 'found.gpx').write_bytes(
            gpx_document(3).replace(b'<sym>Geocache</sym>', b'<sym>Geocache Found</sym>', 2))
        self.driver.find_element(By.CSS_SELECTOR, '#file-list .remove').click()
        self.give_files(self.inputs / 'found.gpx')
        self.by_id('leave-found').click()
        self.wait_for(lambda d: 'left out' in d.find_element(By.ID, 'summary').text, message='for the left out')
        self.by_id('save-receiver').click()
        self.wait_for(lambda d: '2 of 3 waypoints were left out: 2 found.' in d.find_element(By.ID, 'save-result').text,
                      message='for the notice')
        said += self.page_messages()
        # Settings a run cannot follow.
        self.by_id('keep-nearest').send_keys('10')
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-error').text == 'Home “nowhere” is no point the page'
                      ' reads: write it as N 47° 22.500 E 008° 32.400 or 47.375, 8.54.', message='for the failure')
        said += self.page_messages()
        # A folder of two units, and a GPX file pasted as the settings.
        self.driver.execute_async_script(
            '''const [xml, done] = arguments;
            (async () => {
              const root = await navigator.storage.getDirectory();
              await root.removeEntry('two', { recursive: true }).catch(() => {});
              const two = await root.getDirectoryHandle('two', { create: true });
              for (const name of ['Internal Storage', 'SD Card']) {
                const unit = await two.getDirectoryHandle(name, { create: true });
                const garmin = await unit.getDirectoryHandle('Garmin', { create: true });
                const device = await garmin.getFileHandle('GarminDevice.xml', { create: true });
                const writable = await device.createWritable();
                await writable.write(xml);
                await writable.close();
              }
              window.showDirectoryPicker = async () => two;
            })().then(() => done(null), (failure) => done(String(failure)));''', DEVICE_XML)
        self.by_id('choose-receiver').click()
        self.wait_for(lambda d: d.find_element(By.ID, 'receiver-error').text == (
            'two holds several receivers; choose the drive of one of them:\n'
            'two/Internal Storage: Trailfinder 66\ntwo/SD Card: Trailfinder 66'), message='for the folder of two units')
        self.driver.execute_script(
            'const area = document.getElementById("settings"); area.value = arguments[0];'
            'area.dispatchEvent(new Event("input"));', gpx_document(1).decode())
        self.wait_for(lambda d: 'not settings' in d.find_element(By.ID, 'preview-error').text,
                      message='for the settings that are none')
        self.wait_for(lambda d: 'no settings' in d.find_element(By.ID, 'finding-list').text)
        said += self.page_messages()
        texts.append(self.driver.execute_script('return document.body.innerText;'))
        self.assert_own_words(said)
        for text in texts:
            self.assertNotIn('`', text)
            self.assertEqual(re.findall(r'(?<![\w-])--?[a-z][\w-]*', text), [])
            self.assertNotIn('trailmark settings.ini', text)

    def test_manifest_makes_the_page_installable_and_opens_its_files(self):
        manifest = self.driver.execute_async_script(
            '''const done = arguments[0];
            const link = document.querySelector('link[rel=manifest]');
            fetch(link.href).then((r) => r.json()).then(async (manifest) => {
              const icons = [];
              for (const icon of manifest.icons) {
                const response = await fetch(new URL(icon.src, link.href));
                icons.push([icon.sizes, response.ok, response.headers.get('content-type')]);
              }
              done({ manifest, icons });
            }, (failure) => done(String(failure)));''')
        found = manifest['manifest']
        self.assertEqual([found[key] for key in ('name', 'start_url', 'display')], ['trailmark', './', 'standalone'])
        self.assertTrue(found['theme_color'] and found['background_color'])
        self.assertIn(['any', True, 'image/svg+xml'], manifest['icons'])
        accepted = sorted(ending for handler in found['file_handlers'] for endings in handler['accept'].values()
                          for ending in endings)
        self.assertEqual(accepted, ['.gpx', '.zip'])
        # Chromium finds no fault that keeps it from installing the page.
        errors = self.driver.execute_cdp_cmd('Page.getInstallabilityErrors', {})
        self.assertEqual(errors.get('installabilityErrors'), [])

    def test_a_hanging_network_gives_way_to_the_kept_copy(self):
        self.wait_for(lambda d: d.execute_script('return navigator.serviceWorker.controller !== null;'),
                      message='for the service worker')
        self.server.stop()
        hanging = HangingServer(self.server.port)
        try:
            start = time.monotonic()
            self.driver.refresh()
            self.wait_for(lambda d: d.find_element(By.ID, 'version').text.startswith('trailmark '))
            self.assertLess(time.monotonic() - start, 10)
            self.give_files(self.inputs / '1234567.zip')
            self.wait_for_preview(14)
        finally:
            hanging.stop()
            self.server.start()

    def test_works_offline_once_loaded(self):
        self.wait_for(lambda d: d.execute_script('return navigator.serviceWorker.controller !== null;'),
                      message='for the service worker')
        self.server.stop()
        try:
            self.driver.refresh()
            self.wait_for(lambda d: d.find_element(By.ID, 'version').text.startswith('trailmark '))
            self.give_files(self.inputs / '1234567.zip')
            self.wait_for_preview(14)
        finally:
            self.server.start()
        # The requests the page made offline went nowhere else either.


class HangingServer:
    """Takes connections on 127.0.0.1:PORT and never answers: a network
    that hangs rather than refuses."""

    def __init__(self, port):
        self._socket = socket.socket()
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(('127.0.0.1', port))
        self._socket.listen(64)
        self._socket.settimeout(0.1)
        self._held = []
        self._running = True
        self._thread = threading.Thread(target=self._hold, daemon=True)
        self._thread.start()

    def _hold(self):
        while self._running:
            try:
                self._held.append(self._socket.accept()[0])
            except OSError:
                pass

    def stop(self):
        self._running = False
        self._thread.join()
        for connection in self._held:
            connection.close()
        self._socket.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--site', required=True)
    parser.add_argument('--program', required=True)
    parser.add_argument('--node-run', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--native')
    parser.add_argument('--corpus')
    parser.add_argument('--screenshot')
    parser.add_argument('--screenshots')
    ARGS, rest = parser.parse_known_args()
    ARGS.program = str(Path(ARGS.program).resolve())
    ARGS.node_run = str(Path(ARGS.node_run).resolve())
    ARGS.site = str(Path(ARGS.site).resolve())
    if ARGS.native and Path(ARGS.native).is_file():
        ARGS.command_line = [str(Path(ARGS.native).resolve())]
    else:
        ARGS.command_line = [ARGS.node_run, ARGS.program]
    print(f'page_test: the page is compared with {" ".join(ARGS.command_line)}')
    if ARGS.corpus:
        ARGS.corpus = str(Path(ARGS.corpus).resolve())
    if webdriver is None:
        print('page_test: skipped: python3-selenium is not installed')
        return SKIPPED
    if not (Path(ARGS.site) / 'worker' / 'engine-worker.js').exists():
        print(f'page_test: skipped: the site in {ARGS.site} has no engine (worker/engine-worker.js)')
        return SKIPPED
    if not (Path(CHROMIUM).exists() and Path(CHROMEDRIVER).exists()):
        print(f'page_test: skipped: no {CHROMIUM} and {CHROMEDRIVER}')
        return SKIPPED
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
