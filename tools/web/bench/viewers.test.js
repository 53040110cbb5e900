// Many viewers at once: 256 event-stream clients on loopback reading at
// full speed plus 16 that never read (with a small receive window, so
// that their sockets are full within seconds), while tracking streams at the
// camera's own pace, beside the same with one viewer, each against a
// marlquin-web of its own; at the bridge's own record rate and at 17 a
// second. Not part of the test suite (it runs four minutes); run it with
//   cd tools/web && npx playwright test --project=bench viewers
// (MARLQUIN_VIEWERS_SECONDS sets each run's length, 40 s by default).
//
// For each, it reports the time from a tracking record leaving the
// bridge's tracking port (a relay between the bridge and marlquin-web
// notes it) to its event reaching a reading client, median and 99th
// percentile over every client and record (the first second's left out);
// marlquin-web's CPU over the
// tracking time, as a share of one core; its peak resident memory; and
// how many idle streams it dropped. Goals: p99 at most 50 ms, CPU at most
// 15% of a core, peak resident at most 40 MB.
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const {test, expect} = require('@playwright/test');
const {startRig, freePortBase} = require('../tests/browser/rig');

const SECONDS = Number(process.env.MARLQUIN_VIEWERS_SECONDS || 40);
const WARM_UP_RECORDS = 17;
const TICKS_PER_SECOND = 100;  // the kernel's clock ticks in /proc/PID/stat

// A script of this folder as a child (node's, or python3's for a .py),
// its output read line by line.
function script(name, args) {
  const program = name.endsWith('.py') ? 'python3' : process.execPath;
  const child = spawn(program, [path.join(__dirname, name), ...args],
                      {stdio: ['pipe', 'pipe', 'inherit']});
  child.lines = [];
  child.waiters = [];
  readline.createInterface({input: child.stdout}).on('line', (line) => {
    child.lines.push(line);
    for (const waiter of child.waiters.splice(0)) waiter();
  });
  child.waitFor = async (match, ms = 60000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = child.lines.find(match);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`${name} did not print what was awaited`);
      await new Promise((resolve) => {
        child.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  };
  return child;
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;  // utime + stime
}
function peakMB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]) / 1024;
}
function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

async function measure(readers, idle, repeat) {
  const relayPorts = await freePortBase();
  // The readers and the idle ones are all served: 272 is above the default.
  const rig = await startRig({webPortBase: relayPorts.base,
                              webArgs: ['--max-viewers', String(Math.max(256, readers + idle))]});
  const relay = script('track_relay.js', [String(relayPorts.base), String(rig.portBase),
                                          repeat ? 'repeat' : 'once']);
  let clients;
  try {
    await relay.waitFor((line) => line === 'relaying');
    await expect.poll(async () => Object.values((await rig.state()).ports).every((p) => p.connected),
                      {timeout: 30000}).toBe(true);
    const groups = Math.min(4, Math.max(1, readers));
    clients = [];
    for (let g = 0; g < groups; g++) {
      const share = (n) => Math.floor(n / groups) + (g < n % groups ? 1 : 0);
      clients.push(script('viewer_clients.js',
                          [new URL(rig.origin).port, rig.token, String(share(readers))]));
    }
    if (idle > 0) clients.push(script('idle_clients.py', [new URL(rig.origin).port, rig.token, String(idle)]));
    for (const c of clients) await c.waitFor((line) => line === 'ready');
    await expect.poll(async () => (await rig.state()).viewers, {timeout: 30000}).toBe(readers + idle);

    const track = await rig.post('/api/track',
                                 {r: 240, g: 16, b: 16, tolerance: 30, pan: 145, tilt: 115});
    expect(track.status).toBe(200);
    const cpuFrom = cpuSeconds(rig.web.pid);
    const from = Date.now();
    await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
    const cpu = (cpuSeconds(rig.web.pid) - cpuFrom) / ((Date.now() - from) / 1000);
    const peak = peakMB(rig.web.pid);
    const idleEnded = readers + idle - (await rig.state()).viewers;
    await rig.post('/api/track/stop');

    const left = new Map();
    for (const line of relay.lines) {
      const [word, n, at] = line.split(' ');
      if (word === 'record') left.set(Number(n), BigInt(at));
    }
    const latencies = [];
    let missing = 0;
    for (const c of clients.filter((c) => c.spawnargs[1].endsWith('.js'))) {
      c.stdin.write('report\n');
      const report = JSON.parse(await c.waitFor((line) => line.startsWith('{')));
      for (const times of report.arrivals) {
        times.forEach((at, i) => {
          const sent = left.get(i + 1);
          if (i < WARM_UP_RECORDS || sent === undefined) return;
          latencies.push(Number(BigInt(at) - sent) / 1e6);
        });
        missing += Math.max(0, left.size - times.length);
      }
    }
    latencies.sort((a, b) => a - b);
    return {readers, idle, records: left.size, recordsPerSecond: left.size / SECONDS,
            median: percentile(latencies, 0.5), p99: percentile(latencies, 0.99),
            samples: latencies.length, missing, cpu, peak, idleEnded};
  } finally {
    for (const c of clients || []) c.kill();
    relay.kill();
    await rig.stop();
    relayPorts.release();
  }
}

test('256 viewers and 16 that never read, beside one viewer', async () => {
  test.setTimeout((4 * SECONDS + 240) * 1000);
  // The bridge's own record rate with the simulated camera (a record every
  // second packet), and twice it, 17 a second, as the relay repeats them.
  const runs = [await measure(1, 0, false), await measure(256, 16, false),
                await measure(1, 0, true), await measure(256, 16, true)];
  const row = (name, f) => name.padEnd(34) + runs.map((r) => f(r).padStart(16)).join('');
  console.log([
    `${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)}; ${SECONDS} s of tracking each`,
    row('', (r) => `${r.readers}+${r.idle} viewers`),
    row('records to marlquin-web, per s', (r) => r.recordsPerSecond.toFixed(1)),
    row('bridge -> viewer, median (ms)', (r) => r.median.toFixed(2)),
    row('bridge -> viewer, p99 (ms)', (r) => r.p99.toFixed(2)),
    row('samples (records missing)', (r) => `${r.samples} (${r.missing})`),
    row('marlquin-web CPU (% of a core)', (r) => (100 * r.cpu).toFixed(1)),
    row('marlquin-web peak resident (MB)', (r) => r.peak.toFixed(1)),
    row('idle streams dropped', (r) => String(r.idleEnded)),
  ].join('\n'));
  for (const many of [runs[1], runs[3]]) {
    expect(many.p99).toBeLessThanOrEqual(50);
    expect(many.cpu).toBeLessThanOrEqual(0.15);
    expect(many.peak).toBeLessThanOrEqual(40);
  }
});
