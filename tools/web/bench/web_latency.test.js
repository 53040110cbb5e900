// How quickly the page shows what reaches marlquin-web, and what the
// program costs in memory. Not part of the test suite; run it with
//   cd tools/web && npx playwright test --project=bench
//
// Figures, as medians over many frames and records, measured in the page
// against the wall-clock time marlquin-web stamped on each on arrival (one
// machine, one clock), up to the animation frame after it was drawn:
//   frame: last byte at marlquin-web -> picture drawn, target < 100 ms
//   record: arrival at marlquin-web -> overlay drawn, target < 50 ms
//   marlquin-web resident memory, target < 20 MB
'use strict';

const fs = require('fs');
const {test, expect} = require('@playwright/test');
const {startRig} = require('../tests/browser/rig');

const FRAMES = 20;
const RECORDS = 80;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return {rssMB: kb('VmRSS') / 1024, peakMB: kb('VmHWM') / 1024};
}
function line(name, values, unit, target) {
  const m = median(values);
  console.log(`${name}: median ${m.toFixed(1)} ${unit}, 90th percentile ${percentile(values, 0.9).toFixed(1)} ${unit}, ` +
              `${values.length} samples (target < ${target} ${unit})`);
  return m;
}

test('latency from marlquin-web to the page, and its memory', async ({page}) => {
  // Unpaced devices, so that many frames come in a short run; the latency
  // measured starts at the last byte and does not depend on the link.
  const rig = await startRig({simArgs: ['--unpaced']});
  try {
    await page.goto(rig.url);
    await expect(page.locator('#ports li.connected')).toHaveCount(5);

    await page.locator('#keep-taking').check();
    await expect.poll(() => page.evaluate(() => window.marlquin.frameLatencies.length),
                      {timeout: 120000}).toBeGreaterThanOrEqual(FRAMES);
    await page.locator('#keep-taking').uncheck();
    // The frame asked for last has come: tracking is refused while one is
    // on its way.
    await expect.poll(async () => (await rig.state()).progress.active).toBe(false);
    const frames = await page.evaluate(() => window.marlquin.frameLatencies.slice());

    await page.locator('#frame').click({position: {x: 162, y: 286}});  // the red target
    await page.click('#track');
    await expect.poll(async () => (await rig.state()).tracking.running).toBe(true);
    await expect.poll(() => page.evaluate(() => window.marlquin.trackLatencies.length),
                      {timeout: 120000}).toBeGreaterThanOrEqual(RECORDS);
    const records = await page.evaluate(() => window.marlquin.trackLatencies.slice());
    await page.click('#stop-track');

    const mem = memory(rig.web.pid);
    const frameMedian = line('frame, last byte at marlquin-web to drawn', frames, 'ms', 100);
    const recordMedian = line('tracking record, arrival to overlay drawn', records, 'ms', 50);
    console.log(`marlquin-web memory: resident ${mem.rssMB.toFixed(1)} MB, peak ${mem.peakMB.toFixed(1)} MB ` +
                '(target < 20 MB)');
    expect(frameMedian).toBeLessThan(100);
    expect(recordMedian).toBeLessThan(50);
    expect(mem.peakMB).toBeLessThan(20);
  } finally {
    await rig.stop();
  }
});
