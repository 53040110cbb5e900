// Stands between the bridge and marlquin-web for the viewers benchmark:
// each of the five ports, LISTEN_BASE+i to BRIDGE_BASE+i, with the bytes
// passed on as they come. On the tracking port (the fifth) it prints, for
// each record (ten bytes, 255 first and 13 last) that leaves the bridge,
// "record N T": T is the monotonic clock in nanoseconds, which is the same
// clock in every process of this machine.
//   node track_relay.js LISTEN_BASE BRIDGE_BASE [repeat]
// With "repeat", the tracking port carries whole records only, each passed
// on at once and again half a camera frame pair later, as a camera that
// gives a record for every packet would: twice the bridge's record rate,
// each timed when it is passed on.
'use strict';

const net = require('net');

const [listenBase, bridgeBase] = process.argv.slice(2, 4).map(Number);
const repeat = process.argv[4] === 'repeat';
const TRACK = 4;
const REPEAT_MS = 58;  // half of the 117 ms between the bridge's records
let listening = 0;
let records = 0;

for (let i = 0; i < 5; i++) {
  net.createServer((web) => {
    web.setNoDelay(true);
    const bridge = net.connect({port: bridgeBase + i, host: '127.0.0.1'});
    bridge.setNoDelay(true);
    if (i === TRACK) {
      let pending = Buffer.alloc(0);
      const passOn = (record) => {
        const at = process.hrtime.bigint();
        web.write(record);
        return `record ${++records} ${at}\n`;
      };
      bridge.on('data', (data) => {
        const at = process.hrtime.bigint();
        if (!repeat) web.write(data);
        pending = Buffer.concat([pending, data]);
        let lines = '';
        while (pending.length >= 10) {
          if (pending[0] === 255 && pending[9] === 13) {
            const record = Buffer.from(pending.subarray(0, 10));
            if (repeat) {
              lines += passOn(record);
              setTimeout(() => process.stdout.write(passOn(record)), REPEAT_MS);
            } else {
              lines += `record ${++records} ${at}\n`;
            }
            pending = pending.subarray(10);
          } else {
            pending = pending.subarray(1);
          }
        }
        if (lines) process.stdout.write(lines);
      });
    } else {
      bridge.pipe(web);
    }
    web.pipe(bridge);
    const end = () => { web.destroy(); bridge.destroy(); };
    bridge.on('error', end).on('close', end);
    web.on('error', end).on('close', end);
  }).listen(listenBase + i, '127.0.0.1', () => {
    if (++listening === 5) console.log('relaying');
  });
}
