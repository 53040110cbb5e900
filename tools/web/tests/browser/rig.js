// The real programs for the browser tests and the benchmark: marlquin-sim,
// `marlquin --headless` on its devices and marlquin-web, each a child
// process ended by its own pid.
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const binDir = process.env.MARLQUIN_BIN_DIR ||
    path.resolve(__dirname, '..', '..', '..', '..', 'build', 'bin');

// A child whose output is collected as it comes.
class Child {
  constructor(name, args) {
    this.name = name;
    this.out = '';
    this.err = '';
    this.lines = [];  // {at: Date.now() on arrival, text} for each whole line of output
    let partial = '';
    this.process = spawn(path.join(binDir, name), args, {stdio: ['ignore', 'pipe', 'pipe']});
    this.process.stdout.on('data', (d) => {
      this.out += d;
      const at = Date.now();
      const pieces = (partial + d).split('\n');
      partial = pieces.pop();
      for (const text of pieces) this.lines.push({at, text});
    });
    this.process.stderr.on('data', (d) => { this.err += d; });
    this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
  }
  get pid() { return this.process.pid; }
  async waitFor(pattern, ms = 10000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const match = typeof pattern === 'string' ? this.out.includes(pattern) : this.out.match(pattern);
      if (match) return match;
      if (Date.now() > deadline) {
        throw new Error(`${this.name} did not print ${pattern} within ${ms} ms:\n${this.out}\n${this.err}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  count(text) { return this.out.split(text).length - 1; }
  // The first line from index `from` on that starts with text, or undefined.
  lineFrom(from, text) { return this.lines.slice(from).find((line) => line.text.startsWith(text)); }
  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      process.kill(this.pid, 'SIGTERM');
    }
    return this.exited;
  }
}

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen({port, host: '0.0.0.0', exclusive: true}, () => server.close(() => resolve(true)));
  });
}

// Five free ports for the bridge, below the range the C++ tests take
// theirs from (21000 and up) and below the kernel's ephemeral ports; a
// folder made for the base keeps two runs side by side apart.
async function freePortBase() {
  const locks = path.join(os.tmpdir(), 'marlquin-web-test-ports');
  fs.mkdirSync(locks, {recursive: true});
  for (let attempt = 0; attempt < 200; attempt++) {
    const base = 15000 + 5 * Math.floor(Math.random() * 1199);
    const lock = path.join(locks, String(base));
    try { fs.mkdirSync(lock); } catch (e) { continue; }
    let free = true;
    for (let i = 0; i < 5 && free; i++) free = await portFree(base + i);
    if (free) return {base, release: () => fs.rmSync(lock, {recursive: true, force: true})};
    fs.rmSync(lock, {recursive: true, force: true});
  }
  throw new Error('no free port base');
}

// webPortBase: where marlquin-web finds the bridge's ports, when something
// stands between them (the benchmark's relay); webArgs: its other options.
async function startRig({simArgs = [], webPortBase, webArgs = []} = {}) {
  const ports = await freePortBase();
  const sim = new Child('marlquin-sim', simArgs);
  await sim.waitFor(/^ready$/m);
  const camera = sim.out.match(/^camera (\S+)$/m)[1];
  const rover = sim.out.match(/^rover (\S+)$/m)[1];
  const bridge = new Child('marlquin', ['--headless', '--port-base', String(ports.base),
    '--device', 'COM4:=' + camera, '--device', 'COM1:=' + rover]);
  const web = new Child('marlquin-web', ['--port-base', String(webPortBase || ports.base),
    '--listen', '127.0.0.1:0', ...webArgs]);
  const started = await web.waitFor(/open (http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)\n/);
  const rig = {
    sim, bridge, web,
    portBase: ports.base,
    origin: started[1],
    token: started[2],
    url: started[1] + '/?token=' + started[2],
    async state() {
      const response = await fetch(rig.origin + '/api/state?token=' + rig.token);
      return response.json();
    },
    // A command as a script sends it: {status, body}.
    async post(route, body = {}) {
      const response = await fetch(rig.origin + route, {
        method: 'POST',
        headers: {'X-Marlquin-Token': rig.token, 'Content-Type': 'application/json'},
        body: JSON.stringify(body),
      });
      return {status: response.status, body: await response.json()};
    },
    // Ends all three; marlquin-web must end with 0 and, in a sanitizer
    // build, without a report.
    async stop() {
      const code = await web.stop();
      await bridge.stop();
      await sim.stop();
      ports.release();
      if (code !== 0 || web.err.includes('Sanitizer')) {
        throw new Error(`marlquin-web ended with ${code}:\n${web.err}`);
      }
    },
  };
  return rig;
}

module.exports = {startRig, freePortBase, Child};
