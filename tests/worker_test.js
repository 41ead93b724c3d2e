// The engine's worker (web/worker/engine-worker.js) against the command line
// of the same build: every request as web/PROTOCOL.md gives it, its replies
// compared with what `trailmark` writes and says for the same files and
// settings, both under node.
//
//   node tests/worker_test.js WORKER_DIR TRAILMARK_JS SOURCE_DIR
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { loadWorker, DiskDirectoryHandle } = require('./worker_host.js');

const [workerDir, program, sourceDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'trailmark-worker-test-'));
fs.mkdirSync(path.join(work, 'private'));
const request = loadWorker(workerDir, path.join(work, 'private'));
let nextId = 1;

// The command line in `work`, where every file is named as the worker
// names it: its status, standard output and standard error.
function commandLine(...args) {
  const done = childProcess.spawnSync(process.execPath, [program, ...args], { cwd: work });
  return { status: done.status, stdout: done.stdout.toString(), stderr: done.stderr.toString() };
}

// Sends `message`: the result, with the progress replies before it.
async function send(message) {
  const id = nextId++;
  const replies = await request({ ...message, id });
  for (const reply of replies) assert.strictEqual(reply.id, id);
  const result = replies.pop();
  return { result, progress: replies };
}

async function bytesOf(blob) {
  return Buffer.from(await blob.arrayBuffer());
}

function fixture(name, bytes) {
  fs.writeFileSync(path.join(work, name), bytes);
  return name;
}

const examples = path.join(sourceDir, 'examples');
const settings = fs.readFileSync(path.join(examples, 'garmin.ini'), 'utf8');
fixture('garmin.ini', settings);
fixture('sample.gpx', fs.readFileSync(path.join(examples, 'sample.gpx')));
fixture('sample-wpts.gpx', fs.readFileSync(path.join(examples, 'sample-wpts.gpx')));
// A pocket query as a zip of two members, and the same cut short.
fixture('pq.gpx', fs.readFileSync(path.join(examples, 'sample.gpx')));
fixture('pq-wpts.gpx', fs.readFileSync(path.join(examples, 'sample-wpts.gpx')));
assert.strictEqual(commandLine('-o', 'query.zip', 'garmin.ini', 'pq.gpx', 'pq-wpts.gpx').status, 0);
const zip = fs.readFileSync(path.join(work, 'query.zip'));
fixture('broken.zip', zip.subarray(0, zip.length / 2));
const files = (...names) => names.map((name) => path.join(work, name));

// A device file of the model `model`, which declares nothing but it.
function unitDevice(model) {
  return `<?xml version="1.0"?>\n<Device xmlns="http://www.garmin.com/xmlschemas/GarminDevice/v2"><Model><Description>${model}</Description></Model><Id>0000000000</Id></Device>\n`;
}

// The folder `name` of `work`, made afresh with the files of `shape`
// (paths below it, their contents).
function unitFolder(name, shape) {
  const root = path.join(work, name);
  fs.rmSync(root, { recursive: true, force: true });
  fs.mkdirSync(root);
  for (const [file, bytes] of Object.entries(shape)) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), bytes);
  }
  return root;
}

// The files below `root`, each with its content.
function takeFiles(root) {
  const taken = {};
  for (const file of fs.readdirSync(root, { recursive: true }).sort()) {
    const at = path.join(root, file);
    if (fs.statSync(at).isFile()) taken[file] = fs.readFileSync(at).toString('base64');
  }
  return taken;
}

// Removes every file below `root` that `files` (takeFiles) does not hold.
function restoreFiles(root, files) {
  for (const file of Object.keys(takeFiles(root))) {
    if (!(file in files)) fs.rmSync(path.join(root, file));
  }
}

const handleOf = (root) => new DiskDirectoryHandle(root);

// A folder of a drive as the browser may give one: its files' move() is
// `missing` or `failing` (`move`, else it moves them); a file whose name
// `full(name)` holds fails to be written, as on a full card; and where a
// file `appears` is named, a file of that name is written beside it
// (another program's) when the run's temporary file for it is made.
class DriveDirectory extends DiskDirectoryHandle {
  constructor(folder, how) {
    super(folder);
    this.how = how;
  }
  drive(handle) {
    if (handle.kind === 'directory') return new DriveDirectory(handle.path, this.how);
    const { move, full } = this.how;
    if (move === 'missing') handle.move = undefined;
    if (move === 'failing') {
      handle.move = async () => {
        throw new TypeError('Failed to move the file');
      };
    }
    if (full && full(handle.name)) {
      const createWritable = handle.createWritable.bind(handle);
      handle.createWritable = async () => ({
        ...(await createWritable()),
        write: async () => {
          const failure = new Error('No space left on device');
          failure.name = 'QuotaExceededError';
          throw failure;
        },
      });
    }
    return handle;
  }
  entryAt(name, kind, create) {
    const { appears } = this.how;
    if (appears && create && name.startsWith(`.${appears}.`)) {
      fs.writeFileSync(path.join(this.path, appears), 'written meanwhile');
    }
    return this.drive(super.entryAt(name, kind, create));
  }
  async *entries() {
    for await (const [name, handle] of super.entries()) yield [name, this.drive(handle)];
  }
}

// A folder of a FAT drive as the browser gives it: a name finds the entry
// of that name in any case (A-Z), which keeps the case it was made in.
class FoldingDirectory extends DiskDirectoryHandle {
  entryAt(name, kind, create) {
    const folded = (text) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
    const found = fs.readdirSync(this.path).find((entry) => folded(entry) === folded(name));
    const handle = super.entryAt(found === undefined ? name : found, kind, create);
    return handle.kind === 'directory' ? new FoldingDirectory(handle.path) : handle;
  }
  async *entries() {
    for await (const [name, handle] of super.entries()) {
      yield [name, handle.kind === 'directory' ? new FoldingDirectory(handle.path) : handle];
    }
  }
}

const tests = {
  // First, before anything has compiled the engine: a compile that failed
  // (the wasm could not be fetched) is not kept, and the next request
  // compiles it; a module the page hands over is taken as it is.
  async failedCompileIsTriedAgain() {
    const fetched = global.fetch;
    global.fetch = async () => {
      throw new TypeError('Failed to fetch');
    };
    let failed;
    try {
      ({ result: failed } = await send({ op: 'version' }));
    } finally {
      global.fetch = fetched;
    }
    assert.deepStrictEqual([failed.op, failed.message], ['error', 'Failed to fetch']);
    const { result } = await send({ op: 'version' });
    assert.deepStrictEqual([result.op, result.status], ['result', 0]);
  },

  async version() {
    const { result } = await send({ op: 'version' });
    assert.strictEqual(result.op, 'result');
    assert.strictEqual(result.status, 0);
    assert.ok(commandLine('--version').stdout.includes(result.version), result.version);
  },

  // Findings and summary are the check's lines without the name and line.
  async check() {
    const cases = [
      { name: 'garmin.ini', text: settings },
      { name: 'typo.ini', text: settings + 'Waypoint_Fromat = %N\nDesc_Max_Length = x\n' },
      { name: 'pasted.ini', text: fs.readFileSync(path.join(work, 'sample.gpx'), 'utf8') },
    ];
    for (const c of cases) {
      fixture(c.name, c.text);
      const expected = commandLine('--check', c.name);
      const { result } = await send({ op: 'check', settings: c.text, name: c.name });
      assert.strictEqual(result.status, expected.status, c.name);
      const lines = result.findings.map((f) => `${c.name}:${f.line}: ${f.text}\n`);
      // Each finding's code and values, for the page's own words.
      for (const f of result.findings) {
        assert.ok(f.code > 100 && Array.isArray(f.values), JSON.stringify(f));
      }
      if (result.summary !== '') lines.push(`${c.name}: ${result.summary}\n`);
      assert.strictEqual(lines.join(''), expected.stdout + expected.stderr, c.name);
    }
  },

  // Rows, sections and summary hold the texts of the preview's table.
  async preview() {
    const names = ['sample.gpx', 'query.zip'];
    const expected = commandLine('--preview', 'garmin.ini', ...names);
    assert.strictEqual(expected.status, 0);
    for (const rowLimit of [1000, 2]) {
      const { result, progress } = await send({ op: 'preview', settings, files: files(...names), rowLimit });
      assert.strictEqual(result.status, 0);
      assert.strictEqual(result.failedInput, null);
      const table = expected.stdout.split('\n');
      for (const section of result.sections) assert.ok(table.includes(section.title), section.title);
      assert.strictEqual(result.sections.length, 3);
      const firsts = result.sections.map((s) => s.firstRow);
      assert.strictEqual(firsts[0], 0);
      for (let i = 1; i < firsts.length; i++) assert.ok(firsts[i] > firsts[i - 1], String(firsts));
      assert.strictEqual(result.rows.length, Math.min(rowLimit, result.rowCount));
      for (const row of result.rows) {
        const shown = new RegExp(`^${row.oldName}\\s+${row.newName}\\s+${row.symbol}\\s+`);
        assert.ok(table.some((line) => shown.test(line)), JSON.stringify(row));
      }
      assert.deepStrictEqual(result.summary, table.slice(table.length - 1 - result.summary.length, -1));
      const total = names.reduce((sum, name) => sum + fs.statSync(path.join(work, name)).size, 0);
      assert.deepStrictEqual(progress[progress.length - 1], { id: result.id, op: 'progress', read: total, total });
    }
  },

  // Each kind of output byte for byte as the command line writes it.
  async run() {
    const cases = [
      { kind: 'gpx', name: '', files: ['sample.gpx', 'query.zip'], args: ['-t', 'out'] },
      { kind: 'gpx', name: 'all.gpx', files: ['sample.gpx', 'query.zip'], args: ['-o', 'out/all.gpx'] },
      { kind: 'gpx', name: 'all.gpx', files: ['sample.gpx'], args: ['-t', 'out'] },
    ];
    for (const c of cases) {
      fs.rmSync(path.join(work, 'out'), { recursive: true, force: true });
      fs.mkdirSync(path.join(work, 'out'));
      assert.strictEqual(commandLine(...c.args, 'garmin.ini', ...c.files).status, 0);
      const output = { kind: c.kind, name: c.name };
      const { result } = await send({ op: 'run', settings, files: files(...c.files), output, directory: null });
      assert.strictEqual(result.status, 0, result.messages);
      const written = fs.readdirSync(path.join(work, 'out')).sort();
      assert.deepStrictEqual(result.outputs.map((o) => o.name).sort(), written, JSON.stringify(c));
      for (const o of result.outputs) {
        assert.strictEqual(o.blob.type, 'application/gpx+xml');
        assert.ok((await bytesOf(o.blob)).equals(fs.readFileSync(path.join(work, 'out', o.name))), o.name);
      }
    }
    // A zip and a GGZ hold the times of the run: only their sizes are the
    // command line's.
    for (const [kind, name] of [['zip', 'all.zip'], ['ggz', 'all.ggz']]) {
      assert.strictEqual(commandLine('-o', name, 'garmin.ini', 'sample.gpx', 'query.zip').status, 0);
      const { result } = await send({
        op: 'run', settings, files: files('sample.gpx', 'query.zip'), output: { kind, name }, directory: null,
      });
      assert.strictEqual(result.status, 0, result.messages);
      assert.deepStrictEqual(result.outputs.map((o) => o.name), [name]);
      assert.strictEqual(result.outputs[0].blob.size, fs.statSync(path.join(work, name)).size, name);
    }
  },

  // What a run says once it is done, as the command line says it on
  // standard error, with its code and values: the waypoints it left out.
  async notices() {
    const text = `${settings}\nLeave_Out_Found = Yes\n`;
    fixture('leave.ini', text);
    fs.rmSync(path.join(work, 'out'), { recursive: true, force: true });
    fs.mkdirSync(path.join(work, 'out'));
    const expected = commandLine('-t', 'out', 'leave.ini', 'query.zip');
    assert.strictEqual(expected.status, 0, expected.stderr);
    const { result } = await send({ op: 'run', settings: text, files: files('query.zip'), output: { kind: 'gpx', name: '' } });
    assert.strictEqual(result.status, 0, result.messages);
    assert.deepStrictEqual(result.notices.map((n) => `${n.text}\n`), [expected.stderr]);
    const [notice] = result.notices;
    const [left, of, nearest, ...reasons] = notice.values;
    assert.deepStrictEqual([notice.code, nearest, reasons.length], [204, '', 6]);
    assert.strictEqual(reasons.reduce((sum, count) => sum + Number(count), 0), Number(left));
    assert.ok(expected.stderr.startsWith(`Left out ${left} of ${of} waypoints:`), expected.stderr);
  },

  // A preview with an output: the preview alone's fields, and the run's
  // outputs, from one pass.
  async previewWithOutput() {
    const names = ['sample.gpx', 'query.zip'];
    const request = { op: 'preview', settings, files: files(...names), rowLimit: 1000 };
    const { result: alone } = await send(request);
    fs.rmSync(path.join(work, 'out'), { recursive: true, force: true });
    fs.mkdirSync(path.join(work, 'out'));
    assert.strictEqual(commandLine('-t', 'out', 'garmin.ini', ...names).status, 0);
    const { result } = await send({ ...request, output: { kind: 'gpx', name: '' } });
    assert.strictEqual(result.status, 0, result.messages);
    const withoutOutputs = ({ outputs: _outputs, id: _id, ...rest }) => rest;
    assert.deepStrictEqual(withoutOutputs(result), withoutOutputs(alone));
    assert.deepStrictEqual(alone.outputs, []);
    const written = fs.readdirSync(path.join(work, 'out')).sort();
    assert.deepStrictEqual(result.outputs.map((o) => o.name).sort(), written);
    for (const o of result.outputs) {
      assert.ok((await bytesOf(o.blob)).equals(fs.readFileSync(path.join(work, 'out', o.name))), o.name);
    }
  },

  // A failure is the command line's status and message, beside the file it
  // belongs to, and the next request is answered as if nothing happened.
  async failures() {
    // The code of each failure and its values (src/facts.hpp): what the
    // page words.
    const cases = [
      { files: ['sample.gpx', 'broken.zip', 'sample-wpts.gpx'], failedInput: 1, code: 20 },
      { files: ['sample.gpx', 'sample.gpx'], failedInput: 1, code: 27, values: ['sample.gpx', 'sample.gpx', 'sample.gpx'] },
      {
        files: ['sample.gpx'],
        settings: fs.readFileSync(path.join(work, 'sample.gpx'), 'utf8'),
        failedInput: null,
        code: 10,
        values: ['settings.ini', '2'],
      },
      { files: ['sample.gpx'], settings: 'Keep_Nearest = 10\n', failedInput: null, code: 13, values: ['10'] },
    ];
    for (const c of cases) {
      const text = c.settings || settings;
      fixture('settings.ini', text);
      const expected = commandLine('-t', 'out', 'settings.ini', ...c.files);
      assert.notStrictEqual(expected.status, 0);
      for (const op of ['run', 'preview']) {
        const { result } = await send({
          op, settings: text, files: files(...c.files), rowLimit: 10, output: { kind: 'gpx', name: '' }, directory: null,
        });
        assert.strictEqual(result.status, expected.status, `${op} ${c.files}`);
        assert.strictEqual(result.failedInput, c.failedInput, `${op} ${c.files}`);
        assert.strictEqual(result.failure.code, c.code, `${op} ${c.files}`);
        if (c.values) assert.deepStrictEqual(result.failure.values, c.values, `${op} ${c.files}`);
        // The worker's outputs are in no folder.
        if (op === 'run') assert.strictEqual(result.messages, expected.stderr.replaceAll('out/', ''));
      }
    }
    const { result } = await send({ op: 'check', settings, name: 'garmin.ini' });
    assert.strictEqual(result.status, 0);
  },

  // Save to receiver: every output where the command line puts it in the
  // same receiver, the folders its device file declares, byte for byte for
  // GPX files, also a GPX file whose name ends in another extension; the
  // files that were there named as the command line names them replaced.
  async receiver() {
    const device =
      '<?xml version="1.0"?>\n<Device xmlns="http://www.garmin.com/xmlschemas/GarminDevice/v2">' +
      '<Model><Description>Trailfinder 66</Description></Model><Id>0000000000</Id><MassStorageMode>' +
      '<DataType><Name>GPSData</Name><File><Location><Path>Garmin/Caches</Path><FileExtension>GPX' +
      '</FileExtension></Location><TransferDirection>InputToUnit</TransferDirection></File></DataType>' +
      '<DataType><Name>Geocaches</Name><File><Location><Path>Garmin/Bundles</Path><FileExtension>ggz' +
      '</FileExtension></Location><TransferDirection>InputOutput</TransferDirection></File></DataType>' +
      '</MassStorageMode></Device>\n';
    fixture('trip.zip', fs.readFileSync(path.join(work, 'sample-wpts.gpx')));
    const inputs = ['sample.gpx', 'query.zip', 'trip.zip'];
    const units = {};
    for (const unit of ['cli-unit', 'web-unit']) {
      fs.mkdirSync(path.join(work, unit, 'Garmin'), { recursive: true });
      fixture(path.join(unit, 'Garmin', 'GarminDevice.xml'), device);
      units[unit] = new DiskDirectoryHandle(path.join(work, unit));
    }
    // The files of a unit but its device file, relative to its root.
    const filesOf = (unit) =>
      fs
        .readdirSync(path.join(work, unit), { recursive: true })
        .filter((f) => fs.statSync(path.join(work, unit, f)).isFile() && !f.endsWith('GarminDevice.xml'))
        .sort();
    const replacedBy = (stderr) =>
      stderr
        .split('\n')
        .filter((line) => line.startsWith('Replaced on the receiver: '))
        .map((line) => line.slice('Replaced on the receiver: cli-unit/'.length))
        .sort();
    const cases = [
      { kind: 'gpx', name: '', args: ['-t', 'cli-unit'] },
      { kind: 'ggz', name: 'all.ggz', args: ['--receiver=cli-unit', '-o', 'all.ggz'] },
    ];
    for (const c of cases) {
      for (const time of ['first', 'again']) {
        const label = `${c.kind} ${time}`;
        const expected = commandLine(...c.args, 'garmin.ini', ...inputs);
        assert.strictEqual(expected.status, 0, expected.stderr);
        const output = { kind: c.kind, name: c.name };
        const { result } = await send({ op: 'run', settings, files: files(...inputs), output, directory: units['web-unit'] });
        assert.strictEqual(result.status, 0, result.messages);
        assert.deepStrictEqual(filesOf('web-unit'), filesOf('cli-unit'), label);
        assert.deepStrictEqual([...result.written].sort(), filesOf('web-unit').filter((f) => f.endsWith(c.name)), label);
        assert.deepStrictEqual([...result.replaced].sort(), replacedBy(expected.stderr), label);
        for (const f of filesOf('cli-unit')) {
          const [web, cli] = ['web-unit', 'cli-unit'].map((unit) => fs.readFileSync(path.join(work, unit, f)));
          if (c.kind === 'gpx') assert.ok(web.equals(cli), f);
          assert.strictEqual(web.length, cli.length, f);
        }
      }
    }
    const { result } = await send({ op: 'receiver', directory: units['web-unit'] });
    assert.deepStrictEqual([result.status, result.model, result.gpxFolder, result.ggzFolder, result.card], [
      0, 'Trailfinder 66', 'Garmin/Caches', 'Garmin/Bundles', false,
    ]);
    // The outputs went through the Origin Private File System, and left it.
    assert.deepStrictEqual(fs.readdirSync(path.join(work, 'private')), []);
  },

  // A folder chosen for Save to receiver is looked into as --receiver=ROOT
  // looks into it: the same status and messages where it holds none, and
  // the same files where the unit stands one level down (an MTP mount's
  // `Internal Storage`).
  async receiverFolders() {
    const shapes = {
      'no-garmin': { 'Music/Garmin.txt': 'not a folder' },
      'two-storages': { 'Card/Garmin/GPX/.keep': '', 'Phone/GARMIN/GPX/.keep': '' },
      'one-level-down': { 'Internal Storage/Garmin/GarminDevice.xml': unitDevice('GPSMAP 66sr') },
    };
    for (const [name, shape] of Object.entries(shapes)) {
      const root = unitFolder(name, shape);
      const before = takeFiles(root);
      const expected = commandLine(`--receiver=${name}`, 'garmin.ini', 'sample.gpx');
      const cliFiles = takeFiles(root);
      restoreFiles(root, before);
      const output = { kind: 'gpx', name: '' };
      const { result } = await send({ op: 'run', settings, files: files('sample.gpx'), output, directory: handleOf(root) });
      const asked = (await send({ op: 'receiver', directory: handleOf(root) })).result;
      // The free space of a drive the browser gives is not known.
      const known = (text) => text.replace(/; [^;\n]* free$|; free space unknown$/gm, '');
      for (const given of [result, asked]) {
        assert.deepStrictEqual([given.status, known(given.messages)], [expected.status, known(expected.stderr)], name);
      }
      assert.deepStrictEqual(takeFiles(root), cliFiles, name);
    }
  },

  // The warnings of a run into a unit whose limits are known, as the
  // command line gives them on standard error: a GPX folder holding more
  // files than the unit reads, more geocaches than it shows, a GGZ for a
  // unit that reads none.
  async receiverWarnings() {
    const text = fs.readFileSync(path.join(work, 'sample.gpx'), 'utf8');
    const cache = text.match(/<wpt[\s\S]*?<\/wpt>/)[0];
    const end = text.indexOf('<wpt');
    fixture('many.gpx', text.slice(0, end) + cache.repeat(2001) + '\n</gpx>\n');
    const full = {};
    for (let i = 0; i < 500; i++) full[`Garmin/GPX/old${i}.gpx`] = '';
    const cases = [
      {
        label: 'files', model: 'eTrex 10', shape: full, input: 'sample.gpx', output: { kind: 'gpx', name: '' }, args: [],
        code: 202, values: ['warned-files/Garmin/GPX', '501', 'eTrex 10', '500'],
      },
      {
        label: 'geocaches', model: 'eTrex 10', shape: {}, input: 'many.gpx', output: { kind: 'gpx', name: '' }, args: [],
        code: 203, values: ['warned-geocaches/Garmin/GPX/many.gpx', '1', '2001', 'eTrex 10', '2000', '0'],
      },
      {
        label: 'GGZ', model: 'eTrex 20', shape: {}, input: 'sample.gpx', output: { kind: 'ggz', name: 'all.ggz' }, args: ['-o', 'all.ggz'],
        code: 201, values: ['eTrex 20', 'warned-GGZ/Garmin/GGZ/all.ggz'],
      },
    ];
    for (const c of cases) {
      const root = unitFolder(`warned-${c.label}`, { ...c.shape, 'Garmin/GarminDevice.xml': unitDevice(c.model) });
      const before = takeFiles(root);
      const expected = commandLine(`--receiver=warned-${c.label}`, ...c.args, 'garmin.ini', c.input);
      const warnings = expected.stderr.split('\n').filter((line) => line.startsWith('Warning: '));
      assert.strictEqual(warnings.length, 1, `${c.label}: ${expected.stderr}`);
      restoreFiles(root, before);
      const { result } = await send({ op: 'run', settings, files: files(c.input), output: c.output, directory: handleOf(root) });
      assert.strictEqual(result.status, expected.status, c.label);
      assert.deepStrictEqual(result.warnings.map((w) => w.text), warnings, c.label);
      assert.deepStrictEqual(result.warnings.map((w) => [w.code, w.values]), [[c.code, c.values]], c.label);
    }
    // Downloads warn of nothing: no receiver is known.
    const { result } = await send({ op: 'run', settings, files: files('many.gpx'), output: { kind: 'gpx', name: '' } });
    assert.deepStrictEqual([result.status, result.warnings], [0, []]);
  },

  // What the command line refuses of a run into a receiver, the worker
  // refuses with the same status and message, and writes nothing.
  async receiverRefusals() {
    const cases = [
      { label: 'a zip archive', output: { kind: 'zip', name: 'all.zip' }, inputs: ['sample.gpx'], args: ['-o', 'all.zip'], code: 3, values: ['all.zip'] },
      {
        label: 'a name with a folder', output: { kind: 'ggz', name: 'sub/all.ggz' }, inputs: ['sample.gpx'], args: ['-o', 'sub/all.ggz'],
        code: 2, values: ['sub/all.ggz'],
      },
      { label: 'no input', output: { kind: 'gpx', name: '' }, inputs: [], args: [], code: 1, values: [] },
      {
        label: 'a folder where the file goes', output: { kind: 'gpx', name: '' }, inputs: ['sample.gpx'], args: [], shape: { 'Garmin/GPX/sample.gpx/.keep': '' },
        code: 43, values: ['refusing/Garmin/GPX/sample.gpx'],
      },
      // The command line's words, not the browser's.
      {
        label: 'a file where the GPX folder goes', output: { kind: 'gpx', name: '' }, inputs: ['sample.gpx'], args: [], shape: { 'Garmin/GPX': 'not a folder' },
        code: 44, values: ['refusing/Garmin/GPX', 'It is a file, not a folder'],
      },
    ];
    for (const c of cases) {
      const root = unitFolder('refusing', { 'Garmin/GarminDevice.xml': unitDevice('GPSMAP 66sr'), ...c.shape });
      const before = takeFiles(root);
      const expected = commandLine('--receiver=refusing', ...c.args, 'garmin.ini', ...c.inputs);
      assert.notStrictEqual(expected.status, 0, c.label);
      const { result } = await send({ op: 'run', settings, files: files(...c.inputs), output: c.output, directory: handleOf(root) });
      assert.deepStrictEqual([result.status, result.messages], [expected.status, expected.stderr], c.label);
      assert.deepStrictEqual([result.failure.code, result.failure.values], [c.code, c.values], c.label);
      assert.deepStrictEqual(takeFiles(root), before, c.label);
    }
    // A GGZ goes into a receiver only under a name the unit reads it by,
    // which the command line's -o cannot name otherwise.
    const root = unitFolder('refusing', { 'Garmin/GarminDevice.xml': unitDevice('GPSMAP 66sr') });
    const before = takeFiles(root);
    const ggz = await send({ op: 'run', settings, files: files('sample.gpx'), output: { kind: 'ggz', name: 'all.gpx' }, directory: handleOf(root) });
    assert.deepStrictEqual([ggz.result.status, ggz.result.messages], [1, 'Error: with --receiver a GGZ is named .ggz: all.gpx\n']);
    assert.deepStrictEqual(takeFiles(root), before);
    // Without a receiver, no input is refused as `-t DIR` refuses it.
    const expected = commandLine('-t', 'out', 'garmin.ini');
    const { result } = await send({ op: 'run', settings, files: [], output: { kind: 'gpx', name: '' } });
    assert.deepStrictEqual([result.status, result.messages], [expected.status, expected.stderr]);
  },

  // Where the browser cannot move a file of the drive (no move(), or one
  // that fails), a new file is written under its own name all the same, the
  // bytes the command line writes, and no temporary file stays.
  async receiverWithoutMove() {
    for (const how of ['missing', 'failing']) {
      const root = unitFolder(`moveless-${how}`, { 'Garmin/GarminDevice.xml': unitDevice('GPSMAP 66sr') });
      const before = takeFiles(root);
      const expected = commandLine(`--receiver=moveless-${how}`, 'garmin.ini', 'sample.gpx', 'query.zip');
      assert.strictEqual(expected.status, 0, expected.stderr);
      const cliFiles = takeFiles(root);
      restoreFiles(root, before);
      const output = { kind: 'gpx', name: '' };
      const directory = new DriveDirectory(root, { move: how });
      const { result } = await send({ op: 'run', settings, files: files('sample.gpx', 'query.zip'), output, directory });
      assert.strictEqual(result.status, 0, result.messages);
      assert.deepStrictEqual(takeFiles(root), cliFiles, how);
      assert.strictEqual(result.written.length, 3, how);
    }
  },

  // A copy into the receiver that fails leaves the file it was for as it
  // was, and nothing under its name or a temporary one where it was new,
  // whether it was written under a temporary name or, without a move() that
  // works, under its own; the files put in place before it stay, and are
  // what the result lists. A file another program wrote at that name in the
  // meantime keeps what it holds.
  async receiverCopyThatFails() {
    const cases = [
      { label: 'under a temporary name', how: { full: (name) => name.startsWith('.sample-wpts.gpx.') } },
      { label: 'without move()', how: { move: 'missing', full: (name) => name === 'sample-wpts.gpx' } },
      { label: 'with a failing move()', how: { move: 'failing', full: (name) => name === 'sample-wpts.gpx' } },
      {
        label: 'a file written there meanwhile',
        how: { move: 'failing', full: (name) => name === 'sample-wpts.gpx', appears: 'sample-wpts.gpx' },
        meanwhile: { 'Garmin/GPX/sample-wpts.gpx': Buffer.from('written meanwhile').toString('base64') },
      },
    ];
    for (const c of cases) {
      const root = unitFolder('full-card', { 'Garmin/GarminDevice.xml': unitDevice('GPSMAP 66sr') });
      const before = takeFiles(root);
      const expected = commandLine('--receiver=full-card', 'garmin.ini', 'sample.gpx');
      assert.strictEqual(expected.status, 0, expected.stderr);
      const cliFiles = takeFiles(root);
      restoreFiles(root, before);
      const output = { kind: 'gpx', name: '' };
      const directory = new DriveDirectory(root, c.how);
      const { result } = await send({ op: 'run', settings, files: files('sample.gpx', 'sample-wpts.gpx'), output, directory });
      assert.deepStrictEqual(
        [result.status, result.messages, result.written, result.replaced],
        [7, 'Error writing output file: full-card/Garmin/GPX/sample-wpts.gpx\nNo space left on device\n', ['Garmin/GPX/sample.gpx'], []],
        c.label,
      );
      assert.deepStrictEqual(
        result.failure,
        { code: 41, member: '', values: ['full-card/Garmin/GPX/sample-wpts.gpx', 'No space left on device'] },
        c.label,
      );
      assert.deepStrictEqual(takeFiles(root), { ...cliFiles, ...c.meanwhile }, c.label);
    }
  },

  // A receiver's FAT file system finds a name in any case: a file the run
  // writes is the one there of that name in another case, replaced and
  // counted once against the unit's limit, as the command line replaces and
  // counts the file of its own spelling; a Garmin folder one level down is
  // found in any case, as the system finds the command line's three
  // spellings there.
  async receiverNamesInAnyCase() {
    const storage = unitFolder('fat-storage', { 'Storage/GarMin/GPX/.keep': '' });
    const asked = (await send({ op: 'receiver', directory: new FoldingDirectory(storage) })).result;
    assert.deepStrictEqual([asked.status, asked.messages, asked.gpxFolder, asked.card], [0, '', 'Storage/GarMin/GPX', true]);

    const shape = { 'Garmin/GarminDevice.xml': unitDevice('eTrex 10'), 'Garmin/GPX/sample.gpx': 'old' };
    for (let i = 0; i < 499; i++) shape[`Garmin/GPX/old${i}.gpx`] = '';
    const root = unitFolder('fat-unit', shape);
    const before = takeFiles(root);
    const expected = commandLine('--receiver=fat-unit', 'garmin.ini', 'sample.gpx', 'sample-wpts.gpx');
    assert.strictEqual(expected.status, 0, expected.stderr);
    const cliFiles = takeFiles(root);
    restoreFiles(root, before);
    fs.writeFileSync(path.join(root, 'Garmin/GPX/sample.gpx'), 'old');
    fs.renameSync(path.join(root, 'Garmin/GPX/sample.gpx'), path.join(root, 'Garmin/GPX/SAMPLE.GPX'));
    const output = { kind: 'gpx', name: '' };
    const directory = new FoldingDirectory(root);
    const { result } = await send({ op: 'run', settings, files: files('sample.gpx', 'sample-wpts.gpx'), output, directory });
    const lines = (start) => expected.stderr.split('\n').filter((line) => line.startsWith(start));
    assert.deepStrictEqual([lines('Warning: ').length, lines('Replaced on the receiver: ').length], [1, 1]);
    assert.strictEqual(result.status, 0, result.messages);
    assert.deepStrictEqual(result.warnings.map((w) => w.text), lines('Warning: '));
    assert.deepStrictEqual(
      result.replaced.map((file) => `Replaced on the receiver: fat-unit/${file}`),
      lines('Replaced on the receiver: '),
    );
    const { 'Garmin/GPX/sample.gpx': replaced, ...others } = cliFiles;
    assert.deepStrictEqual(takeFiles(root), { ...others, 'Garmin/GPX/SAMPLE.GPX': replaced });
  },

  // Save to receiver, and the preview of a run into it, convert the files
  // once: every engine call that asks for something of the folder returns
  // before it reads any of the files, also where the unit's finds come from
  // the file its device file declares. What is saved is what the command
  // line writes, and the preview counts the finds the command line counts.
  async receiverConvertsOnce() {
    const device =
      '<?xml version="1.0"?>\n<Device xmlns="http://www.garmin.com/xmlschemas/GarminDevice/v2">' +
      '<Model><Description>eTrex 10</Description></Model><Id>0000000000</Id><MassStorageMode>' +
      '<DataType><Name>geocache_visits</Name><File><Location><Path>Garmin/Logs</Path>' +
      '<BaseName>visits</BaseName><FileExtension>txt</FileExtension></Location>' +
      '<TransferDirection>OutputFromUnit</TransferDirection></File></DataType></MassStorageMode></Device>\n';
    const shape = {
      'Garmin/GarminDevice.xml': device,
      'Garmin/Logs/visits.txt': 'GC5M7Q9,2024-05-01T10:00Z,Found it,""\r\n',
    };
    const text = `${settings}Found_Logs = Receiver\nLeave_Out_Found = Yes\n`;
    fixture('once.ini', text);
    fixture('once-path.ini', `${settings}Found_Logs = once-cli/Garmin/Logs/visits.txt\nLeave_Out_Found = Yes\n`);
    const inputs = ['sample.gpx', 'sample-wpts.gpx'];
    const cliRoot = unitFolder('once-cli', shape);
    const expectedPreview = commandLine('--preview', 'once-path.ini', ...inputs);
    assert.strictEqual(expectedPreview.status, 0, expectedPreview.stderr);
    const expected = commandLine('--receiver=once-cli', 'once.ini', ...inputs);
    assert.strictEqual(expected.status, 0, expected.stderr);
    const root = unitFolder('once', shape);
    // Each engine call made, and whether it read any of the files.
    const calls = [];
    const create = global.createTrailmarkEngine;
    global.createTrailmarkEngine = async (options) => {
      const engine = await create(options);
      const call = { read: false };
      calls.push(call);
      let host = null;
      Object.defineProperty(engine, 'host', {
        get: () => host,
        set(value) {
          const read = value.read;
          value.read = (...args) => {
            call.read = true;
            return read(...args);
          };
          host = value;
        },
      });
      return engine;
    };
    const conversions = () => calls.splice(0).filter((call) => call.read).length;
    try {
      const request = { settings: text, settingsName: 'once.ini', files: files(...inputs), directory: handleOf(root) };
      const { result: previewed } = await send({ ...request, op: 'preview', rowLimit: 10 });
      assert.strictEqual(previewed.status, 0, previewed.messages);
      const table = expectedPreview.stdout.split('\n');
      assert.deepStrictEqual(previewed.summary, table.slice(table.length - 1 - previewed.summary.length, -1));
      assert.strictEqual(conversions(), 1, 'the preview');
      const { result } = await send({ ...request, op: 'run', output: { kind: 'gpx', name: '' } });
      assert.strictEqual(result.status, 0, result.messages);
      assert.deepStrictEqual(takeFiles(root), takeFiles(cliRoot));
      assert.strictEqual(conversions(), 1, 'the save');
    } finally {
      global.createTrailmarkEngine = create;
    }
  },

  // Files kept between previews hold at most 64 MiB together: of three
  // files of 30 MiB previewed together the first two are kept, the third is
  // read in slices, and the next preview reads none of them whole again.
  async keptFilesHaveATotalLimit() {
    const big = ['big-a.gpx', 'big-b.gpx', 'big-c.gpx'];
    for (const name of big) fixture(name, Buffer.alloc(30 * 1024 * 1024, 'x'));
    const reads = [];
    const read = FileReaderSync.prototype.readAsArrayBuffer;
    FileReaderSync.prototype.readAsArrayBuffer = function (file) {
      if (file.start === 0 && file.end === fs.statSync(file.path).size) reads.push(path.basename(file.path));
      return read.call(this, file);
    };
    try {
      const counts = [];
      for (let time = 0; time < 2; time++) {
        reads.length = 0;
        const { result } = await send({ op: 'preview', settings, files: files(...big), rowLimit: 10 });
        assert.notStrictEqual(result.status, 0, result.messages);
        counts.push(big.map((name) => reads.filter((r) => r === name).length));
      }
      assert.deepStrictEqual(counts, [
        [1, 1, 0],
        [0, 0, 0],
      ]);
    } finally {
      FileReaderSync.prototype.readAsArrayBuffer = read;
      for (const name of big) fs.rmSync(path.join(work, name));
    }
  },

  async unknownRequest() {
    const { result } = await send({ op: 'upload' });
    assert.strictEqual(result.op, 'error');
  },
};

(async () => {
  let failed = 0;
  for (const [name, test] of Object.entries(tests)) {
    try {
      await test();
      console.log(`ok ${name}`);
    } catch (failure) {
      failed++;
      console.log(`FAILED ${name}: ${failure.stack}`);
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(failed === 0 ? 0 : 1);
})();
