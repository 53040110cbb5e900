// STOP under a slow-header attack: SLOW connections to marlquin-web, from
// many loopback addresses (so that the per-address cap does not simply
// refuse them), each sending one header line every LINE_MS and opened
// again whenever marlquin-web cuts it, for SECONDS; meanwhile a POST
// /api/stop with the token every second. Not part of the test suite (it
// runs a minute); run it with
//   cd tools/web && npx playwright test --project=bench slow_clients
// It reports how many STOPs were answered, the worst time to the answer and
// to the stop packet on the simulated rover's line, and marlquin-web's peak
// resident memory. Target: every STOP answered and on the rover within 1 s.
'use strict';

const fs = require('fs');
const net = require('net');
const {test, expect} = require('@playwright/test');
const {startRig} = require('../tests/browser/rig');

const SLOW = 500;
const LINE_MS = 2000;
const SECONDS = Number(process.env.MARLQUIN_SLOW_SECONDS || 60);
const STOP_PACKET = 'rover packet FF 00 00 00 00 00 01 01 FF';

function peakMB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]) / 1024;
}

test('STOP gets through 500 slow connections', async () => {
  const rig = await startRig();
  const port = Number(new URL(rig.origin).port);
  let running = true;
  let opened = 0, cut = 0;
  const sockets = new Set();
  function openSlow(i) {
    if (!running) return;
    const socket = net.connect({port, host: '127.0.0.1', localAddress: `127.0.0.${2 + (i % 250)}`});
    opened++;
    sockets.add(socket);
    let lines = 0;
    const timer = setInterval(() => socket.write(`X-Slow-${lines++}: ${'x'.repeat(20)}\r\n`), LINE_MS);
    socket.on('connect', () => socket.write('GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n'));
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      sockets.delete(socket);
      cut++;
      setTimeout(() => openSlow(i), 50);
    });
  }
  try {
    for (let i = 0; i < SLOW; i++) openSlow(i);
    const answers = [], onRover = [];
    let refused = 0;
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      const from = rig.sim.lines.length;
      const sentAt = Date.now();
      let answer;
      try {
        answer = await rig.post('/api/stop');
      } catch (e) {
        answer = {status: 0};
      }
      const answeredAt = Date.now();
      if (answer.status !== 200) refused++;
      answers.push(answeredAt - sentAt);
      await expect.poll(() => rig.sim.lineFrom(from, STOP_PACKET), {timeout: 5000}).toBeTruthy();
      onRover.push(rig.sim.lineFrom(from, STOP_PACKET).at - sentAt);
      await rig.post('/api/release');
      await new Promise((r) => setTimeout(r, Math.max(0, 1000 - (Date.now() - sentAt))));
    }
    const worst = (values) => Math.max(...values);
    console.log(`${answers.length} STOPs in ${SECONDS} s beside ${SLOW} slow connections ` +
                `(${opened} opened, ${cut} cut by marlquin-web): ${answers.length - refused} answered 200, ` +
                `worst answer ${worst(answers)} ms, worst to the rover ${worst(onRover)} ms; ` +
                `marlquin-web peak resident ${peakMB(rig.web.pid).toFixed(1)} MB`);
    expect(refused).toBe(0);
    expect(worst(onRover)).toBeLessThan(1000);
  } finally {
    running = false;
    for (const socket of sockets) socket.destroy();
    await rig.stop();
  }
});
