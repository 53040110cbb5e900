// The frame on the page: where the camera pointed when it was taken, saving
// it, and asking for one that a newer frame has replaced.
'use strict';

const fs = require('fs');
const {test, expect} = require('@playwright/test');
const {startRig} = require('./rig');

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

// Takes a frame from the page and waits until it is shown and has ended.
async function takeFrame(page) {
  const state = await rig.state();
  const before = state.frame ? state.frame.id : 0;
  await page.click('#take-frame');
  await expect.poll(async () => Number(await page.locator('#frame').getAttribute('data-frame-id')),
                    {timeout: 20000}).toBeGreaterThan(before);
  await expect.poll(async () => (await rig.state()).progress.active, {timeout: 20000}).toBe(false);
  return (await rig.state()).frame;
}

test('a frame says the pan and tilt it was taken at, and Save PNG saves it', async ({page}) => {
  await openPage(page);
  await expect(page.locator('#save-frame')).toBeDisabled();  // nothing to save yet
  await page.locator('#pan').fill('150');
  await page.locator('#tilt').fill('100');
  await page.click('#send-servos');
  await rig.sim.waitFor('rover state drive=0 steer=0 pan=150 tilt=100\n');
  const frame = await takeFrame(page);
  expect([frame.pan, frame.tilt]).toEqual([150, 100]);
  await expect(page.locator('#frame-info')).toContainText('at pan 150, tilt 100');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-frame')]);
  expect(download.suggestedFilename()).toBe(`marlquin-frame-${frame.id}.png`);
  const saved = fs.readFileSync(await download.path());
  const served = await fetch(`${rig.origin}/api/frame.png?id=${frame.id}&token=${rig.token}`);
  expect(served.status).toBe(200);
  expect(saved.equals(Buffer.from(await served.arrayBuffer()))).toBe(true);
  expect(saved.readUInt32BE(16)).toBe(80);   // the PNG header's width
  expect(saved.readUInt32BE(20)).toBe(143);  // and height
});

test('a frame that a newer one replaced is a 404 with its reason', async ({page}) => {
  await openPage(page);
  const first = await takeFrame(page);
  const second = await takeFrame(page);
  expect(second.id).toBeGreaterThan(first.id);
  const answer = await page.evaluate(async (url) => {
    const response = await fetch(url);
    return {status: response.status, type: response.headers.get('content-type'),
            body: await response.json()};
  }, `/api/frame.png?id=${first.id}&token=${rig.token}`);
  expect(answer.status).toBe(404);
  expect(answer.type).toContain('application/json');
  expect(answer.body.error).toBe(`frame ${first.id} is no longer kept: only the latest is, frame ${second.id}`);
  // The page shows the newer one, which it asked for by its number.
  await expect(page.locator('#frame')).toHaveAttribute('data-frame-id', String(second.id));
});
