// The page in headless Chromium against marlquin-web, the bridge and the
// simulated camera and rover: what a person sees and does.
'use strict';

const {test, expect} = require('@playwright/test');
const {startRig} = require('./rig');

const SCALE = 4;  // screen pixels per frame pixel on the page
const DISC = {x: 40, y: 71};  // the simulated red target, 0-based frame pixel
const STOP_PACKET = 'rover packet FF 00 00 00 00 00 01 01 FF\n';
const DRIVE_PACKET = 'rover packet FF 3C 00 00 00 00 01 3D FF\n';  // drive 60
const SERVO_PACKET = 'rover packet FF 00 00 00 91 73 18 1C FF\n';  // pan 145, tilt 115

test.describe.configure({mode: 'serial'});

let rig;
test.beforeAll(async () => { rig = await startRig(); });
test.afterAll(async () => { if (rig) await rig.stop(); });

async function openPage(page) {
  await page.goto(rig.url);
  for (const port of ['debug', 'camera', 'rover', 'dump', 'track']) {
    await expect(page.locator(`#ports li[data-port="${port}"]`)).toHaveClass(/connected/);
  }
}

// The canvas pixel (x, y) as [r, g, b, a].
function canvasPixel(page, x, y) {
  return page.evaluate(([x, y]) =>
    Array.from(document.getElementById('frame').getContext('2d').getImageData(x, y, 1, 1).data), [x, y]);
}

// Takes a new frame and waits until the canvas shows it (the page may be
// drawing the frame before it meanwhile) and the frame has ended at
// marlquin-web too: what else needs the camera is refused (409) until then,
// which under an emulator can be a while after the picture is drawn.
async function takeFrame(page) {
  const state = await rig.state();
  const before = state.frame ? state.frame.id : 0;
  await page.click('#take-frame');
  await expect(page.locator('#progress')).toBeVisible();  // the camera is sending
  await expect.poll(async () => Number(await page.locator('#frame').getAttribute('data-frame-id')),
                    {timeout: 20000}).toBeGreaterThan(before);
  await expect.poll(async () => (await rig.state()).progress.active, {timeout: 20000}).toBe(false);
}

test('the page needs its token, and a browser without it is told what to open', async ({page}) => {
  const refused = await page.goto(rig.origin + '/');
  expect(refused.status()).toBe(401);
  await expect(page.locator('body')).toContainText('Open the address that marlquin-web printed');
  const wrong = await page.goto(rig.origin + '/?token=' + '0'.repeat(rig.token.length));
  expect(wrong.status()).toBe(401);
  await expect(page.locator('body')).toContainText('/?token=');
  // A script, which asks for no HTML, keeps its JSON refusal.
  const script = await fetch(rig.origin + '/api/state');
  expect(script.status).toBe(401);
  expect((await script.json()).error).toContain('access token');
  const loaded = await page.goto(rig.url);
  expect(loaded.status()).toBe(200);
  await expect(page.locator('h1')).toHaveText('Marlquin');
});

test('a frame appears on the canvas with sharp pixels', async ({page}) => {
  await openPage(page);
  await takeFrame(page);
  await expect(page.locator('#frame-info')).toContainText('80 × 143 pixels');
  // The disc's middle is red; the picture elsewhere has blue 128. Each
  // frame pixel is a SCALE x SCALE block of one colour.
  const middle = [DISC.x * SCALE + 1, DISC.y * SCALE + 1];
  expect(await canvasPixel(page, ...middle)).toEqual([240, 16, 16, 255]);
  const corner = await canvasPixel(page, 1, 1);
  expect(corner[2]).toBe(128);
  expect(await canvasPixel(page, 2, 2)).toEqual(corner);
});

test('"Keep taking frames" takes one after another', async ({page}) => {
  await openPage(page);
  const first = (await rig.state()).frame.id;
  await page.locator('#keep-taking').check();
  await expect.poll(async () => Number(await page.locator('#frame').getAttribute('data-frame-id')),
                    {timeout: 30000}).toBeGreaterThanOrEqual(first + 2);
  await page.locator('#keep-taking').uncheck();
  await expect.poll(async () => (await rig.state()).progress.active, {timeout: 20000}).toBe(false);
});

test('a click on the target fills in bounds around its colour, and tracking follows it', async ({page}) => {
  await openPage(page);
  await takeFrame(page);
  await page.locator('#frame').click({position: {x: DISC.x * SCALE + 2, y: DISC.y * SCALE + 2}});
  await expect(page.locator('#picked')).toContainText('R 240, G 16, B 16');
  await expect(page.locator('#bounds')).toHaveText('TC 210 255 0 46 0 46');
  await page.locator('#tolerance').fill('20');
  await expect(page.locator('#bounds')).toHaveText('TC 220 255 0 36 0 36');

  await page.click('#track');
  await expect(page.locator('#record')).toContainText('confidence');  // records come
  await expect(page.locator('#last-error')).toHaveText('');
  await rig.sim.waitFor('camera command TC 220 255 0 36 0 36\n');
  // Records come, and the servos move as the target wanders. A record
  // taken where the frame was is drawn over the frame, where it says the
  // target is; one taken after the camera moved is drawn beside the frame,
  // with a note, and not over it.
  const seen = new Set();
  await expect.poll(async () => {
    const drawn = await page.evaluate(() => {
      const {record, frame} = window.marlquin;
      if (!record || record.pixels === 0) return null;
      const arm = (canvas, scale) => {
        const cx = (record.mx - 0.5) * scale, cy = (record.my - 0.5) * scale;
        return Array.from(document.getElementById(canvas).getContext('2d')
            .getImageData(cx + 5, cy - 1, 1, 1).data);
      };
      return {pan: record.pan, tilt: record.tilt, framePan: frame.pan, frameTilt: frame.tilt,
              onFrame: arm('frame', 4), apart: arm('record-box', 2),
              note: document.getElementById('moved').hidden ? ''
                  : document.getElementById('moved-note').textContent};
    });
    if (drawn) {
      const yellow = [255, 255, 0, 255];  // the crosshair's arm
      if (drawn.pan === drawn.framePan && drawn.tilt === drawn.frameTilt) {
        expect(drawn.onFrame).toEqual(yellow);
        expect(drawn.note).toBe('');
      } else {
        expect(drawn.onFrame).not.toEqual(yellow);
        expect(drawn.apart).toEqual(yellow);
        expect(drawn.note).toContain('camera moved since this frame');
        expect(drawn.note).toContain(`taken at pan ${drawn.framePan}, tilt ${drawn.frameTilt}`);
      }
      seen.add(drawn.pan + ',' + drawn.tilt);
    }
    return seen.size;
  }, {timeout: 30000, intervals: [100]}).toBeGreaterThan(2);
  await expect(page.locator('#record')).toContainText('confidence');
  const counts = await page.evaluate(() => {
    const {recordsDrawn, boxesApart} = window.marlquin;
    return {recordsDrawn, boxesApart};
  });
  expect(counts.recordsDrawn).toBeGreaterThan(2);
  // The servos moved away from where the frame was taken: those records
  // were drawn beside it. (Whether one came while they were still there
  // depends on where the simulated target has wandered.)
  expect(counts.boxesApart).toBeGreaterThan(0);

  await page.click('#stop-track');
  await rig.sim.waitFor('camera stream stopped\n');
});

test('STOP, the Space key and the Escape key stop the rover', async ({page}) => {
  await openPage(page);
  // Space and Escape come while the Drive button just pressed has the
  // focus: the key must stop the rover, not press that button once more.
  await page.locator('#drive').fill('60');
  for (const press of [() => page.click('#stop'), () => page.keyboard.press('Space'),
                       () => page.keyboard.press('Escape')]) {
    const sent = rig.sim.count(DRIVE_PACKET);
    await page.locator('#send-drive').hover();
    await page.mouse.down();
    await expect.poll(() => rig.sim.count(DRIVE_PACKET)).toBeGreaterThan(sent);
    await page.mouse.up();
    await page.keyboard.down('ArrowUp');  // held while the STOP comes
    await expect.poll(() => rig.sim.count(DRIVE_PACKET)).toBeGreaterThan(sent + 1);
    const runs = rig.sim.count('rover state drive=0 ');
    await press();
    await expect(page.locator('#activity li.latched')).toHaveText('STOP latched');
    await expect.poll(() => rig.sim.count('rover state drive=0 ')).toBeGreaterThan(runs);
    const drives = rig.sim.count(DRIVE_PACKET);
    await page.keyboard.up('ArrowUp');
    // One more packet, sent after the key: once it is there, a drive packet
    // sent by the key would be there too, as messages keep their order.
    const servos = rig.sim.count(SERVO_PACKET);
    await page.locator('#pan').fill('145');
    await page.locator('#tilt').fill('115');
    await page.click('#send-servos');
    await expect.poll(() => rig.sim.count(SERVO_PACKET)).toBeGreaterThan(servos);
    expect(rig.sim.count(DRIVE_PACKET)).toBe(drives);
    await page.click('#release');
    await expect(page.locator('#release')).toBeDisabled();
  }
});

// What marlquin-web sends a page that fell behind, given to the page's
// first stream (a page behind cannot be made on loopback within a test's
// time: Chromium reads as fast as marlquin-web writes); the server's side
// is in the end-to-end tests.
test('a page that fell behind says how many trace lines it skipped', async ({page}) => {
  await page.route('**/api/events*', (route) => route.fulfill({
    status: 200,
    contentType: 'text/event-stream',
    body: 'retry: 200\n\nevent: trace\ndata: {"text": "before\\n"}\n\n' +
          'event: skipped\ndata: {"lines":12}\n\nevent: trace\ndata: {"text": "after\\n"}\n\n',
  }), {times: 1});
  await openPage(page);
  await expect(page.locator('#trace')).toContainText('before\n\n[12 lines skipped]\nafter');
  await expect(page.locator('#trace-skipped')).toHaveText('12 lines skipped');
  await page.click('#clear-trace');
  await expect(page.locator('#trace-skipped')).toHaveText('');
});

test('the trace pane shows the trace and takes console commands', async ({page}) => {
  await openPage(page);
  await page.click('#send-servos');
  await expect(page.locator('#trace')).toContainText('Processing Rover Command');
  await page.fill('#console-line', 'FC');
  await page.press('#console-line', 'Enter');
  await expect(page.locator('#trace')).toContainText('Flushing Camera');
  await expect(page.locator('#console-line')).toHaveValue('');
  await page.click('#clear-trace');
  await expect(page.locator('#trace')).toHaveText('');
  // Paused, the pane stands still; what came meanwhile shows on resuming.
  await page.check('#pause-trace');
  await page.fill('#console-line', 'RC GV');
  await page.press('#console-line', 'Enter');
  await rig.sim.waitFor('camera command GV\n');
  await expect(page.locator('#trace')).not.toContainText('Sending command to camera');
  await page.uncheck('#pause-trace');
  await expect(page.locator('#trace')).toContainText('Sending command to camera');
});

test('across a restart the page says the bridge is not reachable, then carries on', async ({page}) => {
  await openPage(page);
  await page.fill('#console-line', 'EXIT');
  await page.press('#console-line', 'Enter');
  await expect(page.locator('#reachability')).toHaveText(/bridge not reachable/);
  await expect(page.locator('#reachability')).toBeHidden({timeout: 20000});
  await openPage(page);
  const stops = rig.sim.count(STOP_PACKET);
  await page.click('#stop');
  await expect.poll(() => rig.sim.count(STOP_PACKET)).toBeGreaterThan(stops);
});

test('Record starts and ends a recording, and the page shows that it runs', async ({page}) => {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'marlquin-web-record-'));
  const file = path.join(folder, 'page.mcap');
  try {
    await openPage(page);
    await expect(page.locator('#recording-state')).toHaveText('');
    await page.fill('#record-file', file);
    await page.click('#record-session');
    await expect(page.locator('#recording-state')).toHaveText('Recording to ' + file);
    await expect(page.locator('#record-session')).toHaveText('End recording');
    await page.click('#record-session');
    await expect(page.locator('#recording-state')).toHaveText('');
    await expect(page.locator('#record-session')).toHaveText('Record');
    // A finished file: it ends with the closing magic.
    const bytes = fs.readFileSync(file);
    expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x4d, 0x43, 0x41, 0x50, 0x30, 0x0d, 0x0a]));
    expect(bytes.subarray(bytes.length - 8)).toEqual(bytes.subarray(0, 8));
  } finally {
    fs.rmSync(folder, {recursive: true, force: true});
  }
});
