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
// drawing the frame before it meanwhile).
async function takeFrame(page) {
  const state = await rig.state();
  const before = state.frame ? state.frame.id : 0;
  await page.click('#take-frame');
  await expect(page.locator('#progress')).toBeVisible();  // the camera is sending
  await expect.poll(async () => Number(await page.locator('#frame').getAttribute('data-frame-id')),
                    {timeout: 20000}).toBeGreaterThan(before);
}

test('the page needs its token', async ({page}) => {
  const refused = await page.goto(rig.origin + '/');
  expect(refused.status()).toBe(401);
  const wrong = await page.goto(rig.origin + '/?token=' + '0'.repeat(rig.token.length));
  expect(wrong.status()).toBe(401);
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
  // Records come; each is drawn where it says the target is, and the
  // servos move as the target wanders.
  const seen = new Set();
  await expect.poll(async () => {
    const drawn = await page.evaluate(() => {
      const record = window.marlquin.record;
      if (!record || record.pixels === 0) return null;
      const cx = (record.mx - 0.5) * 4, cy = (record.my - 0.5) * 4;
      const pixel = Array.from(document.getElementById('frame').getContext('2d')
          .getImageData(cx + 5, cy - 1, 1, 1).data);
      return {pan: record.pan, tilt: record.tilt, pixel};
    });
    if (drawn) {
      expect(drawn.pixel).toEqual([255, 255, 0, 255]);  // the crosshair's arm
      seen.add(drawn.pan + ',' + drawn.tilt);
    }
    return seen.size;
  }, {timeout: 30000, intervals: [100]}).toBeGreaterThan(2);
  await expect(page.locator('#record')).toContainText('confidence');
  expect(await page.evaluate(() => window.marlquin.recordsDrawn)).toBeGreaterThan(2);

  await page.click('#stop-track');
  await rig.sim.waitFor('camera stream stopped\n');
});

test('STOP, the Space key and the Escape key stop the rover', async ({page}) => {
  await openPage(page);
  // Space and Escape come while the Drive button just clicked has the
  // focus: the key must stop the rover, not press that button once more.
  for (const press of [() => page.click('#stop'), () => page.keyboard.press('Space'),
                       () => page.keyboard.press('Escape')]) {
    const sent = rig.sim.count(DRIVE_PACKET);
    await page.locator('#drive').fill('60');
    await page.click('#send-drive');
    await expect.poll(() => rig.sim.count(DRIVE_PACKET)).toBeGreaterThan(sent);
    const stops = rig.sim.count(STOP_PACKET);
    const runs = rig.sim.count('rover state drive=0 ');
    const drives = rig.sim.count(DRIVE_PACKET);
    await press();
    await expect.poll(() => rig.sim.count(STOP_PACKET)).toBeGreaterThan(stops);
    await expect.poll(() => rig.sim.count('rover state drive=0 ')).toBeGreaterThan(runs);
    // One more packet, sent after the key: once it is there, a drive packet
    // sent by the key would be there too, as messages keep their order.
    const servos = rig.sim.count(SERVO_PACKET);
    await page.locator('#pan').fill('145');
    await page.locator('#tilt').fill('115');
    await page.click('#send-servos');
    await expect.poll(() => rig.sim.count(SERVO_PACKET)).toBeGreaterThan(servos);
    expect(rig.sim.count(DRIVE_PACKET)).toBe(drives);
  }
  await expect(page.locator('#drive-value')).toHaveText('0');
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
