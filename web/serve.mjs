// A static file server for the assembled page (`make web-serve`, and the browser test): the right types
// for .wasm and .mjs, nothing cached, and the two headers that make the page cross-origin isolated, so that
// a browser lets the threaded build share its memory between workers. Any other static server serves the
// page as well, with one search thread.
//
//   node web/serve.mjs <folder> [port]     (port 0 or none: a free one; the address is printed)
//   VIREO_NOT_ISOLATED=1 node web/serve.mjs ...   without the two headers, as most servers are
import {createServer} from 'node:http';
import {readFile, stat} from 'node:fs/promises';
import {extname, join, normalize, resolve, sep} from 'node:path';
import {pathToFileURL} from 'node:url';

const Types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.json': 'application/json',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
};

// Serves root on 127.0.0.1:port, cross-origin isolated or not; resolves to the server once it listens.
export function serve(root, port = 0, {isolated = true} = {}) {
  const top = resolve(root);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    let file = normalize(join(top, path));
    // Nothing outside the folder, whatever the path says.
    if (file !== top && !file.startsWith(top + sep)) return answer(response, 403, 'Forbidden');
    try {
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
      const body = await readFile(file);
      const headers = {'Content-Type': Types[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store'};
      if (isolated) {
        headers['Cross-Origin-Opener-Policy'] = 'same-origin';
        headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
      }
      response.writeHead(200, headers);
      response.end(body);
    } catch {
      answer(response, 404, 'Not found');
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done(server));
  });
}

function answer(response, code, text) {
  response.writeHead(code, {'Content-Type': 'text/plain; charset=utf-8'});
  response.end(text + '\n');
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, port] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node web/serve.mjs <folder> [port]');
    process.exit(2);
  }
  const wanted = port === undefined ? 0 : Number(port);
  if (!Number.isInteger(wanted) || wanted < 0 || wanted > 65535) {
    console.error(`serve.mjs: port "${port}" is no port number (0 to 65535)`);
    process.exit(2);
  }
  try {
    await stat(join(root, 'index.html'));
  } catch {
    console.error(`serve.mjs: ${root} holds no index.html (make web builds the page)`);
    process.exit(1);
  }
  const server = await serve(root, wanted, {isolated: !process.env.VIREO_NOT_ISOLATED}).catch((e) => {
    console.error(`serve.mjs: cannot listen on port ${wanted}: ${e.message}`);
    process.exit(1);
  });
  console.log(`Vireo's page: http://127.0.0.1:${server.address().port}/  (Ctrl-C ends)`);
}
