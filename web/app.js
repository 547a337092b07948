// The page: a board to move on (by drag or click), the game with its FEN and PGN, analysis of the
// board's position in up to five lines, games against Vireo on a clock, and the engine's messages.
import {Chess, validateFen} from './vendor/chess.js/chess.js';
import {Chessboard, COLOR, FEN, INPUT_EVENT_TYPE} from './vendor/cm-chessboard/src/Chessboard.js';
import {Markers, MARKER_TYPE} from './vendor/cm-chessboard/src/extensions/markers/Markers.js';
import {Arrows, ARROW_TYPE} from './vendor/cm-chessboard/src/extensions/arrows/Arrows.js';
import {PromotionDialog} from './vendor/cm-chessboard/src/extensions/promotion-dialog/PromotionDialog.js';
import {Engine} from './engine.js';

const $ = (id) => document.getElementById(id);

// The threaded build where the page may share memory between workers and the build is there (the
// page's builds.json says which builds it holds).
async function engine_url() {
  if (!self.crossOriginIsolated) return 'vireo.js';
  const builds = await fetch('builds.json').then((r) => r.json(), () => ({}));
  return builds.threads ? 'threads/vireo.js' : 'vireo.js';
}

const engine = new Engine(await engine_url());
let game = new Chess();
let startFen = game.fen();
let mode = 'analyse';
let analysing = false;
let lines = [];      // the analysis lines of the current search, by multipv - 1
let play = null;     // the game against Vireo while it runs: {human, clock: {w, b}, increment, since, timer}
let ready = false;

const board = new Chessboard($('board'), {
  position: FEN.start,
  assetsUrl: './vendor/cm-chessboard/assets/',
  style: {cssClass: 'default', pieces: {file: 'pieces/standard.svg'}, animationDuration: 150},
  extensions: [{class: Markers, props: {autoMarkers: MARKER_TYPE.frame}}, {class: Arrows}, {class: PromotionDialog}],
});

// ---- Messages and the console ----------------------------------------------------------------------

// How the engine's error lines begin or what they say, besides its "info string" notices.
const Complaint = /^(Option |No such option|Unknown command|Unable to|Failed to|Out of memory)|refused|invalid/i;

function message(text, kind = 'engine') {
  const item = document.createElement('li');
  item.className = kind;
  item.textContent = text;
  $('messages').prepend(item);
  while ($('messages').children.length > 30) $('messages').lastChild.remove();
}

function log(text, sent) {
  const pre = $('log');
  pre.textContent += (sent ? '> ' : '') + text + '\n';
  if (pre.textContent.length > 60000) pre.textContent = pre.textContent.slice(-40000);
  pre.scrollTop = pre.scrollHeight;
}

engine.listen((line) => {
  // Search lines are many: the console shows the others, and the last line of each depth.
  if (line.type === 'sent') return log(line.text, true);
  if (line.type !== 'info' || !line.pv || line.multipv === 1) log(line.text, false);
  switch (line.type) {
    case 'banner':
      $('threads-box').hidden = !/threads/i.test(line.text);
      break;
    case 'uciok':
      engine.send('setoption name UCI_ShowWDL value true');
      engine.send('isready');
      break;
    case 'readyok':
      if (!ready) {
        ready = true;
        status('Ready', 'ready');
      }
      break;
    case 'notice':
      message(line.notice);
      break;
    case 'message':
      // The engine's complaints; the rest (tables of "eval", boards of "d") is for the console.
      if (Complaint.test(line.text)) message(line.text);
      break;
    case 'failure':
      status('The engine cannot run here', 'failed');
      message(line.text, 'page');
      break;
  }
});
engine.send('uci');

function status(text, state) {
  $('engine-status').textContent = text;
  $('engine-status').dataset.state = state;
}

$('console').addEventListener('submit', (e) => {
  e.preventDefault();
  const command = $('command').value.trim();
  if (command) engine.send(command);
  $('command').value = '';
});

// ---- The game and the board ------------------------------------------------------------------------

// The position command of the game as it stands.
function position_command() {
  const moves = game.history({verbose: true}).map((m) => m.from + m.to + (m.promotion || ''));
  return `position fen ${startFen}` + (moves.length ? ' moves ' + moves.join(' ') : '');
}

function show_game() {
  board.setPosition(game.fen(), true);
  board.removeArrows();
  board.removeMarkers(MARKER_TYPE.frame);
  const last = game.history({verbose: true}).at(-1);
  if (last) {
    board.addMarker(MARKER_TYPE.frame, last.from);
    board.addMarker(MARKER_TYPE.frame, last.to);
  }
  $('fen').value = game.fen();
  $('pgn').value = pgn_text();
  const list = $('moves');
  list.textContent = '';
  const history = game.history();
  const firstBlack = startFen.split(' ')[1] === 'b';
  const firstNumber = Number(startFen.split(' ')[5]) || 1;
  for (let i = 0; i < history.length; i++) {
    const item = document.createElement('li');
    item.textContent = history[i];
    item.dataset.ply = String(i + 1);
    const number = firstNumber + Math.floor((i + (firstBlack ? 1 : 0)) / 2);
    if ((i + (firstBlack ? 1 : 0)) % 2 === 0) item.dataset.number = number + '.';
    else if (i === 0) item.dataset.number = number + '...';
    list.append(item);
  }
  $('result').textContent = outcome() || '';
}

// The game in PGN, with the names of a game against Vireo and without the roster's empty tags.
function pgn_text() {
  const date = new Date();
  game.setHeader('Event', play ? 'Game against Vireo' : 'Analysis with Vireo');
  game.setHeader('Date', `${date.getFullYear()}.${String(date.getMonth() + 1).padStart(2, '0')}.${String(date.getDate()).padStart(2, '0')}`);
  if (play) {
    game.setHeader('White', play.human === 'w' ? 'Player' : 'Vireo');
    game.setHeader('Black', play.human === 'b' ? 'Player' : 'Vireo');
  }
  if (startFen !== new Chess().fen()) {
    game.setHeader('SetUp', '1');
    game.setHeader('FEN', startFen);
  }
  return game.pgn().replace(/^\[(Site|Round|White|Black) "\?"\]\n/gm, '');
}

// What ended the game on the board, or null.
function outcome() {
  if (game.isCheckmate()) return (game.turn() === 'w' ? 'Black' : 'White') + ' wins: checkmate.';
  if (game.isStalemate()) return 'Draw: stalemate.';
  if (game.isInsufficientMaterial()) return 'Draw: neither side can mate.';
  if (game.isThreefoldRepetition()) return 'Draw: the same position a third time.';
  if (game.isDrawByFiftyMoves()) return 'Draw: fifty moves without a capture or a pawn move.';
  return null;
}

// A move played on the board or by the engine; false when it is not legal.
function play_move(move) {
  if (!try_move(move)) return false;
  show_game();
  after_move();
  return true;
}

function try_move(move) {
  try {
    game.move(move);
    return true;
  } catch {
    return false;
  }
}

let promoting = false;  // a pawn waits on the last rank for the player's choice of piece
board.enableMoveInput((event) => {
  switch (event.type) {
    case INPUT_EVENT_TYPE.moveInputStarted: {
      if (promoting || (play && game.turn() !== play.human)) return false;
      const moves = game.moves({square: event.squareFrom, verbose: true});
      board.addLegalMovesMarkers(moves);
      return moves.length > 0;
    }
    case INPUT_EVENT_TYPE.validateMoveInput: {
      board.removeLegalMovesMarkers();
      const moves = game.moves({square: event.squareFrom, verbose: true}).filter((m) => m.to === event.squareTo);
      if (!moves.length) return false;
      if (!moves[0].promotion) return try_move({from: event.squareFrom, to: event.squareTo});
      promoting = true;
      board.showPromotionDialog(event.squareTo, game.turn() === 'w' ? COLOR.white : COLOR.black, (result) => {
        promoting = false;
        if (result && result.piece) play_move({from: event.squareFrom, to: event.squareTo, promotion: result.piece.charAt(1)});
        else show_game();
      });
      return true;
    }
    case INPUT_EVENT_TYPE.moveInputCanceled:
      board.removeLegalMovesMarkers();
      break;
    case INPUT_EVENT_TYPE.moveInputFinished:
      // The board shows what the player did; the game's position (castling, en passant) replaces it.
      if (event.legalMove && !promoting) {
        show_game();
        after_move();
      }
      break;
  }
  return true;
});

function set_game(chess, fen) {
  end_game_against_vireo(null);
  game = chess;
  startFen = fen;
  show_game();
  after_move();
}

$('new-game').onclick = () => set_game(new Chess(), new Chess().fen());
$('take-back').onclick = () => {
  if (play) return;
  game.undo();
  show_game();
  after_move();
};
$('flip').onclick = () => board.setOrientation(board.getOrientation() === COLOR.white ? COLOR.black : COLOR.white);
$('set-fen').onclick = () => {
  const fen = $('fen').value.trim();
  const check = validateFen(fen);
  if (!check.ok) return message(`Not a position the page can set up: ${check.error}`, 'page');
  set_game(new Chess(fen), fen);
};
$('load-pgn').onclick = () => {
  const chess = new Chess();
  try {
    chess.loadPgn($('pgn').value);
  } catch (e) {
    return message(`Not a game the page can read: ${e.message}`, 'page');
  }
  const fen = chess.getHeaders().FEN || new Chess().fen();
  set_game(chess, fen);
};
$('moves').onclick = (e) => {
  // A click on a move goes back to the position after it (the later moves are dropped).
  const ply = Number(e.target.dataset?.ply);
  if (!ply || play) return;
  while (game.history().length > ply) game.undo();
  show_game();
  after_move();
};

// ---- Analysis --------------------------------------------------------------------------------------

function white_view(line) {
  const black = game.turn() === 'b';
  const score = line.score && (line.score.mate !== undefined ? {mate: black ? -line.score.mate : line.score.mate}
                                                              : {cp: black ? -line.score.cp : line.score.cp});
  const wdl = line.wdl && (black ? [line.wdl[2], line.wdl[1], line.wdl[0]] : line.wdl);
  return {score, wdl};
}

function score_text(score) {
  if (!score) return '';
  if (score.mate !== undefined) return score.mate > 0 ? `#${score.mate}` : score.mate < 0 ? `#-${-score.mate}` : '#0';
  return (score.cp > 0 ? '+' : '') + (score.cp / 100).toFixed(2);
}

// The moves of a line in the notation players read, from the position analysed.
function san_line(fen, pv) {
  const chess = new Chess(fen);
  const out = [];
  for (const uci of pv.slice(0, 12)) {
    try {
      const m = chess.move({from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4]});
      out.push(m.san);
    } catch {
      break;
    }
  }
  return out.join(' ');
}

function show_lines(fen) {
  const body = $('lines').tBodies[0];
  body.textContent = '';
  for (const line of lines) {
    if (!line) continue;
    const {score, wdl} = white_view(line);
    const row = body.insertRow();
    row.insertCell().textContent = score_text(score) + (line.bound ? (line.bound === 'lowerbound' ? ' (at least)' : ' (at most)') : '');
    row.insertCell().textContent = wdl ? wdl.map((x) => Math.round(x / 10) + '%').join(' / ') : '';
    row.insertCell().textContent = String(line.depth);
    row.insertCell().textContent = san_line(fen, line.pv);
  }
  const best = lines[0];
  board.removeArrows();
  if (best && best.pv.length) board.addArrow(ARROW_TYPE.info, best.pv[0].slice(0, 2), best.pv[0].slice(2, 4));
}

function start_analysis() {
  if (!analysing || play) return;
  const fen = game.fen();
  if (outcome()) {
    // A finished game has nothing left to analyse.
    engine.stop();
    lines = [];
    return show_lines(fen);
  }
  lines = [];
  show_lines(fen);
  $('depth').textContent = '-';
  engine.search({
    setup: [`setoption name MultiPV value ${$('multipv').value}`, position_command()],
    go: 'go infinite',
    info(line) {
      if (!line.pv || line.score === undefined) return;
      lines[line.multipv - 1] = line;
      $('depth').textContent = String(line.depth);
      if (line.nps) $('nps').textContent = nps_text(line.nps);
      show_lines(fen);
    },
  });
}

function nps_text(nps) {
  return nps >= 1e6 ? (nps / 1e6).toFixed(2) + ' M nodes/s' : Math.round(nps / 1e3) + ' k nodes/s';
}

function set_analysing(on) {
  analysing = on;
  $('analyse').setAttribute('aria-pressed', String(on));
  $('analyse').textContent = on ? 'Stop analysis' : 'Start analysis';
  if (on) start_analysis();
  else engine.stop();
}

$('analyse').onclick = () => set_analysing(!analysing);
$('multipv').onchange = () => start_analysis();

// ---- Games against Vireo ---------------------------------------------------------------------------

function clock_text(ms) {
  const s = Math.max(0, Math.ceil(ms / 100) / 10);
  const minutes = Math.floor(s / 60), seconds = s - minutes * 60;
  return `${minutes}:${seconds < 10 ? '0' : ''}${s < 20 ? seconds.toFixed(1) : Math.floor(seconds)}`;
}

function show_clocks() {
  if (!play) return;
  const now = performance.now(), turn = game.turn();
  const left = (side) => play.clock[side] - (side === turn ? now - play.since : 0);
  const bottom = board.getOrientation() === COLOR.white ? 'w' : 'b', top = bottom === 'w' ? 'b' : 'w';
  for (const [id, side] of [['clock-bottom', bottom], ['clock-top', top]]) {
    const el = $(id);
    el.hidden = false;
    el.textContent = (side === 'w' ? 'White ' : 'Black ') + clock_text(left(side));
    el.classList.toggle('running', side === turn);
  }
  if (left(turn) <= 0) end_game_against_vireo((turn === 'w' ? 'Black' : 'White') + ' wins on time.');
}

function engine_move() {
  const side = game.turn();
  engine.search({
    setup: [position_command()],
    go: `go wtime ${Math.round(play.clock.w)} btime ${Math.round(play.clock.b)} winc ${play.increment} binc ${play.increment}`,
    done(line) {
      if (!play || game.turn() !== side) return;
      const m = line.move;
      if (!play_move({from: m.slice(0, 2), to: m.slice(2, 4), promotion: m[4]}))
        message(`Vireo played ${m}, which is not legal here: the game stops.`, 'page'), end_game_against_vireo(null);
    },
  });
}

// The turn passes: the clocks are charged, the game may be over, the engine may move or analyse.
function after_move() {
  if (play) {
    const now = performance.now(), mover = game.turn() === 'w' ? 'b' : 'w';
    play.clock[mover] += play.increment - (now - play.since);
    play.since = now;
    const over = outcome();
    if (over) return end_game_against_vireo(over);
    show_clocks();
    if (game.turn() !== play.human) engine_move();
  } else {
    start_analysis();
  }
}

function configure_strength() {
  if ($('strength-kind').value === 'rating') {
    engine.send('setoption name Skill Level value 20');
    engine.send('setoption name UCI_LimitStrength value true');
    engine.send(`setoption name UCI_Elo value ${$('rating').value}`);
  } else {
    engine.send('setoption name UCI_LimitStrength value false');
    engine.send(`setoption name Skill Level value ${$('level').value}`);
  }
}

$('start-game').onclick = () => {
  engine.stop();
  const minutes = Number($('clock-minutes').value), increment = Number($('clock-increment').value);
  if (!(minutes > 0) || !(increment >= 0)) return message('The clock needs a time above zero.', 'page');
  configure_strength();
  engine.send('ucinewgame');
  game = new Chess();
  startFen = game.fen();
  const human = $('play-side').value;
  board.setOrientation(human === 'w' ? COLOR.white : COLOR.black);
  play = {human, clock: {w: minutes * 60000, b: minutes * 60000}, increment: increment * 1000, since: performance.now()};
  play.timer = setInterval(show_clocks, 100);
  $('resign').disabled = false;
  $('start-game').disabled = true;
  show_game();
  show_clocks();
  if (human !== 'w') engine_move();
};

$('resign').onclick = () => end_game_against_vireo(`${play.human === 'w' ? 'Black' : 'White'} wins: you resigned.`);

function end_game_against_vireo(result) {
  if (!play) return;
  clearInterval(play.timer);
  play = null;
  engine.stop();
  // Vireo plays at full strength again for the analysis.
  engine.send('setoption name UCI_LimitStrength value false');
  engine.send('setoption name Skill Level value 20');
  $('resign').disabled = true;
  $('start-game').disabled = false;
  $('clock-top').hidden = $('clock-bottom').hidden = true;
  if (result) {
    $('result').textContent = result;
    message(result, 'page');
  }
}

$('strength-kind').onchange = () => {
  const rating = $('strength-kind').value === 'rating';
  $('rating-box').hidden = !rating;
  $('level-box').hidden = rating;
};
$('level').oninput = () => { $('level-shown').textContent = $('level').value; };

// ---- Tabs and settings -----------------------------------------------------------------------------

function set_mode(next) {
  mode = next;
  $('tab-analyse').setAttribute('aria-selected', String(mode === 'analyse'));
  $('tab-play').setAttribute('aria-selected', String(mode === 'play'));
  $('analyse-pane').hidden = mode !== 'analyse';
  $('play-pane').hidden = mode !== 'play';
  if (mode === 'play') set_analysing(false);
  else end_game_against_vireo(null);
}
$('tab-analyse').onclick = () => set_mode('analyse');
$('tab-play').onclick = () => set_mode('play');

$('evaluation').onchange = () => {
  engine.send(`setoption name Use NNUE value ${$('evaluation').value === 'network'}`);
  start_analysis();
};
// The engine says itself when a size or a count is beyond what it can have (see the messages).
$('hash').onchange = () => {
  engine.send(`setoption name Hash value ${$('hash').value}`);
  engine.send('isready');
  start_analysis();
};
$('threads').onchange = () => {
  engine.send(`setoption name Threads value ${$('threads').value}`);
  engine.send('isready');
  start_analysis();
};

show_game();
