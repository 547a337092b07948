// The engine's bench in headless Chromium, in a worker as the page runs it: prints the engine's
// "Nodes searched" and "Nodes/second" lines of each run, with the hand-tuned evaluation and with the
// network, for the single-threaded build and (where the page holds it) the threaded one with one thread.
//
//   node web/bench.mjs [page folder] [runs]     (default build-wasm/web, 1 run)
//   VIREO_CHROMIUM: the browser (default: chromium found on PATH)
import {accessSync, constants, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {delimiter, join, resolve} from 'node:path';
import {chromium} from 'playwright-core';
import {serve} from './serve.mjs';

const pageDir = resolve(process.argv[2] || 'build-wasm/web');
const runs = Number(process.argv[3] || 1);
if (!Number.isInteger(runs) || runs < 1) {
  console.error(`bench.mjs: runs "${process.argv[3]}" is no count above zero`);
  process.exit(2);
}

function find_chromium() {
  if (process.env.VIREO_CHROMIUM) return process.env.VIREO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    try {
      accessSync(join(dir, 'chromium'), constants.X_OK);
      return join(dir, 'chromium');
    } catch {}
  }
  console.error('bench.mjs: no chromium on PATH (set VIREO_CHROMIUM)');
  process.exit(1);
}

const server = await serve(pageDir, 0, {isolated: true});
const profile = mkdtempSync(join(tmpdir(), 'vireo-bench-'));
const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const context = await chromium.launchPersistentContext(profile, {executablePath: find_chromium(), headless: true, args});
try {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/builds.json`);
  const builds = await page.evaluate(() => fetch('builds.json').then((r) => r.json()));
  const engines = ['vireo.js'].concat(builds.threads ? ['threads/vireo.js'] : []);
  for (let run = 1; run <= runs; run++)
    for (const engine of engines)
      for (const network of [false, true]) {
        // Each run in a worker of its own, as a page would start it.
        const lines = await page.evaluate(([url, network]) => new Promise((done) => {
          const worker = new Worker(url), seen = [];
          worker.onmessage = (e) => {
            seen.push(String(e.data));
            if (/^Nodes\/second/.test(e.data)) {
              worker.terminate();
              done(seen.filter((l) => /^(Nodes searched|Nodes\/second|Vireo )/.test(l)));
            }
          };
          if (network) worker.postMessage('setoption name Use NNUE value true');
          worker.postMessage('bench');
        }), [engine, network]);
        console.log(`run ${run} ${engine} ${network ? 'network' : 'hand-tuned'}: ${lines.join(' | ')}`);
      }
} finally {
  await context.close();
  server.close();
  rmSync(profile, {recursive: true, force: true});
}
