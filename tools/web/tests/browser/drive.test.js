// Driving from the page: hold-to-drive, the dead-man behind it, the
// latching STOP, and STOP within reach on a phone.
'use strict';

const {test, expect} = require('@playwright/test');
const {startRig} = require('./rig');

const STOP_PACKET = 'rover packet FF 00 00 00 00 00 01 01 FF';
const DRIVE_60 = 'rover packet FF 3C 00 00 00 00 01 3D FF';  // what a held key drives at
const SERVO_PACKET = 'rover packet FF 00 00 00 91 73 18 1C FF';  // pan 145, tilt 115

test.describe.configure({mode: 'serial'});

let rig;
test.beforeAll(async () => { rig = await startRig(); });
test.afterAll(async () => { if (rig) await rig.stop(); });
test.beforeEach(async () => {
  await rig.post('/api/release');
  // A script's drive holds control for a while after it; a page of the test
  // before lets go of it once its stream has ended.
  await rig.post('/api/control/release');
  await expect.poll(async () => {
    const state = await rig.state();
    return state.rover ? [state.rover.held, state.rover.control] : JSON.stringify(state);
  }).toEqual([false, null]);
});

async function openPage(page) {
  await page.goto(rig.url);
  await expect(page.locator('#ports li.connected')).toHaveCount(5);
  await expect.poll(() => page.evaluate(() => window.marlquin.viewer)).not.toBeNull();
}

// Once a servo packet sent after `from` has reached the rover, every packet
// sent before it has too: the packets of the rover line from `from` to it.
async function packetsUpToBarrier(from) {
  expect((await rig.post('/api/servos', {pan: 145, tilt: 115})).status).toBe(200);
  await expect.poll(() => rig.sim.lineFrom(from, SERVO_PACKET)).toBeTruthy();
  const lines = rig.sim.lines.slice(from);
  const barrier = lines.findIndex((line) => line.text.startsWith(SERVO_PACKET));
  return lines.slice(0, barrier).filter((line) => line.text.startsWith('rover packet'));
}

test('a key held drives for as long as it is held, and its release stops', async ({page}) => {
  await openPage(page);
  const from = rig.sim.lines.length;
  await page.keyboard.down('ArrowUp');
  await expect.poll(() => rig.sim.lineFrom(from, DRIVE_60)).toBeTruthy();
  // Held well past the half second a single request drives: it goes on
  // being repeated and nothing stops it meanwhile.
  await expect.poll(() => rig.sim.lines.slice(from).filter((l) => l.text === DRIVE_60).length,
                    {timeout: 10000}).toBeGreaterThanOrEqual(8);
  expect(rig.sim.lineFrom(from, STOP_PACKET)).toBeUndefined();
  await expect.poll(async () => (await rig.state()).rover.strip).toContain('Drive 60, steer 0');

  const released = rig.sim.lines.length;
  await page.keyboard.up('ArrowUp');
  await expect.poll(() => rig.sim.lineFrom(released, STOP_PACKET)).toBeTruthy();
  await expect(page.locator('#activity')).toHaveText('Standing still');
});

test('W A S D drive and steer too', async ({page}) => {
  await openPage(page);
  const from = rig.sim.lines.length;
  await page.keyboard.down('w');
  await page.keyboard.down('a');
  await expect.poll(() => rig.sim.lineFrom(from, 'rover packet FF 00 C4 00 00 00 02 C6 FF'))
      .toBeTruthy();  // steer -60
  await expect.poll(() => rig.sim.lineFrom(from, DRIVE_60)).toBeTruthy();
  await page.keyboard.up('a');
  await page.keyboard.up('w');
  await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET)).toBeTruthy();
});

test('a page closed while it drives stops the rover within a second', async ({browser}) => {
  const page = await browser.newPage();
  await openPage(page);
  await page.keyboard.down('ArrowUp');
  const from = rig.sim.lines.length;
  await expect.poll(() => rig.sim.lineFrom(from, DRIVE_60)).toBeTruthy();
  const closing = rig.sim.lines.length;
  const closedAt = Date.now();
  await page.close();  // the key is never let go
  await expect.poll(() => rig.sim.lineFrom(closing, STOP_PACKET), {timeout: 5000}).toBeTruthy();
  expect(rig.sim.lineFrom(closing, STOP_PACKET).at - closedAt).toBeLessThan(1000);
});

test('a single API drive holds for about half a second', async () => {
  const from = rig.sim.lines.length;
  const answer = await rig.post('/api/drive', {value: 60});
  const answeredAt = Date.now();
  expect(answer.status).toBe(200);
  expect(answer.body.holdsForMs).toBe(500);
  await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET), {timeout: 5000}).toBeTruthy();
  const drove = rig.sim.lineFrom(from, DRIVE_60);
  expect(drove).toBeTruthy();
  const stoppedAfter = rig.sim.lineFrom(from, STOP_PACKET).at - answeredAt;
  expect(stoppedAfter).toBeGreaterThan(400);
  expect(stoppedAfter).toBeLessThan(2000);
  expect((await rig.state()).rover.notice).toBe('Drive stopped: no drive request for 500 ms');
});

test('a wrong token moves nothing', async () => {
  const from = rig.sim.lines.length;
  const response = await fetch(rig.origin + '/api/drive', {
    method: 'POST',
    headers: {'X-Marlquin-Token': '0'.repeat(rig.token.length), 'Content-Type': 'application/json'},
    body: JSON.stringify({value: 60}),
  });
  expect(response.status).toBe(401);
  expect(await packetsUpToBarrier(from)).toEqual([]);
});

test('STOP latches on every page until released, and release moves nothing', async ({page, browser}) => {
  await openPage(page);
  const other = await browser.newPage();
  await openPage(other);
  const from = rig.sim.lines.length;
  await page.click('#stop');
  await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET)).toBeTruthy();
  for (const p of [page, other]) {
    await expect(p.locator('#activity li.latched')).toHaveText('STOP latched');
    await expect(p.locator('#release')).toBeEnabled();
  }
  // Every motion is refused with a reason, from a script and from the page.
  for (const [route, body] of [['/api/drive', {value: 60}], ['/api/steer', {value: 10}],
                               ['/api/follow', {}]]) {
    const refused = await rig.post(route, body);
    expect(refused.status).toBe(409);
    expect(refused.body.error).toContain('STOP is latched');
  }
  await other.keyboard.down('ArrowUp');
  await other.keyboard.up('ArrowUp');
  await expect(other.locator('#last-error')).toContainText('latched');

  const released = rig.sim.lines.length;
  await other.click('#release');
  await expect(page.locator('#activity')).toHaveText('Standing still');
  await expect(page.locator('#release')).toBeDisabled();
  expect(await packetsUpToBarrier(released)).toEqual([]);
  expect((await rig.post('/api/drive', {value: 0})).status).toBe(200);
  await other.close();
});

test('a STOP that cannot be written stays on screen in red until one is', async ({page}) => {
  await openPage(page);
  // marlquin-web is unreachable for this page's STOP: the request fails.
  await page.route('**/api/stop', (route) => route.abort());
  await page.click('#stop');
  const failure = page.locator('#stop-failure');
  await expect(failure).toBeVisible();
  await expect(failure).toContainText('STOP failed');
  expect(await failure.evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(198, 40, 40)');
  // Other messages come and go; it stays.
  await page.fill('#console-line', 'FC');
  await page.press('#console-line', 'Enter');
  await expect(page.locator('#trace')).toContainText('Flushing Camera');
  await expect(failure).toBeVisible();
  await page.unroute('**/api/stop');
  await page.click('#stop');
  await expect(failure).toBeHidden();
});

test('an error goes from the top of the page once the thing that failed works', async ({page}) => {
  await openPage(page);
  await page.click('#stop');
  await page.keyboard.down('ArrowUp');
  await page.keyboard.up('ArrowUp');
  await expect(page.locator('#last-error')).toContainText('latched');
  await page.click('#release');
  await expect(page.locator('#last-error')).toHaveText('');
});

test('a reload shows the drive in force', async ({page}) => {
  // A script keeps the rover at 80 while the page loads.
  let driving = true;
  const keepDriving = (async () => {
    while (driving) {
      await rig.post('/api/drive', {value: 80});
      await new Promise((r) => setTimeout(r, 150));
    }
  })();
  try {
    await expect.poll(async () => (await rig.state()).rover.drive).toBe(80);
    await openPage(page);
    await expect(page.locator('#drive-value')).toHaveText('80');
    await expect(page.locator('#activity')).toContainText('Drive 80, steer 0');
  } finally {
    driving = false;
    await keepDriving;
  }
});

test('on a phone STOP is on screen wherever the page is scrolled', async ({browser}) => {
  const phone = await browser.newPage({viewport: {width: 390, height: 844}, isMobile: true,
                                       hasTouch: true});
  await openPage(phone);
  const stop = phone.locator('#stop');
  await expect(stop).toBeInViewport();
  for (const to of ['#console-panel', '#tracking-panel', '#rover-panel']) {
    await phone.locator(to).scrollIntoViewIfNeeded();
    await expect(stop).toBeInViewport();
  }
  const from = rig.sim.lines.length;
  await stop.tap();
  await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET)).toBeTruthy();
  await phone.close();
});

test('the strip follows line following as the bridge traces it', async ({page}) => {
  await openPage(page);
  await page.click('#follow');
  await expect(page.locator('#activity')).toContainText('Following', {timeout: 20000});
  await expect(page.locator('#activity')).toContainText('Drive 100');
  await page.click('#stop');
  await expect(page.locator('#activity')).not.toContainText('Following', {timeout: 20000});
  await expect(page.locator('#activity li.latched')).toHaveText('STOP latched');
  expect((await rig.state()).rover.following).toBe(false);
});

test('Follow while tracking holds the camera is refused, and the page says why', async ({page}) => {
  await openPage(page);
  const tracking = await rig.post('/api/track',
                                  {r: 240, g: 16, b: 16, tolerance: 30, pan: 145, tilt: 115});
  expect(tracking.status).toBe(200);
  await expect(page.locator('#activity')).toContainText('Tracking');
  const from = rig.sim.lines.length;
  await page.click('#follow');
  await expect(page.locator('#last-error'))
      .toContainText('Line following refused: the camera is busy with tracking', {timeout: 20000});
  // Tracking moves the servos meanwhile; nothing drives.
  const drives = (await packetsUpToBarrier(from))
      .map((line) => line.text.split(' ').slice(2))
      .filter((bytes) => (parseInt(bytes[6], 16) & 1) !== 0);
  expect(drives).toEqual([]);
  expect((await rig.post('/api/track/stop')).status).toBe(200);
});
