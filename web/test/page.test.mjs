// The page in a real browser (headless Chromium, driven by Playwright): it starts the engine, answers a
// move on the board with a legal one, analyses deeper and deeper, shows three lines at MultiPV 3,
// switches the evaluation, and shows the engine's error lines as messages -- served as most servers
// serve it, with one search thread; served cross-origin isolated, it searches with several. A
// screenshot of the page at the end of each test goes to the screenshot folder.
//
//   node --test web/test/      VIREO_WEB_PAGE   the assembled page (default build-wasm/web)
//                              VIREO_CHROMIUM   the browser (default: chromium found on PATH)
//                              VIREO_WEB_SHOTS  the screenshots (default build-wasm/web-test)
import {after, afterEach, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {accessSync, constants, mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {delimiter, dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';
import {Chess} from 'chess.js';
import {serve} from '../serve.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const pageDir = resolve(process.env.VIREO_WEB_PAGE || join(repo, 'build-wasm', 'web'));
const shots = resolve(process.env.VIREO_WEB_SHOTS || join(repo, 'build-wasm', 'web-test'));

function find_chromium() {
  if (process.env.VIREO_CHROMIUM) return process.env.VIREO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  throw new Error('no chromium on PATH (apt-get install chromium, or set VIREO_CHROMIUM)');
}

let server, isolatedServer, browser, page, profile;
const seen = [];  // errors of the page itself: none may happen

before(async () => {
  mkdirSync(shots, {recursive: true});
  server = await serve(pageDir, 0, {isolated: false});
  isolatedServer = await serve(pageDir, 0, {isolated: true});
  profile = mkdtempSync(join(tmpdir(), 'vireo-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: find_chromium(), headless: true, args, viewport: {width: 1280, height: 900},
  });
  browser = context;
  page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => seen.push(e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
});

after(async () => {
  await browser?.close();
  server?.close();
  isolatedServer?.close();
  if (profile) rmSync(profile, {recursive: true, force: true});
});

afterEach(async (t) => {
  await page?.screenshot({path: join(shots, t.name.replace(/[^a-z0-9]+/gi, '-') + '.png'), fullPage: true});
  assert.deepEqual(seen, [], 'the page raised no error');
});

const text = (selector) => page.locator(selector).innerText();
const waitFor = (fn, arg, timeout = 20000) => page.waitForFunction(fn, arg, {timeout});
// The depth the analysis has reached, 0 before the first line.
const depth = async () => Number(await text('#depth')) || 0;

test('the page starts the engine', async () => {
  await waitFor(() => document.getElementById('engine-status').dataset.state === 'ready');
  assert.match(await page.locator('#log').textContent(), /^Vireo \S+ WASM SIMD NUMA/m);
  assert.equal(await page.locator('#threads-box').isHidden(), true);
});

test('a move on the board gets a legal answer from the engine', async () => {
  await page.click('#tab-play');
  await page.fill('#clock-minutes', '1');
  await page.fill('#clock-increment', '0');
  await page.click('#start-game');
  // By click, as a player does it: the piece, then its square.
  await page.click('[data-square="e2"]');
  await page.click('[data-square="e4"]');
  await waitFor(() => document.querySelectorAll('#moves li').length >= 2);
  const moves = (await page.locator('#moves li').allInnerTexts()).map((m) => m.trim());
  const chess = new Chess();
  assert.equal(chess.move(moves[0]).lan, 'e2e4');
  assert.ok(chess.moves().includes(moves[1]), `${moves[1]} is a legal reply to 1. e4`);
  assert.match(await text('#clock-top'), /^Black \d+:\d\d/);
  await page.click('#resign');
  assert.match(await text('#result'), /White wins: you resigned|Black wins: you resigned/);
});

test('analysis goes deeper while it runs', async () => {
  await page.click('#tab-analyse');
  await page.click('#new-game');
  await page.click('#analyse');
  await waitFor(() => Number(document.getElementById('depth').textContent) >= 1);
  const first = await depth();
  await waitFor((d) => Number(document.getElementById('depth').textContent) >= d + 4, first);
  assert.ok((await depth()) >= first + 4);
  assert.match(await text('#nps'), /\d+(\.\d+)? [kM] nodes\/s/);
  assert.match(await text('#lines tbody'), /[+-]\d+\.\d\d|#-?\d+/);
});

test('MultiPV 3 shows three lines', async () => {
  await page.selectOption('#multipv', '3');
  await waitFor(() => document.querySelectorAll('#lines tbody tr').length === 3);
  // Score, odds, depth and moves of each line, read at one moment.
  const rows = await page.$$eval('#lines tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, 3);
  const firstMoves = rows.map((cells) => cells[3].split(' ')[0]);
  assert.equal(new Set(firstMoves).size, 3, `three different first moves: ${firstMoves}`);
  for (const [score, odds, d] of rows) {
    assert.match(score, /^([+-]?\d+\.\d\d|#-?\d+)/);
    assert.match(odds, /^\d+% \/ \d+% \/ \d+%$/);
    assert.ok(Number(d) >= 1);
  }
});

test('the evaluation switches to the network and back', async () => {
  await page.selectOption('#evaluation', 'network');
  await waitFor(() => Number(document.getElementById('depth').textContent) >= 8);
  await page.locator('#console-box summary').click();
  await page.fill('#command', 'eval');
  await page.click('#console button');
  await waitFor(() => /Network evaluation: .* in use/.test(document.getElementById('log').textContent));
  await page.selectOption('#evaluation', 'classic');
  await page.fill('#command', 'eval');
  await page.click('#console button');
  await waitFor(() => (document.getElementById('log').textContent.match(/Final evaluation:/g) || []).length >= 2);
  const log = await page.locator('#log').textContent();
  assert.ok(log.includes('> setoption name Use NNUE value true'));
  assert.ok(log.includes('> setoption name Use NNUE value false'));
  assert.doesNotMatch(log.slice(log.lastIndexOf('> setoption name Use NNUE value false')), /in use/);
});

test("the engine's error lines reach the page as messages", async () => {
  await page.fill('#hash', '4096');
  await page.press('#hash', 'Enter');
  await waitFor(() => /Option Hash: value "4096" refused/.test(document.getElementById('messages').textContent));
  await page.fill('#command', 'position fen 8/8/8/8/8/8/8/8 w - - 0 1');
  await page.click('#console button');
  await waitFor(() => /Invalid FEN/.test(document.getElementById('messages').textContent));
  // The worker still answers.
  await page.click('#analyse');
  await page.fill('#command', 'isready');
  await page.click('#console button');
  await waitFor(() => (document.getElementById('log').textContent.match(/^readyok$/gm) || []).length >= 2);
});

test('served cross-origin isolated, the page searches with several threads', async (t) => {
  const builds = await (await fetch(`http://127.0.0.1:${isolatedServer.address().port}/builds.json`)).json();
  if (!builds.threads) return t.skip('the page holds no threaded engine (make web builds it)');
  await page.goto(`http://127.0.0.1:${isolatedServer.address().port}/`);
  await waitFor(() => document.getElementById('engine-status').dataset.state === 'ready');
  assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
  assert.match(await page.locator('#log').textContent(), /^Vireo \S+ WASM SIMD THREADS/m);
  await page.fill('#threads', '2');
  await page.press('#threads', 'Enter');
  await page.click('#analyse');
  await waitFor(() => Number(document.getElementById('depth').textContent) >= 10);
  assert.doesNotMatch(await text('#messages'), /refused/);
  assert.match(await page.locator('#log').textContent(), /^> setoption name Threads value 2$/m);
});
