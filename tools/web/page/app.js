// The Marlquin page: everything it shows comes from marlquin-web's event
// stream; everything it does is a POST with the access token in a header.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

// The camera's own coordinates, which tracking records use whatever size a
// dumped frame has.
const CAMERA_COLUMNS = 80,
  CAMERA_ROWS = 143;
const SCALE = 4; // screen pixels per frame pixel
const PLOT_SECONDS = 30;
const TRACE_LIMIT = 200000; // characters kept in the trace pane

// What the page has, also read by the browser tests and the benchmark.
const view = (window.marlquin = {
  frame: null, // {id, width, height, pan, tilt, ...} of the frame on the canvas
  pixels: null, // its ImageData
  png: null, // its PNG file, as marlquin-web sent it (a Blob)
  framesDrawn: 0,
  record: null, // the tracking record drawn over it, or beside it
  recordsDrawn: 0,
  boxesOnFrame: 0, // records drawn over the frame, taken where the frame was
  boxesApart: 0, // records drawn beside it, the camera having moved since
  picked: null, // {x, y, r, g, b}
  frameLatencies: [], // ms from the frame's last byte at marlquin-web to drawn
  trackLatencies: [], // ms from a record's arrival at marlquin-web to drawn
});
const history = []; // {t, pan, tilt}
let tracePaused = false;
// Frames that ended (whole or not): every end of a frame dump is told with
// an inactive progress event, which may come before the answer to the
// request that asked for it.
let dumpsEnded = 0;
let dumpEndWaiters = [];
let keepTaking = false; // the loop of "Keep taking frames" runs

const wallNow = () => performance.timeOrigin + performance.now();

// The error at the top says what failed last; it goes once the thing that
// failed (a request to the same path, or what marlquin-web names) works
// again.
let errorFrom = null;
function showError(text, time, from) {
  const when = time ? ' (' + new Date(time).toLocaleTimeString() + ')' : '';
  $('last-error').textContent = text ? 'Last error' + when + ': ' + text : '';
  errorFrom = text ? from || null : null;
}
function clearErrorFrom(from) {
  if (errorFrom === from) showError('');
}

// The answer, or null after showing why it failed; failed (when given)
// gets the reason instead of the top of the page.
async function post(path, body, failed) {
  const fail = failed || ((text) => showError(text, null, path));
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'X-Marlquin-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
  } catch (e) {
    fail('marlquin-web is not reachable');
    return null;
  }
  let answer = {};
  try {
    answer = await response.json();
  } catch (e) {
    /* no JSON */
  }
  if (!response.ok) {
    // Refused for the latch: that error goes once the latch is released.
    if (answer.latched && !failed) showError(answer.error, null, 'latch');
    else fail(answer.error || 'HTTP ' + response.status);
    return null;
  }
  clearErrorFrom(path);
  return answer;
}

// --- connections ----------------------------------------------------------------

function showPorts(ports) {
  let any = false;
  for (const item of document.querySelectorAll('#ports li')) {
    const port = ports[item.dataset.port];
    const up = !!(port && port.connected);
    any = any || up;
    item.classList.toggle('connected', up);
    item.title = (port ? 'port ' + port.port + ': ' : '') + (up ? 'connected' : 'not connected');
  }
  const note = $('reachability');
  note.hidden = any;
  note.textContent = any ? '' : 'bridge not reachable: trying again every second';
}

// --- the frame and its overlay ----------------------------------------------------

const frameCanvas = $('frame');
const frameContext = frameCanvas.getContext('2d');
const scratch = document.createElement('canvas');

function frameSize() {
  return view.frame ? [view.frame.width, view.frame.height] : [CAMERA_COLUMNS, CAMERA_ROWS];
}

function redraw() {
  const [w, h] = frameSize();
  if (frameCanvas.width !== w * SCALE || frameCanvas.height !== h * SCALE) {
    frameCanvas.width = w * SCALE;
    frameCanvas.height = h * SCALE;
  }
  frameContext.imageSmoothingEnabled = false;
  if (view.frame) {
    frameContext.drawImage(scratch, 0, 0, w * SCALE, h * SCALE);
  } else {
    frameContext.fillStyle = '#000';
    frameContext.fillRect(0, 0, frameCanvas.width, frameCanvas.height);
  }
  drawOverlay(w, h);
}

// The record gives the middle of mass and the box's size, not its corners:
// the box is drawn around the middle of mass, scale screen pixels to a
// pixel of a w x h frame.
function drawBox(context, record, w, h, scale) {
  const sx = (w / CAMERA_COLUMNS) * scale,
    sy = (h / CAMERA_ROWS) * scale;
  const cx = (record.mx - 0.5) * sx,
    cy = (record.my - 0.5) * sy;
  const bw = record.width * sx,
    bh = record.height * sy;
  context.lineWidth = 2;
  context.strokeStyle = '#00e5ff';
  context.strokeRect(cx - bw / 2, cy - bh / 2, bw, bh);
  context.strokeStyle = '#ffff00';
  context.beginPath();
  context.moveTo(cx - 8, cy);
  context.lineTo(cx + 8, cy);
  context.moveTo(cx, cy - 8);
  context.lineTo(cx, cy + 8);
  context.stroke();
}

// A record says where the target is as the camera sees it at the record's
// pan and tilt: over a frame taken at another pan or tilt it would be drawn
// over the wrong part of the scene, so it is drawn beside the frame.
function takenWhereRecorded(record) {
  const frame = view.frame;
  return !frame || (record.pan === frame.pan && record.tilt === frame.tilt);
}

const APART_SCALE = 2; // screen pixels per frame pixel beside the frame

function drawOverlay(w, h) {
  const record = view.record;
  const apart = !!record && record.pixels > 0 && !takenWhereRecorded(record);
  $('moved').hidden = !apart;
  if (!record || record.pixels === 0) return;
  if (!apart) {
    drawBox(frameContext, record, w, h, SCALE);
    return;
  }
  $('moved-note').textContent =
    'camera moved since this frame: the frame was taken at pan ' +
    view.frame.pan +
    ', tilt ' +
    view.frame.tilt +
    '; the target is seen at pan ' +
    record.pan +
    ', tilt ' +
    record.tilt;
  const canvas = $('record-box'),
    context = canvas.getContext('2d');
  canvas.width = w * APART_SCALE;
  canvas.height = h * APART_SCALE;
  context.fillStyle = '#000';
  context.fillRect(0, 0, canvas.width, canvas.height);
  drawBox(context, record, w, h, APART_SCALE);
}

function timeText(ms) {
  return new Date(ms).toLocaleTimeString();
}

// Loads the frame that info describes; one that a newer frame has replaced
// meanwhile is refused (404), and the newer one's event loads that.
async function loadFrame(info) {
  let response;
  try {
    response = await fetch('/api/frame.png?id=' + info.id + '&token=' + encodeURIComponent(token));
  } catch (e) {
    showError('marlquin-web is not reachable');
    return;
  }
  if (!response.ok) return;
  const id = Number(response.headers.get('X-Frame-Id'));
  if (view.frame && id <= view.frame.id) return; // an older picture came late
  const png = await response.blob();
  const bitmap = await createImageBitmap(png);
  scratch.width = bitmap.width;
  scratch.height = bitmap.height;
  const context = scratch.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  view.pixels = context.getImageData(0, 0, bitmap.width, bitmap.height);
  view.frame = Object.assign({}, info, { id, width: bitmap.width, height: bitmap.height });
  view.png = png;
  $('save-frame').disabled = false;
  redraw();
  requestAnimationFrame(() => {
    view.framesDrawn++;
    if (info.id === id) view.frameLatencies.push(wallNow() - info.receivedAt);
    frameCanvas.dataset.frameId = String(id);
  });
  $('frame-info').textContent =
    'Taken ' +
    timeText(info.takenAt) +
    ' at pan ' +
    info.pan +
    ', tilt ' +
    info.tilt +
    '; ' +
    bitmap.width +
    ' × ' +
    bitmap.height +
    ' pixels, ' +
    info.bytes +
    ' bytes' +
    (info.irregular ? ' (irregular: ' + info.irregular + ')' : '');
}

// The frame shown, saved as the PNG file it came as.
function saveFrame() {
  if (!view.png) return;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(view.png);
  link.download = 'marlquin-frame-' + view.frame.id + '.png';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function showProgress(progress) {
  const box = $('progress');
  if (!progress || !progress.active) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  $('progress-fill').style.width = (100 * progress.fraction).toFixed(1) + '%';
  $('progress-text').textContent =
    progress.received > 0
      ? progress.received + ' of ' + progress.expected + ' bytes'
      : 'the camera is sending: ' +
        (progress.elapsedMs / 1000).toFixed(1) +
        ' s of ' +
        (progress.expectedMs / 1000).toFixed(1) +
        ' s';
}

function takeFrame() {
  return post('/api/frame');
}

// One frame after another while the box is ticked: each asked for once the
// last has ended.
async function keepTakingFrames() {
  if (keepTaking) return;
  keepTaking = true;
  while ($('keep-taking').checked) {
    const before = dumpsEnded;
    if (!(await takeFrame())) {
      $('keep-taking').checked = false;
      break;
    }
    if (dumpsEnded === before) {
      await new Promise((wake) => {
        dumpEndWaiters.push(wake);
        setTimeout(wake, 20000); // the frame's own time limit is 15 s
      });
    }
  }
  keepTaking = false;
}

// --- colour pick and tracking -------------------------------------------------------

function bounds() {
  if (!view.picked) return null;
  const t = Number($('tolerance').value);
  const clamp = (v) => Math.max(0, Math.min(255, v));
  const { r, g, b } = view.picked;
  return [clamp(r - t), clamp(r + t), clamp(g - t), clamp(g + t), clamp(b - t), clamp(b + t)];
}

function showBounds() {
  $('tolerance-value').textContent = $('tolerance').value;
  const range = bounds();
  $('bounds').textContent = range ? 'TC ' + range.join(' ') : 'none';
  $('track').disabled = !range;
}

frameCanvas.addEventListener('click', (event) => {
  if (!view.pixels) return;
  const box = frameCanvas.getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) / box.width) * view.pixels.width);
  const y = Math.floor(((event.clientY - box.top) / box.height) * view.pixels.height);
  if (x < 0 || y < 0 || x >= view.pixels.width || y >= view.pixels.height) return;
  const at = (y * view.pixels.width + x) * 4;
  const [r, g, b] = view.pixels.data.slice(at, at + 3);
  view.picked = { x, y, r, g, b };
  $('swatch').style.background = `rgb(${r}, ${g}, ${b})`;
  $('picked').textContent = `column ${x + 1}, row ${y + 1}: R ${r}, G ${g}, B ${b}`;
  showBounds();
});

function showRecord(record) {
  view.record = record;
  if (!record) return;
  redraw();
  if (record.pixels > 0) {
    if (takenWhereRecorded(record)) view.boxesOnFrame++;
    else view.boxesApart++;
  }
  requestAnimationFrame(() => {
    view.recordsDrawn++;
    view.trackLatencies.push(wallNow() - record.time);
  });
  $('record').textContent =
    record.pixels === 0
      ? 'Nothing of that colour in view (pan ' + record.pan + ', tilt ' + record.tilt + ').'
      : `Middle ${record.mx}, ${record.my}; box ${record.width} × ${record.height}; ` +
        `pixels ${record.pixels}, confidence ${record.confidence}; pan ${record.pan}, tilt ${record.tilt}`;
  history.push({ t: record.time, pan: record.pan, tilt: record.tilt });
  drawPlot();
}

function drawPlot() {
  const canvas = $('plot'),
    context = canvas.getContext('2d');
  const now = Date.now(),
    from = now - PLOT_SECONDS * 1000;
  while (history.length && history[0].t < from) history.shift();
  context.clearRect(0, 0, canvas.width, canvas.height);
  const x = (t) => ((t - from) / (PLOT_SECONDS * 1000)) * canvas.width;
  const y = (v) => canvas.height - (v / 255) * canvas.height;
  for (const [key, colour] of [
    ['pan', '#d32f2f'],
    ['tilt', '#1976d2'],
  ]) {
    context.strokeStyle = colour;
    context.beginPath();
    history.forEach((point, i) => {
      if (i === 0) context.moveTo(x(point.t), y(point[key]));
      else context.lineTo(x(point.t), y(point[key]));
    });
    context.stroke();
  }
}

$('tolerance').addEventListener('input', showBounds);
$('track').addEventListener('click', async () => {
  if (!view.picked) return;
  const answer = await post('/api/track', {
    r: view.picked.r,
    g: view.picked.g,
    b: view.picked.b,
    tolerance: Number($('tolerance').value),
    pan: Number($('pan').value),
    tilt: Number($('tilt').value),
  });
  if (answer) showError('');
});
$('stop-track').addEventListener('click', () => post('/api/track/stop'));

// --- rover -----------------------------------------------------------------------------

// A STOP that could not be sent or written stays on screen, in red, until
// a later one succeeds.
let stopFailedHere = '';
let serverStopFailure = null;
function showStopFailure() {
  const box = $('stop-failure');
  const text =
    stopFailedHere ||
    (serverStopFailure
      ? serverStopFailure.text + ' (' + timeText(serverStopFailure.time) + ')'
      : '');
  box.hidden = !text;
  box.textContent = text ? 'STOP failed: ' + text : '';
}
async function stopRover() {
  letGoOfEverything(false);
  const answer = await post('/api/stop', {}, (text) => {
    stopFailedHere = text;
  });
  if (answer) stopFailedHere = '';
  showStopFailure();
  return answer;
}
$('stop').addEventListener('click', stopRover);
$('release').addEventListener('click', () => post('/api/release'));

// Hold-to-drive: while a key or button is held, the drive request goes
// again every REPEAT_MS, well within marlquin-web's half second; letting go
// sends drive 0 at once.
const REPEAT_MS = 150;
const STEER_AMOUNT = 60;
const DEFAULT_SPEED = 60;
const KEYS = {
  ArrowUp: 'forward',
  w: 'forward',
  W: 'forward',
  ArrowDown: 'back',
  s: 'back',
  S: 'back',
  ArrowLeft: 'left',
  a: 'left',
  A: 'left',
  ArrowRight: 'right',
  d: 'right',
  D: 'right',
};
const held = new Set();
let repeatTimer = null;
let sentSteer = 0;
view.latched = false;
view.viewer = null;
view.drivesSent = 0;

function heldDrive() {
  const speed = Math.abs(Number($('drive').value)) || DEFAULT_SPEED;
  if (held.has('drive')) return Number($('drive').value);
  if (held.has('forward') !== held.has('back')) return held.has('forward') ? speed : -speed;
  return 0;
}
function heldSteer() {
  if (held.has('left') === held.has('right')) return 0;
  return held.has('left') ? -STEER_AMOUNT : STEER_AMOUNT;
}
function sendHeld() {
  const steer = heldSteer();
  if (steer !== sentSteer) {
    sentSteer = steer;
    post('/api/steer', { value: steer });
  }
  view.drivesSent++;
  const body = { value: heldDrive() };
  if (view.viewer !== null) body.viewer = view.viewer;
  post('/api/drive', body);
}
function showHeld() {
  for (const button of document.querySelectorAll('button.hold')) {
    button.classList.toggle('held', held.has(button.dataset.hold));
  }
}
function hold(what) {
  if (held.has(what)) return;
  if (view.latched) {
    showError('STOP is latched: press Release to drive again', null, 'latch');
    return;
  }
  held.add(what);
  showHeld();
  sendHeld();
  if (!repeatTimer) repeatTimer = setInterval(sendHeld, REPEAT_MS);
}
function letGo(what) {
  if (!held.delete(what)) return;
  showHeld();
  if (held.size === 0) {
    clearInterval(repeatTimer);
    repeatTimer = null;
  }
  sendHeld();
}
// The page lost the keyboard or was hidden: no key-up will come.
function letGoOfEverything(send = true) {
  if (held.size === 0) return;
  held.clear();
  showHeld();
  clearInterval(repeatTimer);
  repeatTimer = null;
  if (send) sendHeld();
}
for (const button of document.querySelectorAll('button.hold')) {
  button.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    button.setPointerCapture(event.pointerId);
    hold(button.dataset.hold);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(end, () => letGo(button.dataset.hold));
  }
}
window.addEventListener('blur', () => letGoOfEverything());
document.addEventListener('visibilitychange', () => {
  if (document.hidden) letGoOfEverything();
});

// Space and Escape stop the rover wherever the focus is, except that Space
// types a blank in a text field. A focused button would take Space as a
// click of its own on the key's release (Drive, again): both halves of the
// key press are kept from it. The drive keys work everywhere but in a text
// field.
const typing = (event) => event.target instanceof HTMLInputElement && event.target.type === 'text';
const stopKey = (event) => event.key === 'Escape' || (event.key === ' ' && !typing(event));
document.addEventListener('keydown', (event) => {
  if (stopKey(event)) {
    event.preventDefault();
    if (!event.repeat) stopRover();
    return;
  }
  if (KEYS[event.key] && !typing(event) && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    hold(KEYS[event.key]);
  }
});
document.addEventListener('keyup', (event) => {
  if (stopKey(event)) event.preventDefault();
  // Either spelling of a letter lets go (Shift may have changed meanwhile).
  if (KEYS[event.key]) letGo(KEYS[event.key]);
});

// One driver at a time. The "Drive" switch takes control and, while on,
// takes it again well within marlquin-web's idle time; a drive while nobody
// holds control takes it too. STOP is everyone's, control or not.
const CONTROL_REPEAT_MS = 1000;
view.page = 0; // this page's number, from its event stream
view.wantsControl = false;
let controlTimer = null;
function wantControl(on) {
  view.wantsControl = on;
  clearInterval(controlTimer);
  controlTimer = null;
  if (on) {
    const take = async () => {
      if (!view.wantsControl) return;
      if (!(await post('/api/control/take'))) wantControl(false);
    };
    take();
    controlTimer = setInterval(take, CONTROL_REPEAT_MS);
  }
  $('take-control').checked = on;
}
$('take-control').addEventListener('change', () => {
  const on = $('take-control').checked;
  wantControl(on);
  if (!on) post('/api/control/release');
});
function showControl(control) {
  const mine = !!control && control.page !== 0 && control.page === view.page;
  // Control went to another, or ended (STOP, release, a lapse): the switch
  // goes off rather than taking it again by itself.
  if (view.wantsControl && !mine && (control || view.holdsControl)) wantControl(false);
  view.holdsControl = mine;
  view.control = control;
  $('take-control').checked = mine || view.wantsControl;
  let text = 'Nobody drives';
  if (mine) {
    text = 'You drive';
  } else if (control) {
    const who = control.page ? 'Page ' + control.page : 'An API client';
    text = who + ' at ' + control.address + ' drives (since ' + timeText(control.since) + ')';
  }
  $('control').textContent = text;
}
function showViewers(count) {
  $('viewers').textContent = count + ' watching';
}

// What the rover is doing, from marlquin-web's state.
function showRover(rover) {
  if (!rover) return;
  showControl(rover.control);
  view.rover = rover;
  view.latched = rover.latched;
  document.body.classList.toggle('latched', rover.latched);
  $('release').disabled = !rover.latched;
  $('latch-note').hidden = !rover.latched;
  if (rover.latched) letGoOfEverything(false);
  else clearErrorFrom('latch');
  const strip = $('activity');
  strip.replaceChildren(
    ...rover.strip.map((text) => {
      const item = document.createElement('li');
      item.textContent = text;
      if (text === 'STOP latched') item.classList.add('latched');
      return item;
    }),
  );
  if (rover.notice) strip.title = rover.notice;
  serverStopFailure = rover.stopFailure;
  showStopFailure();
}

for (const id of ['drive', 'steer', 'pan', 'tilt']) {
  $(id).addEventListener('input', () => {
    $(id + '-value').textContent = $(id).value;
  });
}
$('send-steer').addEventListener('click', () =>
  post('/api/steer', { value: Number($('steer').value) }),
);
$('send-servos').addEventListener('click', () =>
  post('/api/servos', { pan: Number($('pan').value), tilt: Number($('tilt').value) }),
);
$('follow').addEventListener('click', () => post('/api/follow'));
$('take-frame').addEventListener('click', takeFrame);
$('save-frame').addEventListener('click', saveFrame);
$('keep-taking').addEventListener('change', () => {
  if ($('keep-taking').checked) keepTakingFrames();
});

// --- debug console -------------------------------------------------------------------

// Trace text is put on the screen once an animation frame, however many
// pieces came; while paused it is kept (up to the pane's limit) and shown
// on resuming.
let pendingTrace = '';
let traceFlushQueued = false;
function addTrace(text) {
  noteRecording(text);
  showTrace(text);
}
// Into the pane only (a note of this page's, not the bridge's text).
function showTrace(text) {
  pendingTrace += text;
  if (pendingTrace.length > TRACE_LIMIT) pendingTrace = pendingTrace.slice(-TRACE_LIMIT);
  if (!tracePaused && !traceFlushQueued) {
    traceFlushQueued = true;
    requestAnimationFrame(flushTrace);
  }
}
function flushTrace() {
  traceFlushQueued = false;
  if (tracePaused || !pendingTrace) return;
  const pane = $('trace');
  const atEnd = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
  let all = pane.textContent + pendingTrace;
  pendingTrace = '';
  if (all.length > TRACE_LIMIT) all = all.slice(all.length - TRACE_LIMIT);
  pane.textContent = all;
  if (atEnd) pane.scrollTop = pane.scrollHeight;
}
$('pause-trace').addEventListener('change', () => {
  tracePaused = $('pause-trace').checked;
  if (!tracePaused) flushTrace();
});
$('clear-trace').addEventListener('click', () => {
  view.skippedLines = 0;
  $('trace-skipped').textContent = '';
  $('trace').textContent = '';
  pendingTrace = '';
});
// --- recording ------------------------------------------------------------------------

// Whether the bridge records, as its trace tells it ("Recording to FILE",
// "Recording ended: FILE", "Recording not started: FILE: reason"; the page
// gets the trace without its carriage returns). A line may come in pieces,
// so the end of the trace so far is looked at.
let recordingFile = null;
let traceTail = '';
const RECORDING_LINE = /^Recording (to (.+)|ended: .*|not started: .*)\n$/;
function noteRecording(text) {
  for (const piece of text.split(/(?<=\n)/)) {
    traceTail = (traceTail + piece).slice(-300);
    if (!traceTail.endsWith('\n')) continue;
    const line = traceTail.slice(traceTail.lastIndexOf('\n', traceTail.length - 2) + 1);
    const match = line.match(RECORDING_LINE);
    if (match) recordingFile = match[2] !== undefined ? match[2] : null;
    traceTail = '';
  }
  $('recording-state').textContent = recordingFile === null ? '' : 'Recording to ' + recordingFile;
  $('record-session').textContent = recordingFile === null ? 'Record' : 'End recording';
}
function defaultRecordingFile() {
  const t = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return (
    'marlquin-' +
    t.getFullYear() +
    two(t.getMonth() + 1) +
    two(t.getDate()) +
    '-' +
    two(t.getHours()) +
    two(t.getMinutes()) +
    two(t.getSeconds()) +
    '.mcap'
  );
}
$('record-session').addEventListener('click', () => {
  if (recordingFile !== null) {
    post('/api/console', { line: 'record' });
    return;
  }
  const file = $('record-file').value.trim() || defaultRecordingFile();
  post('/api/console', { line: 'record ' + file });
});

$('console-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const line = $('console-line').value;
  if (await post('/api/console', { line })) $('console-line').value = '';
});

// --- the event stream ------------------------------------------------------------------

function applyState(state) {
  if (state.viewer !== undefined) view.viewer = state.viewer;
  if (state.page !== undefined) view.page = state.page;
  if (state.viewers !== undefined) showViewers(state.viewers);
  showPorts(state.ports);
  showRover(state.rover);
  // The drive in force, after a reload too.
  if (state.rover && state.rover.drive) {
    $('drive').value = state.rover.drive;
    $('drive-value').textContent = $('drive').value;
  }
  // Where the servos are, as the start of the next tracking request.
  for (const id of ['pan', 'tilt']) {
    $(id).value = state[id];
    $(id + '-value').textContent = $(id).value;
  }
  if (state.lastError) showError(state.lastError.text, state.lastError.time, 'server');
  else clearErrorFrom('server');
  if (state.frame && (!view.frame || state.frame.id > view.frame.id)) loadFrame(state.frame);
  showProgress(state.progress);
  if (state.tracking && state.tracking.record) showRecord(state.tracking.record);
  redraw();
}

function listen() {
  const events = new EventSource('/api/events?token=' + encodeURIComponent(token));
  const on = (name, handle) => events.addEventListener(name, (e) => handle(JSON.parse(e.data)));
  on('state', applyState);
  on('ports', showPorts);
  on('frame', loadFrame);
  on('progress', (progress) => {
    if (!progress.active) {
      dumpsEnded++;
      for (const wake of dumpEndWaiters.splice(0)) wake();
    }
    showProgress(progress);
  });
  on('track', showRecord);
  on('trace', (data) => addTrace(data.text));
  on('failure', (data) => {
    if (data.text) showError(data.text, data.time, 'server');
    else clearErrorFrom('server');
  });
  on('rover', showRover);
  on('viewers', (data) => showViewers(data.count));
  on('tracking', (data) => {
    if (!data.running) view.record = null;
    redraw();
  });
  // This page fell behind: it was sent the newest state, and trace lines
  // were skipped; the trace says how many, where they were.
  on('skipped', (data) => {
    view.skippedLines = (view.skippedLines || 0) + data.lines;
    showTrace(`\n[${data.lines} lines skipped]\n`);
    $('trace-skipped').textContent = `${view.skippedLines} lines skipped`;
  });
  events.onerror = () => {
    if (events.readyState === EventSource.CONNECTING) {
      showError('marlquin-web is not reachable; trying again');
    } else if (events.readyState === EventSource.CLOSED) {
      // Refused (marlquin-web restarted with a new token) or gone: the
      // browser does not try again by itself.
      showError(
        'marlquin-web refused or ended the event stream; if it was restarted, open the ' +
          'address it printed',
      );
      setTimeout(listen, 5000);
    }
  };
}

showBounds();
redraw();
listen();
