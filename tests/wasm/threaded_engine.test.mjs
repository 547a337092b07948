// The threaded WebAssembly engine under Node.js, as a match runner drives it: its banner says it has
// threads, bench gives the node count of every build, several search threads search, "stop" ends an
// infinite search, and a thread count beyond the machine's processors is refused with the reason.
//
//   node --test tests/wasm/       VIREO_ENGINE: the engine's .js file (default build-wasm-threads/vireo.js)
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {availableParallelism} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const engine = resolve(process.env.VIREO_ENGINE || join(repo, 'build-wasm-threads', 'vireo.js'));

// A running engine: send(line), and lines() resolving with everything printed until a line matches.
function start(args = []) {
  const child = spawn(process.execPath, [engine, ...args], {stdio: ['pipe', 'pipe', 'pipe']});
  let text = '', waiter = null;
  const take = (chunk) => {
    text += chunk;
    if (waiter) waiter();
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  const until = (pattern, timeoutMs = 60000) => new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no line matching ${pattern} in ${timeoutMs} ms:\n${text}`)), timeoutMs);
    waiter = () => {
      const at = text.search(pattern);
      if (at < 0) return;
      const end = text.indexOf('\n', at);
      if (end < 0) return;
      const seen = text.slice(0, end + 1);
      text = text.slice(end + 1);
      clearTimeout(timer);
      waiter = null;
      done(seen);
    };
    waiter();
  });
  const exited = new Promise((done) => child.on('exit', (code) => done(code)));
  return {send: (line) => child.stdin.write(line + '\n'), until, exited, child};
}

test('bench gives the node count of every build', async () => {
  const e = start(['bench']);
  const out = await e.until(/^Nodes searched +: \d+/m);
  assert.match(out, /^Vireo \S+ WASM SIMD THREADS/m);
  assert.match(out, /^Nodes searched +: 6317638$/m);
  assert.equal(await e.exited, 0);
});

test('several threads search and stop ends an infinite search', async () => {
  const e = start();
  e.send('setoption name Threads value 2');
  e.send('isready');
  await e.until(/^readyok/m);
  e.send('go infinite');
  await e.until(/^info depth 10 /m);
  e.send('stop');
  const out = await e.until(/^bestmove \S+/m);
  assert.match(out, /^bestmove [a-h][1-8][a-h][1-8]/m);
  e.send('quit');
  assert.equal(await e.exited, 0);
});

test('more threads than processors are refused with the reason', async (t) => {
  // The option's own limit is 128: on a machine with as many processors the system sets none.
  if (availableParallelism() >= 128) return t.skip('128 processors or more: no limit of the system below the option\'s own');
  const e = start();
  const most = availableParallelism();
  e.send(`setoption name Threads value ${most + 1}`);
  const out = await e.until(/^Option Threads: /m);
  assert.match(out, new RegExp(`refused: outside 1 to ${most}, the search threads this build can run at once`));
  e.send('quit');
  assert.equal(await e.exited, 0);
});
