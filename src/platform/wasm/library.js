// The JavaScript half of the WebAssembly platform layer: turns of the event loop for the threads of the
// single-threaded build, Node.js's standard input, and Node.js's child processes for the tests. Every
// wait is an Asyncify sleep (the single-threaded build's), which the C side calls only from the
// program's first context.
mergeInto(LibraryManager.library, {
#if ASYNCIFY
  // kind 0: one turn of the event loop, so that messages already sent are delivered; 1: sleep until the
  // console input (src/platform/wasm/pre.js) wakes the program; 2: sleep for ms milliseconds.
  vireo_sleep__deps: ['$Asyncify'],
  vireo_sleep: function(kind, ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      if (kind == 1) {
        Module['vireoWake'] = wakeUp;
      } else if (kind == 2) {
        setTimeout(wakeUp, ms > 0 ? ms : 0);
      } else if (typeof setImmediate == 'function') {
        setImmediate(wakeUp);
      } else {
        // A message of a channel of its own runs after those the page sent before it, and a browser does
        // not delay it as it delays nested timers.
        var channel = new MessageChannel();
        channel.port1.onmessage = function() {
          channel.port1.close();
          wakeUp();
        };
        channel.port2.postMessage(0);
      }
    });
  },

  // Node.js's standard input is read on the program's first thread, whichever thread asks for it.
#endif

  vireo_console_open__proxy: 'sync',
  vireo_console_open__sig: 'v',
  vireo_console_open: function() {
    if (Module['vireoOpenInput']) Module['vireoOpenInput']();
  },

  vireo_machine_files: function() {
#if NODERAWFS
    return 1;
#else
    return 0;
#endif
  },

#if NODERAWFS
  // dup and dup2 on the machine's files. Emscripten's reopen the file by its name, which standard output
  // has none of, and closing either copy closes the file under the other; Node.js has no dup to do
  // better with. Here the copies share one descriptor of Node's, closed with the last of them.
  $vireo_dup_stream: function(fd, suggestFD) {
    var old = SYSCALLS.getStreamFromFD(fd);
    if (!VireoStreams.patched) {
      var close = FS.close;
      FS.close = function(stream) {
        if (stream.shared && --stream.shared.refs > 0) return FS.closeStream(stream.fd);
        return close(stream);
      };
      VireoStreams.patched = true;
    }
    if (suggestFD >= 0) {
      var taken = FS.getStream(suggestFD);
      if (taken) FS.close(taken);
    }
    old.shared = old.shared || {refs: 1};
    old.shared.refs++;
    var copy = Object.assign({}, old);
    copy.fd = suggestFD >= 0 ? suggestFD : FS.nextfd();
    FS.streams[copy.fd] = copy;
    return copy.fd;
  },
  $VireoStreams: {patched: false},
  __syscall_dup__deps: ['$vireo_dup_stream', '$VireoStreams'],
  __syscall_dup: function(fd) {
    try {
      return vireo_dup_stream(fd, -1);
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
  __syscall_dup3__deps: ['$vireo_dup_stream', '$VireoStreams'],
  __syscall_dup3: function(fd, suggestFD, flags) {
    if (fd === suggestFD) return -{{{ cDefine('EINVAL') }}};
    try {
      return vireo_dup_stream(fd, suggestFD);
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
#endif

#if ASYNCIFY
  $VireoChildren: {next: 1, table: {}},

  // Starts argv[0] with its arguments: with its standard streams on pipes (error merged into output
  // when errorsMerged) or, when inPath is given, on the three files. 0 when it cannot be started.
  vireo_child_start__deps: ['$VireoChildren'],
  vireo_child_start: function(argv, errorsMerged, inPath, outPath, errPath) {
    if (!ENVIRONMENT_IS_NODE) return 0;
    var childProcess = require('child_process'), fs = require('fs');
    var args = [];
    for (var p = argv; HEAP32[p >> 2]; p += 4) args.push(UTF8ToString(HEAP32[p >> 2]));
    try {
      fs.accessSync(args[0], fs.constants.X_OK);
    } catch (e) {
      return 0;
    }
    var stdio, files = [];
    if (inPath) {
      try {
        files.push(fs.openSync(UTF8ToString(inPath), 'r'));
        files.push(fs.openSync(UTF8ToString(outPath), 'w', 384));
        files.push(fs.openSync(UTF8ToString(errPath), 'w', 384));
      } catch (e) {
        files.forEach(function(fd) { fs.closeSync(fd); });
        return 0;
      }
      stdio = files;
    } else {
      stdio = ['pipe', 'pipe', 'ignore'];
      // Merged by the system, as on Linux, so that lines of both streams keep the order they were written in.
      if (errorsMerged) args = ['/bin/sh', '-c', 'exec "$0" "$@" 2>&1'].concat(args);
    }
    var proc;
    try {
      proc = childProcess.spawn(args[0], args.slice(1), {stdio: stdio});
    } catch (e) {
      files.forEach(function(fd) { fs.closeSync(fd); });
      return 0;
    }
    files.forEach(function(fd) { fs.closeSync(fd); });
    var child = {proc: proc, chunks: [], ended: !!inPath, exited: false, code: -1, inputOpen: !inPath, waiter: null};
    child.wake = function() {
      var w = child.waiter;
      child.waiter = null;
      if (w) w();
    };
    if (!inPath) {
      proc.stdout.on('data', function(d) { child.chunks.push(d); child.wake(); });
      proc.stdout.on('end', function() { child.ended = true; child.wake(); });
      proc.stdin.on('error', function() { child.inputOpen = false; });
    }
    proc.on('exit', function(code, signal) {
      child.exited = true;
      child.code = signal ? -1 : code;
      child.wake();
    });
    proc.on('error', function() {
      child.exited = child.ended = true;
      child.wake();
    });
    var id = VireoChildren.next++;
    VireoChildren.table[id] = child;
    return id;
  },

  // Waits (an Asyncify sleep) until take() gives a result other than null, or timeoutMs have passed
  // (then the result is onTimeout); timeoutMs below 0 waits without a limit.
  $vireo_child_wait_for__deps: ['$Asyncify'],
  $vireo_child_wait_for: function(child, take, timeoutMs, onTimeout) {
    return Asyncify.handleSleep(function(wakeUp) {
      var r = take();
      if (r !== null || timeoutMs == 0) return wakeUp(r !== null ? r : onTimeout);
      var timer = timeoutMs > 0 ? setTimeout(function() {
        child.waiter = null;
        wakeUp(onTimeout);
      }, timeoutMs) : null;
      child.waiter = function again() {
        var r = take();
        if (r === null) {
          child.waiter = again;
          return;
        }
        if (timer) clearTimeout(timer);
        wakeUp(r);
      };
    });
  },

  vireo_child_write__deps: ['$VireoChildren'],
  vireo_child_write: function(id, data, size) {
    var child = VireoChildren.table[id];
    if (!child.inputOpen || child.proc.stdin.destroyed) return 0;
    child.proc.stdin.write(Buffer.from(HEAPU8.slice(data, data + size)));
    return 1;
  },

  vireo_child_close_input__deps: ['$VireoChildren'],
  vireo_child_close_input: function(id) {
    var child = VireoChildren.table[id];
    if (child.inputOpen) child.proc.stdin.end();
    child.inputOpen = false;
  },

  vireo_child_read__deps: ['$VireoChildren', '$vireo_child_wait_for'],
  vireo_child_read: function(id, buf, size, timeoutMs) {
    var child = VireoChildren.table[id];
    return vireo_child_wait_for(child, function() {
      if (child.chunks.length) {
        var d = child.chunks[0], n = Math.min(size, d.length);
        HEAPU8.set(d.subarray(0, n), buf);
        if (n < d.length) child.chunks[0] = d.subarray(n); else child.chunks.shift();
        return n;
      }
      return child.ended ? -1 : null;
    }, timeoutMs < 0 ? 0 : timeoutMs, 0);
  },

  vireo_child_wait__deps: ['$VireoChildren', '$vireo_child_wait_for'],
  vireo_child_wait: function(id, timeoutMs, exitCode) {
    var child = VireoChildren.table[id];
    return vireo_child_wait_for(child, function() {
      if (!child.exited) return null;
      HEAP32[exitCode >> 2] = child.code;
      return 1;
    }, timeoutMs < 0 ? 0 : timeoutMs, 0);
  },

  vireo_child_kill__deps: ['$VireoChildren', '$vireo_child_wait_for'],
  vireo_child_kill: function(id) {
    var child = VireoChildren.table[id];
    if (!child.exited) child.proc.kill('SIGKILL');
    return vireo_child_wait_for(child, function() { return child.exited ? 1 : null; }, -1, 0);
  },

  vireo_child_release__deps: ['$VireoChildren', '$vireo_child_wait_for'],
  vireo_child_release: function(id) {
    var child = VireoChildren.table[id];
    if (!child.exited) child.proc.kill('SIGKILL');
    var r = vireo_child_wait_for(child, function() { return child.exited ? 1 : null; }, -1, 0);
    if (Asyncify.state === Asyncify.State.Normal) {
      if (child.proc.stdin) child.proc.stdin.destroy();
      if (child.proc.stdout) child.proc.stdout.destroy();
      delete VireoChildren.table[id];
    }
    return r;
  },

#endif

  vireo_process_id: function() {
    return ENVIRONMENT_IS_NODE ? process.pid : 1;
  },
});
