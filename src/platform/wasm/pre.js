// The console of the WebAssembly builds, set up before the runtime starts. In a Web Worker every message
// the page posts is one command line and every line the engine prints (standard output and standard
// error alike) is posted back as one message; under Node.js the engine reads standard input and writes
// standard output, like any UCI program.
(function() {
  var isNode = typeof process == 'object' && typeof process.versions == 'object' &&
               typeof process.versions.node == 'string';
  var isWorker = typeof importScripts == 'function' && !isNode;
  // Code run by the threaded build's helper workers has no console of its own.
  if (Module['ENVIRONMENT_IS_PTHREAD'] || (isWorker && typeof self.name == 'string' && self.name.startsWith('em-pthread'))) return;

  var waiting = [];  // input sent before the runtime could take it
  var started = false, ended = false;

  function hand_over(bytes) {
    var at = _malloc(bytes.length || 1);
    HEAPU8.set(bytes, at);
    _vireo_console_input(at, bytes.length);
    _free(at);
  }

  // Wakes the engine when it sleeps waiting for input (src/platform/wasm/library.js).
  function wake() {
    var w = Module['vireoWake'];
    Module['vireoWake'] = null;
    if (w) w();
  }

  function input(bytes) {
    if (ABORT) return;
    if (!started) return void waiting.push(bytes);
    hand_over(bytes);
    wake();
  }

  function end_of_input() {
    ended = true;
    if (!started || ABORT) return;
    _vireo_console_end();
    wake();
  }

  Module['onRuntimeInitialized'] = function() {
    started = true;
    waiting.forEach(hand_over);
    waiting = [];
    if (ended) _vireo_console_end();
  };

  if (isNode) {
    // The event loop would keep the program alive after its end (the runtime keeps itself alive for the
    // threads' turns, standard input keeps Node.js alive): the end of main is the end of the process.
    // (The runtime also "quits" whenever main has only gone to sleep in the event loop: that goes on.)
    Module['quit'] = function(status, toThrow) {
      if (typeof Asyncify != 'undefined' && Asyncify.currData) {
        process.exitCode = status;
        throw toThrow;
      }
      if (toThrow && toThrow.name != 'ExitStatus') console.error(toThrow);
      process.exit(status);
    };
    // Node.js 20's fetch refuses the plain path the runtime would fetch the code by: read it instead.
    Module['instantiateWasm'] = function(imports, receive) {
      var bytes = require('fs').readFileSync(__filename.replace(/\.js$/, '.wasm'));
      // The threaded build hands the compiled module on to its workers.
      WebAssembly.instantiate(bytes, imports).then(function(result) { receive(result.instance, result.module); });
      return {};
    };
    // Standard input is read once the command loop first asks for it (a test program never does).
    Module['vireoOpenInput'] = function() {
      process.stdin.on('data', function(chunk) { input(chunk); });
      process.stdin.on('end', end_of_input);
    };
  } else if (isWorker) {
    var encoder = new TextEncoder();
    Module['print'] = Module['printErr'] = function(line) { postMessage(line); };
    self.onmessage = function(e) {
      var text = String(e.data);
      input(encoder.encode(text.endsWith('\n') ? text : text + '\n'));
    };
  }
})();
