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
                 [--screenshot FILE.png]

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
import subprocess
import sys
import tempfile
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
        # origin.
        self.assertEqual(self.requests_elsewhere(), [])

    # The page and its controls.

    def open_page(self, keep_settings=False):
        driver = self.driver
        driver.get(self.page_url)
        if not keep_settings:
            driver.execute_script('localStorage.clear()')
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
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-status').text.startswith(words),
                      message=f'for a preview of {count} waypoints')

    def preview_rows(self):
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#preview tbody tr")]'
            '.map((row) => [...row.cells].map((cell) => cell.textContent));')

    def summary(self):
        return [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, '#summary li')]

    def file_messages(self):
        return self.driver.execute_script(
            'return [...document.querySelectorAll("#file-list li")].map((item) =>'
            ' [item.querySelector(".name").textContent,'
            '  item.querySelector(".message")?.textContent ?? null]);')

    def choose_output(self, kind, name=None):
        self.by_id(f'kind-{kind}').click()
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
        count = int(re.match(r'(\d+) waypoints', self.summary_line_of(lines)).group(1))
        self.wait_for_preview(count)
        page_summary = self.summary()
        self.assertEqual(page_summary, lines[-len(page_summary):])
        rows = self.preview_rows()
        titles = {row[0] for row in rows if len(row) == 1}
        self.assertEqual(rows, self.rows_of(lines[:-len(page_summary)], titles))
        if ARGS.screenshot:
            self.save_screenshot(ARGS.screenshot)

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

    def save_screenshot(self, path):
        """The top of the page as the README shows it: the files, the
        settings with what the check finds, the first rows of the preview."""
        try:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                        {'width': 960, 'height': 1280, 'deviceScaleFactor': 1, 'mobile': False})
            self.driver.execute_script('document.activeElement.blur(); window.scrollTo(0, 0);')
            with open(path, 'wb') as picture:
                picture.write(base64.b64decode(
                    self.driver.execute_cdp_cmd('Page.captureScreenshot', {'format': 'png'})['data']))
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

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
        expected = [re.sub(r'^typo\.ini:(\d+): ', r'Line \1: ', line) for line in findings]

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
        cases = [
            ('a truncated archive', 'cut.zip', (self.inputs / '1234567.zip').read_bytes()[:300]),
            ('an archive without GPX', 'notes.zip', self.zip_of({'readme.txt': b'no caches here\n'})),
            ('a document that is not well-formed', 'broken.gpx', good.replace(b'</wpt>', b'</wtp>', 1)),
        ]
        (self.inputs / 'sample.gpx').write_bytes(good)
        (self.inputs / 'again.gpx').write_bytes(good)
        for label, name, data in cases:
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
                given = [['sample.gpx', None], [name, message.rstrip('\n')]]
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

    def test_big_input_shows_the_first_thousand_rows_and_counts_all(self):
        (self.inputs / 'many.gpx').write_bytes(gpx_document(1200))
        self.give_files(self.inputs / 'many.gpx')
        self.wait_for_preview(1200)
        self.assertEqual(len(self.preview_rows()), 1000)
        self.assertEqual(self.by_id('preview-caption').text,
                         'The first 1,000 of 1,200 waypoints with the texts they get; the summary counts them all')
        self.assertEqual(self.summary()[0], '1200 waypoints')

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
        error = self.driver.execute_async_script(
            '''const [xml, done] = arguments;
            (async () => {
              const root = await navigator.storage.getDirectory();
              await root.removeEntry('receiver', { recursive: true }).catch(() => {});
              const receiver = await root.getDirectoryHandle('receiver', { create: true });
              const garmin = await receiver.getDirectoryHandle('Garmin', { create: true });
              const device = await garmin.getFileHandle('GarminDevice.xml', { create: true });
              const writable = await device.createWritable();
              await writable.write(xml);
              await writable.close();
              // The folder the user would pick: the fake receiver.
              window.showDirectoryPicker = async () => receiver;
            })().then(() => done(null), (failure) => done(String(failure)));''', DEVICE_XML)
        self.assertIsNone(error)
        self.pick_example('garmin.ini')
        self.give_files(self.inputs / '1234567.zip')
        self.wait_for_preview(14)

        button = self.by_id('save-receiver')
        self.assertTrue(button.is_displayed())
        self.choose_output('gpx')
        button.click()
        self.wait_for(lambda d: 'Written to the receiver' in d.find_element(By.ID, 'save-result').text)
        self.assertEqual(self.by_id('receiver-info').text,
                         'Trailfinder 66 in receiver: GPX files go to Garmin/Caches, GGZ files to Garmin/Bundles.')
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

    def test_narrow_screen_and_dark_scheme(self):
        corpus = Path(ARGS.corpus or '') / 'geocube-13746815.gpx'
        given = corpus if corpus.exists() else self.inputs / '1234567.zip'
        self.give_files(given)
        self.wait_for(lambda d: d.find_element(By.ID, 'preview-status').text.endswith('file.'))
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
            return [...document.querySelectorAll('a[href], button, input, select, textarea')]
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
        # The radio buttons of one group take one stop of Tab between them.
        radios = {'kind-zip', 'kind-ggz'}
        self.assertEqual([name for name in controls if name not in radios], reached)

        roles = self.driver.execute_script(
            '''return {
                 headers: [...document.querySelectorAll('#preview thead th')].map((th) => th.scope),
                 caption: document.querySelector('#preview caption') !== null,
                 progress: document.getElementById('progress-text').getAttribute('role'),
                 error: document.getElementById('preview-error').getAttribute('role'),
                 headings: [...document.querySelectorAll('h1, h2')].map((h) => h.textContent),
               };''')
        self.assertEqual(roles, {
            'headers': ['col', 'col', 'col', 'col'],
            'caption': True,
            'progress': 'status',
            'error': 'alert',
            'headings': ['trailmark', 'Pocket queries', 'Settings', 'Preview', 'Save', 'Help'],
        })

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
