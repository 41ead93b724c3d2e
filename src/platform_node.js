// The node side of the web build's programs (linked with --pre-js): what the
// runtime of emscripten does not take from the process it runs in, handed
// to the program before its main runs, so that it sees what the Linux
// program sees.

// The runtime takes a global fetch for a browser's and fetches its .wasm
// by URL, which node 20's fetch refuses for a file path: without one it
// reads the file beside the script, as it does under older node.
// eslint-disable-next-line no-unused-vars
var fetch = undefined;

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  // The C environment is the process's: the runtime's own defaults (a
  // made-up user, home and LANG) are dropped, so that the program reads
  // SOURCE_DATE_EPOCH, TZ, COLUMNS and the rest as it does elsewhere.
  for (var name of ['USER', 'LOGNAME', 'PATH', 'PWD', 'HOME', 'LANG', '_']) {
    ENV[name] = undefined;
  }
  Object.assign(ENV, process.env);

  // Standard input, output and error are the process's descriptors 0 to 2,
  // which the runtime takes for terminals without asking and cannot fstat
  // (they have no path): each is a terminal only when it is one, and
  // fstat reads the file it is through /dev/fd.
  // A file opened by its path is read and written at the runtime's own
  // position, which a pipe, a FIFO or a device (/dev/stdin on a pipe, a
  // process substitution) refuses: those are read and written where the
  // descriptor stands, as the standard streams are.
  var open = FS.open;
  FS.open = function () {
    var stream = open.apply(this, arguments);
    if (typeof stream.nfd == 'number' && !require('fs').fstatSync(stream.nfd).isFile()) {
      stream.seekable = false;
    }
    return stream;
  };

  var createStandardStreams = FS.createStandardStreams;
  FS.createStandardStreams = function () {
    createStandardStreams();
    var tty = require('tty');
    for (var fd = 0; fd < 3; fd++) {
      FS.streams[fd].tty = tty.isatty(fd);
      FS.streams[fd].path = '/dev/fd/' + fd;
    }
  };
});
