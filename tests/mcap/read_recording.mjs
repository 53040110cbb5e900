// Reads a recording with the MCAP project's own reader and prints what it
// holds as one JSON document on standard output, for the tests to compare
// with what the simulator saw:
//
//   { "indexed": true|false,          read through the summary, or front to back
//     "error": "..." (when reading stopped early),
//     "channels": { "<id>": { "topic", "messageEncoding", "schemaName", "schemaEncoding" } },
//     "metadata": [ { "name", "values": { ... } } ],
//     "messages": [ { "topic", "logTime", "sequence", "data" (base64) } ] }
//
// node read_recording.mjs [--stream] FILE...: one such line per file;
// --stream reads front to back only, as a reader of a file cut short must.
import { open, readFile } from "node:fs/promises";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { FileHandleReadable } from "@mcap/nodejs";
import { loadDecompressHandlers } from "@mcap/support";

const args = process.argv.slice(2);
const streamed = args[0] === "--stream";
const files = streamed ? args.slice(1) : args;
const decompressHandlers = await loadDecompressHandlers();
let result;

function addChannel(channel, schema) {
  result.channels[channel.id] = {
    topic: channel.topic,
    messageEncoding: channel.messageEncoding,
    schemaName: schema?.name ?? "",
    schemaEncoding: schema?.encoding ?? "",
    schema: schema ? Buffer.from(schema.data).toString("utf8") : "",
  };
}

function addMessage(message, topic) {
  result.messages.push({
    topic,
    logTime: message.logTime.toString(),
    sequence: message.sequence,
    data: Buffer.from(message.data).toString("base64"),
  });
}

async function readIndexed(file) {
  const handle = await open(file, "r");
  try {
    const reader = await McapIndexedReader.Initialize({
      readable: new FileHandleReadable(handle),
      decompressHandlers,
    });
    for (const [id, channel] of reader.channelsById) addChannel(channel, reader.schemasById.get(channel.schemaId));
    for await (const metadata of reader.readMetadata()) {
      result.metadata.push({ name: metadata.name, values: Object.fromEntries(metadata.metadata) });
    }
    // readMessages gives time order; ties keep the file's order within a
    // channel, which is what the tests compare.
    for await (const message of reader.readMessages({ validateCrcs: true })) {
      addMessage(message, reader.channelsById.get(message.channelId).topic);
    }
    result.indexed = true;
    result.statistics = reader.statistics
      ? { messageCount: reader.statistics.messageCount.toString(), chunkCount: reader.statistics.chunkCount }
      : null;
  } finally {
    await handle.close();
  }
}

async function readStreamed(file) {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  reader.append(await readFile(file));
  const schemas = new Map();
  const topics = new Map();
  for (;;) {
    const record = reader.nextRecord();
    if (!record) break;
    if (record.type === "Schema") schemas.set(record.id, record);
    if (record.type === "Channel") {
      addChannel(record, schemas.get(record.schemaId));
      topics.set(record.id, record.topic);
    }
    if (record.type === "Metadata") {
      result.metadata.push({ name: record.name, values: Object.fromEntries(record.metadata) });
    }
    if (record.type === "Message") addMessage(record, topics.get(record.channelId));
  }
  if (!reader.done()) result.error = `stopped with ${reader.bytesRemaining()} bytes left`;
}

for (const file of files) {
  result = { indexed: false, channels: {}, metadata: [], messages: [] };
  try {
    if (streamed) await readStreamed(file);
    else await readIndexed(file);
  } catch (error) {
    result.error = String(error?.message ?? error);
  }
  process.stdout.write(JSON.stringify(result) + "\n");
}
