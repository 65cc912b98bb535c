// Runs compare_bench and busboy on the same bodies in one run and prints each figure, the
// ratios and whether each target is met (exit 1 when one is not). busboy is given the body
// already in memory, in 64 KiB pieces as a socket would hand them over, and its file data
// is only counted. It is measured twice: warm (after a parse of the same body in the same
// process, as a long-running server is) and cold (the first parse of a fresh process, as a
// server's first requests and a short-lived worker's are). Written for bench/compare.
//   node compare.mjs BUILD_DIR BUSBOY_HOME REPETITIONS [--smoke]
//   node compare.mjs --cold BUSBOY_HOME BODY_FILE BOUNDARY   (one parse; prints its seconds)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const cold = process.argv[2] === "--cold";
const [build, busboyHome, repetitionsText, smoke] = cold ? [null, process.argv[3]] : process.argv.slice(2);
const repetitions = Number(repetitionsText);
const busboy = createRequire(busboyHome + "/")("busboy");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
let boundary = cold ? process.argv[5] : null;

// One parse by busboy: resolves with the seconds it took and the parts it saw.
function busboyParse(body) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    let parts = 0;
    let fileBytes = 0;
    const bb = busboy({
      headers: { "content-type": `multipart/form-data; boundary=${boundary}` },
      limits: { fieldSize: Infinity, fields: Infinity, fileSize: Infinity },
    });
    bb.on("field", () => ++parts);
    bb.on("file", (name, stream) => {
      ++parts;
      stream.on("data", (d) => (fileBytes += d.length));
    });
    bb.on("error", reject);
    bb.on("close", () => resolve({ seconds: Number(process.hrtime.bigint() - started) / 1e9, parts, fileBytes }));
    const piece = 64 << 10;
    for (let at = 0; at < body.length; at += piece) bb.write(body.subarray(at, at + piece));
    bb.end();
  });
}

if (cold) {
  const r = await busboyParse(fs.readFileSync(process.argv[4]));
  console.log(JSON.stringify(r));
  process.exit(0);
}

const bench = path.join(build, "bench", "compare_bench");
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "dorvak-compare-"));
execFileSync(bench, [`--write-bodies=${folder}`]);
boundary = fs.readFileSync(path.join(folder, "boundary"), "utf8");
const bodyFiles = { file: path.join(folder, "large-file.body"), fields: path.join(folder, "fields.body") };
const bodies = { file: fs.readFileSync(bodyFiles.file), fields: fs.readFileSync(bodyFiles.fields) };

// The first parse of a fresh process, each in its own: the median of REPETITIONS.
function coldFigures(file, size) {
  const seconds = [];
  let parts = 0;
  for (let i = 0; i < repetitions; ++i) {
    const out = execFileSync(process.execPath, [new URL(import.meta.url).pathname, "--cold", busboyHome, file, boundary]);
    const r = JSON.parse(out.toString());
    seconds.push(r.seconds);
    parts = r.parts;
  }
  const s = median(seconds);
  return { bytesPerSecond: size / s, partsPerSecond: parts / s, parts };
}

async function busboyFigures(body) {
  const seconds = [];
  let parts = 0;
  await busboyParse(body);  // warm up
  for (let i = 0; i < repetitions; ++i) {
    const r = await busboyParse(body);
    seconds.push(r.seconds);
    parts = r.parts;
  }
  const s = median(seconds);
  return { bytesPerSecond: body.length / s, partsPerSecond: parts / s, parts };
}

function ourFigures() {
  const out = execFileSync(bench, [
    "--benchmark_format=json",
    `--benchmark_repetitions=${repetitions}`,
    "--benchmark_report_aggregates_only=true",
    ...(smoke ? ["--benchmark_min_time=0.01"] : []),
  ], { maxBuffer: 64 << 20 }).toString();
  const figures = {};
  for (const b of JSON.parse(out).benchmarks) {
    // The medians of repeated runs; a single run (REPETITIONS=1) has no aggregates.
    if (b.run_type === "aggregate" && b.aggregate_name !== "median") continue;
    figures[b.run_name.replace(/^BM_/, "").replace(/\/real_time$/, "")] = b;
  }
  return figures;
}

const ours = ourFigures();
const peerFile = await busboyFigures(bodies.file);
const peerFields = await busboyFigures(bodies.fields);
const coldFields = coldFigures(bodyFiles.fields, bodies.fields.length);
fs.rmSync(folder, { recursive: true });

const gb = (x) => (x / 1e9).toFixed(2) + " GB/s";
const mparts = (x) => (x / 1e6).toFixed(2) + " M parts/s";
console.log("| work | ours | peer or limit | ratio |");
console.log("|---|---|---|---|");
const rows = [
  ["parse a 64 MiB one-file body", ours.ParseLargeFile.bytes_per_second, "memmem", ours.MemmemLargeFile.bytes_per_second, gb, 0.9],
  ["parse a 64 MiB one-file body", ours.ParseLargeFile.bytes_per_second, "busboy", peerFile.bytesPerSecond, gb, null],
  ["parse 20,000 fields", ours.ParseFields.parts_per_second, "busboy, cold", coldFields.partsPerSecond, mparts, 20],
  ["parse 20,000 fields", ours.ParseFields.parts_per_second, "busboy, warm", peerFields.partsPerSecond, mparts, null],
  ["ReadDatas, 64 MiB in 3096-byte deliveries", ours.ReadDatas.bytes_per_second, "memcpy into a fresh zeroed buffer",
    ours.MemcpyLimit.bytes_per_second, gb, 0.9],
];
let met = true;
const verdicts = [];
for (const [work, got, peer, peerGot, unit, target] of rows) {
  const ratio = got / peerGot;
  console.log(`| ${work} | ${unit(got)} | ${peer}: ${unit(peerGot)} | ${ratio.toFixed(2)}× |`);
  if (target !== null) {
    const ok = ratio >= target;
    met &&= ok;
    verdicts.push(`${work} / ${peer}: ${ratio.toFixed(2)} (target >= ${target}): ${ok ? "met" : "NOT met"}`);
  }
}
const fieldRate = ours.ParseFields.parts_per_second;
met &&= fieldRate >= 2e6;
verdicts.push(`parse 20,000 fields: ${mparts(fieldRate)} (target >= 2 M parts/s): ${fieldRate >= 2e6 ? "met" : "NOT met"}`);
console.log(verdicts.join("\n"));
if (peerFields.parts !== 20000 || coldFields.parts !== 20000 || peerFile.parts !== 2) {
  console.error(`busboy saw ${peerFields.parts}, ${coldFields.parts} and ${peerFile.parts} parts`);
  process.exit(1);
}
process.exit(smoke || met ? 0 : 1);
