// The demo site in Debian's Chromium: pick files, watch the bar follow the server's reading
// of a throttled body, and see the result table; files are compared on disk.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { connect } from "node:net";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(here, "../..");
const build = process.env.DORVAK_BUILD_DIR || join(project, "build");
const hostBinary = process.env.DORVAK_HOST || join(build, "host/dorvak-host");
const regsvr = process.env.DORVAK_REGSVR || join(build, "platform/dorvak-regsvr");
const library = process.env.DORVAK_LIBRARY || join(build, "upload/libDorvakUpLoad.so");
const screenshot = process.env.DORVAK_SCREENSHOT || join(build, "browser-result.png");
// Screenshots of the demo before, during and after an upload, on a desktop and on a phone.
const shot = (name) => join(build, `demo-${name}-${process.env.DORVAK_CODEPAGE || "936"}.png`);
// The host's code page: the demo's pages follow it, and the browser sends forms in it.
const codePage = process.env.DORVAK_CODEPAGE || "936";

const MiB = 1024 * 1024;
let work, site, host, port, browser;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {}
  }
  throw new Error("no Chromium on PATH (set CHROMIUM)");
}

function startHost(wanted = 0) {
  return new Promise((resolvePort, reject) => {
    host = spawn(hostBinary, ["--root", site, "--state-dir", join(work, "state"), "--port", String(wanted), "--codepage", codePage,
      "--throttle-body", "4000000", "--max-body", String(20 * 1024 * 1024)], { stdio: ["ignore", "pipe", "pipe"] });
    host.stderr.on("data", () => {});
    host.on("exit", (code) => reject(new Error("host exited " + code)));
    host.stdout.on("data", (chunk) => {
      const m = /:(\d+)\/\s*$/m.exec(chunk.toString());
      if (m) resolvePort(Number(m[1]));
    });
  });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "dorvak-browser-"));
  site = join(work, "site");
  const uploads = join(project, "site", "upload");
  cpSync(join(project, "site"), site, { recursive: true, filter: (p) => p !== uploads && !p.startsWith(uploads + sep) });
  mkdirSync(join(site, "upload"), { recursive: true });
  // A test copy of the settings: a small limit, so that an oversize file is cheap to make.
  writeFileSync(join(site, "settings.inc"),
    '<% var kAllowExtName = "txt,bin,png"; var kFileMaxSize = 9 * 1024 * 1024; var kUploadDir = "upload/"; var kMaxFiles = 100; %>\n');
  writeFileSync(join(site, "settings-vb.inc"),
    '<% Const kAllowExtName = "txt,bin,png" : Const kFileMaxSize = 9437184 : Const kUploadDir = "upload/" : Const kMaxFiles = 100 %>\n');
  execFileSync(regsvr, ["--state-dir", join(work, "state"), library], { stdio: "ignore" });
  port = await startHost();
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  if (host) {
    host.removeAllListeners("exit");
    host.kill("SIGTERM");
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

async function send(page, files, query = "") {
  await page.goto(`http://127.0.0.1:${port}/${query}`);
  await page.fill("#note", "from the browser");
  await page.setInputFiles("#files", files);
  await page.click("#send");
}

async function resultRows(page) {
  await page.waitForSelector("#result:not([hidden]) table", { timeout: 60000 });
  return page.$$eval("#result tbody tr[data-outcome]", (rows) =>
    rows.map((r) => ({ outcome: r.dataset.outcome, cells: Array.from(r.cells).map((c) => c.textContent) })));
}

test("two files, one large and one with a Chinese name, with a live bar", async () => {
  const large = join(work, "large.bin");
  const chinese = join(work, "报告.txt");
  const largeBytes = randomBytes(8 * MiB);
  writeFileSync(large, largeBytes);
  writeFileSync(chinese, "中文内容 and text\n");
  const page = await browser.newPage();
  const watched = [];
  page.on("request", (r) => { if (/progress/.test(r.url())) watched.push(new URL(r.url()).pathname); });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.evaluate(() => {
    window.spoken = [];
    new MutationObserver(() => window.spoken.push(document.getElementById("announce").textContent))
      .observe(document.getElementById("announce"), { childList: true, characterData: true, subtree: true });
  });
  await page.setInputFiles("#files", [large, chinese]);
  await page.fill("#note", "from the browser");
  // The picked files are listed with their sizes before anything is sent.
  assert.deepEqual(await page.$$eval("#picked li", (lis) => lis.map((li) => li.querySelector(".name").textContent + " " +
    li.querySelector(".size").textContent)), ["large.bin 8.0 MiB", "报告.txt 22 B"]);
  await page.screenshot({ path: shot("desktop-before"), fullPage: true });
  await page.click("#send");

  // The bar shows the server's reading strictly between 0 and 100 while the body arrives,
  // and the large file's own bar is part way.
  const seen = await page.waitForFunction(() => {
    const p = Number(document.getElementById("fill").dataset.percent);
    const own = document.querySelector("#rows progress");
    return p > 0 && p < 100 && own.value > 0 && own.value < own.max ? p : false;
  }, null, { timeout: 30000, polling: 50 });
  const percent = await seen.jsonValue();
  assert.ok(percent > 0 && percent < 100, `percent ${percent}`);
  // While they are sent, the picked files stay as they are; Cancel has the focus.
  assert.ok(await page.isDisabled("#picked button"));
  assert.ok(await page.isDisabled("#send"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "cancel");
  await page.waitForFunction(() => / left$/.test(document.getElementById("status").textContent), null,
    { timeout: 30000, polling: 50 });
  assert.match(await page.textContent("#status"), /^[\d.]+ MiB of [\d.]+ MiB \(\d+%\), [\d.]+ (MiB|KiB)\/s, \d+ s left$/);
  await page.screenshot({ path: shot("desktop-during"), fullPage: true });
  // The bar is a progressbar with its value for assistive technology, found by its role
  // and name as the accessibility tree has them.
  const now = Number(await page.getByRole("progressbar", { name: "Upload", exact: true }).getAttribute("aria-valuenow"));
  assert.ok(now > 0 && now <= 100, `aria-valuenow ${now}`);

  const rows = await resultRows(page);
  // The server pushed those readings: the page never had to ask.
  assert.ok(watched.length >= 1 && watched.every((p) => p === "/progress-stream.asp"), watched.join(" "));
  assert.deepEqual(rows.map((r) => r.outcome), ["0", "0"]);
  assert.equal(rows[0].cells[0], "large.bin");
  assert.equal(rows[1].cells[0], "报告.txt");
  assert.ok(rows.every((r) => r.cells[5] === "saved"));
  // A summary, focused; the polite region spoke at milestones and last says it.
  assert.equal(await page.textContent("#summary"), "2 saved.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "summary");
  assert.equal(await page.textContent("[role=status]"), "Done: 2 saved.");
  const spoken = await page.evaluate(() => window.spoken);
  assert.equal(spoken[0], "Upload started");
  assert.equal(spoken[spoken.length - 1], "Done: 2 saved.");
  assert.ok(spoken.length <= 6, `spoken at milestones only: ${spoken.join(" | ")}`);
  assert.deepEqual(readFileSync(join(site, "upload", "large.bin")), largeBytes);
  assert.deepEqual(readFileSync(join(site, "upload", "报告.txt")), readFileSync(chinese));
  assert.equal(await page.textContent("#result table td"), "note");

  // The download link serves the stored bytes.
  const href = await page.getAttribute("#result tbody tr:nth-child(2) a", "href");
  const download = await page.evaluate(async (h) => (await fetch(h)).text(), href);
  assert.equal(download, "中文内容 and text\n");
  // Sent and saved: the list of picked files is empty again.
  assert.equal(await page.$$eval("#picked li", (lis) => lis.length), 0);
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.screenshot({ path: shot("desktop-after"), fullPage: true });
  await page.close();
});

test("without EventSource the page asks for the readings instead", async () => {
  const large = join(work, "polled.bin");
  writeFileSync(large, randomBytes(6 * MiB));
  const page = await browser.newPage();
  await page.addInitScript(() => { window.EventSource = undefined; });
  const watched = [];
  page.on("request", (r) => { if (/progress/.test(r.url())) watched.push(new URL(r.url()).pathname); });
  await send(page, [large]);
  const seen = await page.waitForFunction(() => {
    const p = Number(document.getElementById("fill").dataset.percent);
    return p > 0 && p < 100 ? p : false;
  }, null, { timeout: 30000, polling: 50 });
  assert.ok(await seen.jsonValue() > 0);
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.outcome), ["0"]);
  assert.ok(watched.length >= 2 && watched.every((p) => p === "/progress.asp"), watched.join(" "));
  await page.close();
});

// Sends a body in steps and times how soon the browser learns of each step, pushed
// (EventSource on progress-stream.asp) and polled (progress.asp three times a second),
// both at once in one page; the figures go to the test's output and to build/.
test("how soon a change in the reading reaches the browser, pushed and polled", async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  const cookie = (await page.context().cookies()).map((c) => c.name + "=" + c.value).join("; ");
  const key = "latency" + Date.now();
  await page.evaluate((k) => {
    window.pushed = [];
    window.polled = [];
    const es = new EventSource("progress-stream.asp?id=" + k);
    es.onmessage = (e) => window.pushed.push([Date.now(), JSON.parse(e.data).read]);
    window.pollTimer = setInterval(() => fetch("progress.asp?id=" + k, { cache: "no-store" })
      .then((r) => r.json()).then((p) => window.polled.push([Date.now(), p.read])), 300);
  }, key);

  const boundary = "latencyboundary";
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="steps.bin"\r\n` +
    "Content-Type: application/octet-stream\r\n\r\n";
  const tail = `\r\n--${boundary}--\r\n`;
  const steps = 16, step = 3096 * 4;
  const body = Buffer.concat([Buffer.from(head), Buffer.alloc(steps * step + 1000, 0x41), Buffer.from(tail)]);
  const socket = connect(port, "127.0.0.1");
  await new Promise((ok) => socket.once("connect", ok));
  socket.on("data", () => {});
  socket.write(`POST /upload.asp?id=${key} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ${cookie}\r\n` +
    `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n`);
  const sent = [];
  let at = 0;
  for (let i = 1; i <= steps; i++) {
    // Steps out of phase with the polling, so that its wait is as a page would see it.
    await new Promise((ok) => setTimeout(ok, 330 + Math.floor(Math.random() * 150)));
    const upTo = i * step;
    socket.write(body.subarray(at, upTo));
    at = upTo;
    sent.push([Date.now(), upTo]);
  }
  await new Promise((ok) => setTimeout(ok, 800));
  socket.end(body.subarray(at));
  const { pushed, polled } = await page.evaluate(() => { clearInterval(window.pollTimer); return { pushed, polled }; });
  const delays = (seen) => sent.map(([t, upTo]) => {
    const first = seen.find(([when, read]) => read >= upTo && when >= t);
    return first ? first[0] - t : null;
  });
  const push = delays(pushed), poll = delays(polled);
  assert.ok(push.every((d) => d !== null), "every step pushed: " + push.join(" "));
  assert.ok(poll.every((d) => d !== null), "every step polled: " + poll.join(" "));
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const report = `progress reaching the browser, ${steps} steps (ms): pushed median ${median(push)}, max ${Math.max(...push)}; ` +
    `polled median ${median(poll)}, max ${Math.max(...poll)}`;
  console.log(report);
  writeFileSync(join(build, `progress-latency-${codePage}.txt`), report + "\n");
  await page.close();
});

test("the same upload through the VBScript page, chosen on the form page", async () => {
  const names = ["vb one.txt", "vb-two.png"];
  const paths = names.map((n, i) => {
    const p = join(work, n);
    writeFileSync(p, "vb file " + i);
    return p;
  });
  const page = await browser.newPage();
  const posted = [];
  page.on("request", (r) => { if (r.method() === "POST") posted.push(new URL(r.url()).pathname); });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.click("text=use the VBScript page");
  assert.match(await page.textContent("main"), /Received by upload-vb\.asp, written in VBScript/);
  await page.fill("#note", "from the browser");
  await page.setInputFiles("#files", paths);
  await page.click("#send");
  const rows = await resultRows(page);
  assert.deepEqual(posted, ["/upload-vb.asp"]);
  assert.deepEqual(rows.map((r) => r.outcome), ["0", "0"]);
  assert.deepEqual(rows.map((r) => r.cells[0]), names);
  assert.equal(await page.textContent("#summary"), "2 saved.");
  names.forEach((n, i) => assert.equal(readFileSync(join(site, "upload", n), "utf8"), "vb file " + i));
  const href = await page.getAttribute("#result tbody tr:nth-child(1) a", "href");
  assert.equal(await page.evaluate(async (h) => (await fetch(h)).text(), href), "vb file 0");
  await page.close();
});

test("what the upload page would refuse is said before anything is sent", async () => {
  const exe = join(work, "tool.exe");
  const big = join(work, "big.bin");
  writeFileSync(exe, "MZ");
  writeFileSync(big, Buffer.alloc(10 * MiB, 7));
  const page = await browser.newPage();
  const uploads = [];
  page.on("request", (r) => { if (r.url().includes("upload.asp")) uploads.push(r.url()); });
  await page.goto(`http://127.0.0.1:${port}/`);
  assert.match(await page.textContent(".hint"), /each file smaller than 9 MiB/);
  await page.click("#send");
  assert.equal(await page.textContent("#problems"), "Pick at least one file.");
  await page.setInputFiles("#files", [exe, big]);
  await page.click("#send");
  const lines = await page.$$eval("#problems p", (ps) => ps.map((p) => p.textContent));
  assert.deepEqual(lines, ["tool.exe: files of this type are not accepted.",
    "big.bin: too large (10.0 MiB); each file must be smaller than 9.0 MiB."]);
  assert.equal(await page.getAttribute("#problems", "role"), "alert");
  assert.equal(await page.evaluate(() => document.activeElement.id), "files");
  assert.deepEqual(uploads, []);
  assert.ok(await page.isHidden("#progress"));
  await page.close();
});

test("a body larger than the host accepts gets a clear message", async () => {
  // Three files the page lets through, 24 MiB in all: more than the host's 20 MiB.
  const parts = ["part1.bin", "part2.bin", "part3.bin"].map((n) => join(work, n));
  parts.forEach((p) => writeFileSync(p, Buffer.alloc(8 * MiB, 1)));
  const page = await browser.newPage();
  await send(page, parts);
  await page.waitForSelector("#trouble:not([hidden])", { timeout: 60000 });
  assert.match(await page.textContent("#trouble-text"), /larger than the server accepts/);
  assert.ok(!existsSync(join(site, "upload", "part1.bin")));
  await page.close();
});

test("in UTF-8, names outside any legacy code page are saved, shown and downloaded as sent", {
  skip: codePage !== "65001" && "the host runs code page " + codePage,
}, async () => {
  const names = ["Résumé Ünïcödé.png", "photo 😀 café.txt", "报告 最终版.txt"];
  const paths = names.map((n, i) => {
    const p = join(work, n);
    writeFileSync(p, "file " + i);
    return p;
  });
  const page = await browser.newPage();
  assert.equal(await page.goto(`http://127.0.0.1:${port}/`).then((r) => r.headers()["content-type"]),
    "text/html; charset=utf-8");
  await send(page, paths);
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.outcome), ["0", "0", "0"]);
  assert.deepEqual(rows.map((r) => r.cells[0]), names);
  assert.equal(await page.textContent("#summary"), "3 saved.");
  names.forEach((n, i) => assert.equal(readFileSync(join(site, "upload", n), "utf8"), "file " + i));
  // Each download link saves under the uploaded name (Content-Disposition in RFC 5987 form).
  for (let i = 0; i < names.length; i++) {
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.click(`#result tbody tr:nth-child(${i + 1}) a`),
    ]);
    assert.equal(download.suggestedFilename(), names[i]);
  }
  await page.close();
});

// Lists the files under the upload folder, the saves' hidden temporary files too.
function uploaded() {
  return execFileSync("ls", ["-A", join(site, "upload")]).toString().split("\n").filter(Boolean);
}

async function waitForPercent(page, least) {
  await page.waitForFunction((n) => Number(document.getElementById("fill").dataset.percent) >= n, least,
    { timeout: 30000, polling: 20 });
}

test("Cancel stops the upload, keeps nothing, and the page is ready for the next", async () => {
  const file = join(work, "cancel-me.bin");
  writeFileSync(file, randomBytes(8 * MiB));
  const before = uploaded();
  const page = await browser.newPage();
  await send(page, [file]);
  await waitForPercent(page, 25);
  await page.click("#cancel");
  assert.equal(await page.textContent("#problems"), "The upload was cancelled; nothing was kept.");
  assert.ok(await page.isHidden("#progress"));
  assert.ok(await page.isEnabled("#send"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "send");
  // Past the time the whole body would have taken (8 MiB at 4 MB/s): nothing came of it.
  await new Promise((ok) => setTimeout(ok, 2500));
  assert.deepEqual(uploaded(), before);
  // The same files, sent again, arrive.
  await page.click("#send");
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.outcome), ["0"]);
  assert.deepEqual(readFileSync(join(site, "upload", "cancel-me.bin")), readFileSync(file));
  await page.close();
});

test("a connection the server drops is said, and Retry sends the files again once it is back", async () => {
  const file = join(work, "dropped.bin");
  writeFileSync(file, randomBytes(8 * MiB));
  const page = await browser.newPage();
  await send(page, [file]);
  await waitForPercent(page, 10);
  host.removeAllListeners("exit");
  host.kill("SIGKILL");
  await page.waitForSelector("#trouble:not([hidden])", { timeout: 30000 });
  assert.match(await page.textContent("#trouble-text"), /^The connection to the server was lost; nothing was kept/);
  assert.equal(await page.evaluate(() => document.activeElement.id), "retry");
  assert.ok(!existsSync(join(site, "upload", "dropped.bin")));
  await startHost(port);
  await page.click("#retry");
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.outcome), ["0"]);
  assert.deepEqual(readFileSync(join(site, "upload", "dropped.bin")), readFileSync(file));
  await page.close();
});

test("the keyboard alone picks, sends and downloads", async () => {
  const file = join(work, "keys only.txt");
  writeFileSync(file, "typed, not clicked");
  const page = await browser.newPage();
  // Listening from the start, so that the browser hands the chooser to the test by the
  // time a key opens it.
  const choosers = [];
  page.on("filechooser", (c) => choosers.push(c));
  await page.goto(`http://127.0.0.1:${port}/`);
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    return e.id || e.getAttribute("download") !== null && "download" || e.tagName;
  });
  async function tabTo(wanted) {
    for (let i = 0; i < 20 && (await focused()) !== wanted; i++) await page.keyboard.press("Tab");
    assert.equal(await focused(), wanted);
  }
  await tabTo("note");
  await page.keyboard.type("by keys");
  await tabTo("files");
  await page.keyboard.press("Space");
  for (let i = 0; i < 100 && choosers.length === 0; i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.equal(choosers.length, 1, "Space on the file input opens the chooser");
  await choosers[0].setFiles(file);
  await tabTo("send");
  await page.keyboard.press("Enter");
  await resultRows(page);
  assert.equal(await focused(), "summary");
  await tabTo("download");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  assert.equal(download.suggestedFilename(), "keys only.txt");
  await page.close();
});

test("on a phone: cards instead of a wide table, and targets a finger can hit", async () => {
  const names = ["phone photo.png", "phone note.txt"];
  const paths = names.map((n, i) => {
    const p = join(work, n);
    writeFileSync(p, i === 0 ? randomBytes(6 * MiB) : "from a phone");
    return p;
  });
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true,
    hasTouch: true });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.setInputFiles("#files", paths);
  await page.screenshot({ path: shot("phone-before"), fullPage: true });
  const small = await page.$$eval("button:not([hidden]), input, #drop", (es) => es
    .filter((e) => e.getBoundingClientRect().width > 1)
    .filter((e) => e.getBoundingClientRect().height < 44).map((e) => e.id || e.outerHTML.slice(0, 60)));
  assert.deepEqual(small, []);
  await page.click("#send");
  await page.waitForFunction(() => {
    const own = document.querySelector("#rows progress");
    return own && own.value > 0 && own.value < own.max;
  }, null, { timeout: 30000, polling: 50 });
  await page.screenshot({ path: shot("phone-during"), fullPage: true });
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.outcome), ["0", "0"]);
  const layout = await page.evaluate(() => ({
    display: getComputedStyle(document.querySelector("#result tbody tr")).display,
    wide: document.documentElement.scrollWidth > window.innerWidth,
    link: document.querySelector("#result a[download]").getBoundingClientRect().height,
  }));
  assert.deepEqual(layout, { display: "block", wide: false, link: 44 });
  await page.screenshot({ path: shot("phone-after"), fullPage: true });
  await context.close();
});

test("files dropped on the zone join the list, which Remove and Clear change", async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  const dropped = await page.evaluateHandle(() => {
    const d = new DataTransfer();
    d.items.add(new File(["dropped here"], "dropped.txt", { type: "text/plain" }));
    d.items.add(new File(["and this"], "second.txt", { type: "text/plain" }));
    return d;
  });
  await page.dispatchEvent("#drop", "drop", { dataTransfer: dropped });
  const names = () => page.$$eval("#picked .name", (ns) => ns.map((n) => n.textContent));
  assert.deepEqual(await names(), ["dropped.txt", "second.txt"]);
  await page.click("#picked li:nth-child(2) button");
  assert.deepEqual(await names(), ["dropped.txt"]);
  await page.click("#send");
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.cells[0]), ["dropped.txt"]);
  assert.equal(readFileSync(join(site, "upload", "dropped.txt"), "utf8"), "dropped here");
  await page.dispatchEvent("#drop", "drop", { dataTransfer: dropped });
  await page.click("#clear");
  assert.deepEqual(await names(), []);
  assert.ok(await page.isHidden("#clear"));
  await page.close();
});
