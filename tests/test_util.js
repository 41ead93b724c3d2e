// The node side of tests/test_util.hpp in the web build (linked into the
// test program with --js-library): a WebAssembly program cannot fork, so
// the program under test is started by node's child_process, with the node
// that runs the tests and its flags.
mergeInto(LibraryManager.library, {
  // Runs `program` (the path of a .js file) with the NULL-ended list of
  // arguments `args`, standard input from the file `inPath`, standard output
  // into the file `outPath` (created or emptied; none: the output is
  // dropped), standard error into `errPath`, the NULL-ended NAME=VALUE list
  // `environment` as its whole environment, and ended with SIGXCPU after
  // `seconds` (0: never). Returns its exit status, 128 + the number of the
  // signal that ended it, or 127 when it could not be started.
  trailmark_test_run: function (program, args, inPath, outPath, errPath, environment, seconds) {
    var childProcess = require('child_process');
    var fs = require('fs');
    var os = require('os');
    var strings = function (list) {
      var found = [];
      for (var at = list; HEAPU32[at >> 2] !== 0; at += 4) {
        found.push(UTF8ToString(HEAPU32[at >> 2]));
      }
      return found;
    };
    var env = {};
    strings(environment).forEach(function (entry) {
      var equals = entry.indexOf('=');
      if (equals > 0) env[entry.slice(0, equals)] = entry.slice(equals + 1);
    });
    var stdio = [
      fs.openSync(UTF8ToString(inPath), 'r'),
      outPath ? fs.openSync(UTF8ToString(outPath), 'w') : 'ignore',
      fs.openSync(UTF8ToString(errPath), 'w'),
    ];
    var options = {stdio: stdio, env: env};
    if (seconds > 0) {
      options.timeout = seconds * 1000;
      options.killSignal = 'SIGXCPU';
    }
    var result = childProcess.spawnSync(
        process.execPath, process.execArgv.concat([UTF8ToString(program)], strings(args)),
        options);
    stdio.forEach(function (fd) {
      if (typeof fd == 'number') fs.closeSync(fd);
    });
    if (result.signal) return 128 + os.constants.signals[result.signal];
    if (result.error || result.status === null) return 127;
    return result.status;
  },

  // Makes `link` a hard link to the file `target`, which the C library of
  // the web build cannot; 0, or -1 on failure.
  trailmark_test_link: function (target, link) {
    try {
      require('fs').linkSync(UTF8ToString(target), UTF8ToString(link));
      return 0;
    } catch (e) {
      return -1;
    }
  },
});
