// How long after a driver's last drive request marlquin-web writes the stop
// packet (its dead-man, set to 500 ms), measured on the simulated rover's
// line. Not part of the test suite; run it with
//   cd tools/web && npx playwright test --project=bench dead_man
//
// Two drivers, 20 runs each, times taken in this process (one clock):
//   a script's single POST /api/drive: from its answer to the stop packet;
//   a page holding a key whose requests stop getting through (its network
//   gone): from the last drive request that was answered to the stop packet.
// Target: median and worst within 100 ms of the 500 ms set.
'use strict';

const {test, expect} = require('@playwright/test');
const {startRig} = require('../tests/browser/rig');

const RUNS = 20;
const SET_MS = 500;
const STOP_PACKET = 'rover packet FF 00 00 00 00 00 01 01 FF';

function report(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const worst = sorted[sorted.length - 1];
  console.log(`${name}: median ${median} ms, worst ${worst} ms, best ${sorted[0]} ms ` +
              `over ${samples.length} runs (set ${SET_MS} ms, target within 100 ms of it)`);
  return {median, worst};
}

async function stopAfter(rig, from) {
  await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET), {timeout: 5000}).toBeTruthy();
  return rig.sim.lineFrom(from, STOP_PACKET).at;
}

test('the dead-man: from the last drive request to the stop packet', async ({page}) => {
  const rig = await startRig();
  try {
    const api = [];
    for (let i = 0; i < RUNS; i++) {
      const from = rig.sim.lines.length;
      const answer = await rig.post('/api/drive', {value: 60});
      const answeredAt = Date.now();
      expect(answer.status).toBe(200);
      api.push((await stopAfter(rig, from)) - answeredAt);
    }
    // The script's drives hold control a while after: the page is to drive now.
    expect((await rig.post('/api/control/release')).status).toBe(200);

    await page.goto(rig.url);
    await expect(page.locator('#ports li.connected')).toHaveCount(5);
    const held = [];
    for (let i = 0; i < RUNS; i++) {
      let lastAnswered = 0;
      let cut = false;
      await page.route('**/api/drive', async (route) => {
        if (cut) return route.abort();
        const response = await route.fetch();
        lastAnswered = Date.now();
        return route.fulfill({response});
      });
      await page.keyboard.down('ArrowUp');
      await expect.poll(() => lastAnswered).toBeGreaterThan(0);
      await new Promise((r) => setTimeout(r, 300));  // driving, several repeats
      cut = true;
      const cutAt = Date.now();
      const from = rig.sim.lines.length;
      const stoppedAt = await stopAfter(rig, from);
      held.push(stoppedAt - Math.min(lastAnswered, cutAt));
      await page.keyboard.up('ArrowUp');
      await page.unroute('**/api/drive');
      await expect.poll(async () => (await rig.state()).rover.held).toBe(false);
    }
    const a = report('single API drive, answer to stop packet', api);
    const p = report('held key whose requests stop, last answered request to stop packet', held);
    for (const figure of [a, p]) {
      expect(Math.abs(figure.median - SET_MS)).toBeLessThan(100);
      expect(Math.abs(figure.worst - SET_MS)).toBeLessThan(100);
    }
  } finally {
    await rig.stop();
  }
});
