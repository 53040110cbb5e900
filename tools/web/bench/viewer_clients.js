// Event-stream clients for the viewers benchmark, in a process of their own
// so that their reading does not slow the relay's clock.
//   node viewer_clients.js PORT TOKEN READERS
// READERS clients read /api/events at full speed. Prints "ready" once every
// reader has its first event; on "report" (a line on standard input) it
// prints one JSON line: for each reader, the monotonic time in nanoseconds
// at which each tracking record came, in order.
'use strict';

const http = require('http');
const readline = require('readline');

const [port, token, readers] = process.argv.slice(2).map((v, i) => (i === 1 ? v : Number(v)));
const arrivals = [];
let ready = 0;
const agent = new http.Agent({keepAlive: false, maxSockets: Infinity});

function open(onResponse) {
  const request = http.get({host: '127.0.0.1', port, agent,
    path: '/api/events?token=' + encodeURIComponent(token)}, onResponse);
  request.on('error', () => {});
  return request;
}

for (let r = 0; r < readers; r++) {
  const times = [];
  arrivals.push(times);
  let tail = '';
  let first = true;
  open((response) => {
    response.setEncoding('utf8');
    response.on('data', (text) => {
      const at = process.hrtime.bigint();
      const blocks = (tail + text).split('\n\n');
      tail = blocks.pop();
      for (const block of blocks) {
        if (block.startsWith('event: track\n')) times.push(at);
      }
      if (first) {
        first = false;
        if (++ready === readers) console.log('ready');
      }
    });
  });
}
if (readers === 0) console.log('ready');

readline.createInterface({input: process.stdin}).on('line', (line) => {
  if (line !== 'report') return;
  // Exits once the line is out: a pipe takes it in pieces.
  const report = JSON.stringify({arrivals: arrivals.map((t) => t.map(String))});
  process.stdout.write(report + '\n', () => process.exit(0));
});
