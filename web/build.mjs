// Assembles the page in a folder that any static file server can serve: the page's own files, the
// parts of its npm packages it loads (with their licences), the engine's vireo.js and vireo.wasm, and
// the threaded build's in threads/ where it was built (the page uses it where it may share memory).
//
//   node web/build.mjs <engine build folder> <page folder> [<threaded engine build folder>]
import {cpSync, existsSync, mkdirSync, rmSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [engineDir, out, threadsDir] = process.argv.slice(2);
if (!engineDir || !out) {
  console.error('usage: node web/build.mjs <engine build folder> <page folder> [<threaded engine build folder>]');
  process.exit(2);
}
for (const file of ['vireo.js', 'vireo.wasm']) {
  if (!existsSync(join(engineDir, file))) {
    console.error(`build.mjs: ${join(engineDir, file)} is missing (make build ARCH=wasm builds it)`);
    process.exit(1);
  }
}
const modules = join(here, 'node_modules');
if (!existsSync(join(modules, 'chess.js')) || !existsSync(join(modules, 'cm-chessboard'))) {
  console.error(`build.mjs: the page's packages are not installed in ${modules} (npm ci in web/)`);
  process.exit(1);
}

rmSync(out, {recursive: true, force: true});
mkdirSync(out, {recursive: true});
for (const file of ['index.html', 'app.js', 'engine.js', 'style.css']) cpSync(join(here, file), join(out, file));
const vendor = [
  ['chess.js/dist/esm/chess.js', 'chess.js/chess.js'],
  ['chess.js/LICENSE', 'chess.js/LICENSE'],
  ['cm-chessboard/src', 'cm-chessboard/src'],
  ['cm-chessboard/assets', 'cm-chessboard/assets'],
  ['cm-chessboard/LICENSE', 'cm-chessboard/LICENSE'],
];
for (const [from, to] of vendor) cpSync(join(modules, from), join(out, 'vendor', to), {recursive: true});
for (const file of ['vireo.js', 'vireo.wasm']) cpSync(join(engineDir, file), join(out, file));
const threads = Boolean(threadsDir) && existsSync(join(threadsDir, 'vireo.worker.js'));
if (threadsDir && !threads) console.error(`build.mjs: no threaded engine in ${threadsDir}; the page has one thread`);
if (threads) {
  mkdirSync(join(out, 'threads'));
  for (const file of ['vireo.js', 'vireo.wasm', 'vireo.worker.js']) cpSync(join(threadsDir, file), join(out, 'threads', file));
}
writeFileSync(join(out, 'builds.json'), JSON.stringify({threads}) + '\n');
console.log(`The page is in ${out}`);
