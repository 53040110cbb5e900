// One driver at a time, with two pages in browsers of their own (each its
// own session): who drives, who is refused, and how control passes.
'use strict';

const {test, expect} = require('@playwright/test');
const {startRig} = require('./rig');

const STOP_PACKET = 'rover packet FF 00 00 00 00 00 01 01 FF';
const DRIVE_60 = 'rover packet FF 3C 00 00 00 00 01 3D FF';  // what a held key drives at

test.describe.configure({mode: 'serial'});

let rig;
test.beforeAll(async () => { rig = await startRig(); });
test.afterAll(async () => { if (rig) await rig.stop(); });
test.beforeEach(async () => {
  await rig.post('/api/release');
  await expect.poll(async () => (await rig.state()).rover.control).toBeNull();
});

// A page in a browser of its own.
async function openPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(rig.url);
  await expect(page.locator('#ports li.connected')).toHaveCount(5);
  await expect.poll(() => page.evaluate(() => window.marlquin.page)).toBeGreaterThan(0);
  return {context, page, number: await page.evaluate(() => window.marlquin.page)};
}

test('one page drives; the other is refused and shows who drives; closing the driver frees control',
     async ({browser}) => {
       const a = await openPage(browser);
       const b = await openPage(browser);
       await expect(b.page.locator('#viewers')).toHaveText('2 watching');

       await a.page.locator('#take-control').check();
       await expect(a.page.locator('#control')).toHaveText('You drive');
       await expect(b.page.locator('#control'))
           .toContainText('Page ' + a.number + ' at 127.0.0.1 drives');
       await expect(b.page.locator('#take-control')).not.toBeChecked();

       // B's held key is refused, says by whom, and moves nothing.
       const from = rig.sim.lines.length;
       const refused = b.page.waitForResponse((r) => r.url().endsWith('/api/drive'));
       await b.page.keyboard.down('ArrowUp');
       expect((await refused).status()).toBe(409);
       await expect(b.page.locator('#last-error')).toContainText('page ' + a.number + ' at 127.0.0.1');
       await b.page.keyboard.up('ArrowUp');
       expect(rig.sim.lineFrom(from, DRIVE_60)).toBeUndefined();

       // A drives; A's page closes with the key held: the rover stops and
       // control is free for B.
       await a.page.keyboard.down('ArrowUp');
       await expect.poll(() => rig.sim.lineFrom(from, DRIVE_60)).toBeTruthy();
       const closing = rig.sim.lines.length;
       await a.context.close();
       await expect.poll(() => rig.sim.lineFrom(closing, STOP_PACKET)).toBeTruthy();
       await expect(b.page.locator('#control')).toHaveText('Nobody drives');
       await expect(b.page.locator('#viewers')).toHaveText('1 watching');
       await b.page.locator('#take-control').check();
       await expect(b.page.locator('#control')).toHaveText('You drive');
       await b.context.close();
     });

test('STOP from a page without control stops the driver\'s rover', async ({browser}) => {
  const a = await openPage(browser);
  const b = await openPage(browser);
  await a.page.locator('#take-control').check();
  const from = rig.sim.lines.length;
  await a.page.keyboard.down('ArrowUp');
  await expect.poll(() => rig.sim.lineFrom(from, DRIVE_60)).toBeTruthy();

  const stopping = rig.sim.lines.length;
  await b.page.locator('#stop').click();
  await expect.poll(() => rig.sim.lineFrom(stopping, STOP_PACKET)).toBeTruthy();
  // STOP ended A's control, and A's switch is off: it does not take it back.
  await expect(a.page.locator('#take-control')).not.toBeChecked();
  await expect(a.page.locator('#control')).toHaveText('Nobody drives');
  await a.page.keyboard.up('ArrowUp');
  await a.context.close();
  await b.context.close();
});
