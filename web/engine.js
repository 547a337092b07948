// The engine in a Web Worker, as any page can embed it: every message posted to the worker is one UCI
// command line, every message it posts back is one line the engine printed. This module adds the
// parsing of those lines and one search at a time.

// One line of the engine, parsed: {type, text, ...} with type "info" (depth, multipv, score {cp | mate},
// bound, wdl [w, d, l], nodes, nps, time, pv [uci moves]), "notice" (an "info string"), "bestmove" (move,
// ponder), "readyok", "uciok", "id", "option", "banner" or "message" (anything else: an error line of the
// engine, such as a refused option).
export function parseLine(text) {
  const words = text.trim().split(/\s+/);
  switch (words[0]) {
    case 'info':
      if (words[1] === 'string') return {type: 'notice', text, notice: text.replace(/^\s*info\s+string\s?/, '')};
      return parseInfo(words, text);
    case 'bestmove':
      return {type: 'bestmove', text, move: words[1], ponder: words[2] === 'ponder' ? words[3] : undefined};
    case 'readyok': case 'uciok':
      return {type: words[0], text};
    case 'id': case 'option':
      return {type: words[0], text};
    case 'Vireo':
      return {type: 'banner', text};
    default:
      return {type: 'message', text};
  }
}

function parseInfo(words, text) {
  const info = {type: 'info', text, multipv: 1};
  for (let i = 1; i < words.length; i++) {
    const w = words[i];
    if (w === 'pv') {
      info.pv = words.slice(i + 1);
      break;
    } else if (w === 'score') {
      const kind = words[++i], value = Number(words[++i]);
      info.score = kind === 'mate' ? {mate: value} : {cp: value};
      if (words[i + 1] === 'lowerbound' || words[i + 1] === 'upperbound') info.bound = words[++i];
    } else if (w === 'wdl') {
      info.wdl = [Number(words[i + 1]), Number(words[i + 2]), Number(words[i + 3])];
      i += 3;
    } else if (['depth', 'seldepth', 'multipv', 'nodes', 'nps', 'time', 'hashfull', 'tbhits'].includes(w)) {
      info[w] = Number(words[++i]);
    }
  }
  return info;
}

// A search to run: the commands that set it up (options, position), its "go", and what to do with its
// lines and its move. A search stopped to make way for another never calls done().
export class Engine {
  constructor(url) {
    this.listeners = new Set();
    this.running = null;   // the search that runs now
    this.waiting = null;   // the search to start once the running one has printed its move
    this.worker = new Worker(url);
    this.worker.onmessage = (e) => this.receive(String(e.data));
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.emit({type: 'failure', text: 'The engine could not run in this browser: ' + (e.message || 'no WebAssembly')});
    };
  }

  // listener(line) is called with every parsed line, and with {type: "sent"} for every command.
  listen(listener) { this.listeners.add(listener); }

  send(command) {
    this.emit({type: 'sent', text: command});
    this.worker.postMessage(command);
  }

  // Starts search {setup: [commands], go: "go ...", info(line), done(bestmove line)} once the running
  // one (if any) has stopped.
  search(search) {
    if (this.running) {
      this.waiting = search;
      this.stopRunning();
    } else {
      this.launch(search);
    }
  }

  // Stops the running search and forgets any waiting one; its move is not reported.
  stop() {
    this.waiting = null;
    if (this.running) this.stopRunning();
  }

  get busy() { return this.running !== null; }

  stopRunning() {
    if (this.running.cancelled) return;
    this.running.cancelled = true;
    this.send('stop');
  }

  launch(search) {
    this.running = search;
    for (const command of search.setup || []) this.send(command);
    this.send(search.go);
  }

  receive(text) {
    const line = parseLine(text);
    const search = this.running;
    if (line.type === 'info' && search && !search.cancelled && search.info) search.info(line);
    if (line.type === 'bestmove' && search) {
      this.running = null;
      if (!search.cancelled && search.done) search.done(line);
      if (this.waiting) {
        const next = this.waiting;
        this.waiting = null;
        this.launch(next);
      }
    }
    this.emit(line);
  }

  emit(line) {
    for (const listener of this.listeners) listener(line);
  }
}
