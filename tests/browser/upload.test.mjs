// The upload widget (site/widget/) on the demo site in Debian's Chromium: files sent one
// request each with their own bars, Cancel, Retry and Remove, checks when a file is added,
// a stalled and a lost server, looks, languages, accessibility (axe-core) and the form
// posted without script; files are compared on disk.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { connect } from "node:net";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(here, "../..");
const build = process.env.DORVAK_BUILD_DIR || join(project, "build");
const hostBinary = process.env.DORVAK_HOST || join(build, "host/dorvak-host");
const regsvr = process.env.DORVAK_REGSVR || join(build, "platform/dorvak-regsvr");
const library = process.env.DORVAK_LIBRARY || join(build, "upload/libDorvakUpLoad.so");
const screenshot = process.env.DORVAK_SCREENSHOT || join(build, "browser-result.png");
// The host's code page: the demo's pages follow it, and the browser sends forms in it.
const codePage = process.env.DORVAK_CODEPAGE || "936";
// Screenshots of the demo, named by what they show.
const shot = (name) => join(build, `demo-${name}-${codePage}.png`);
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const MiB = 1024 * 1024;
// The host takes bodies up to 7 MiB; the site's files must be smaller than 9 MiB, so a file
// between the two passes the widget's checks and is refused by the host.
const kMaxBody = 7 * MiB;
const kMaxFiles = 6;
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
      "--throttle-body", "4000000", "--max-body", String(kMaxBody)], { stdio: ["ignore", "pipe", "pipe"] });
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
    `<% var kAllowExtName = "txt,bin,png"; var kFileMaxSize = 9 * 1024 * 1024; var kUploadDir = "upload/"; var kMaxFiles = ${kMaxFiles}; %>\n`);
  writeFileSync(join(site, "settings-vb.inc"),
    `<% Const kAllowExtName = "txt,bin,png" : Const kFileMaxSize = 9437184 : Const kUploadDir = "upload/" : Const kMaxFiles = ${kMaxFiles} %>\n`);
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
    host.kill("SIGCONT");
    host.kill("SIGTERM");
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

function file(name, content) {
  const p = join(work, name);
  writeFileSync(p, content);
  return p;
}
const saved = (name) => readFileSync(join(site, "upload", name));
// The upload folder, the saves' hidden temporary files too.
const uploaded = () => readdirSync(join(site, "upload")).sort();

async function open(page, query = "") {
  await page.goto(`http://127.0.0.1:${port}/${query}`);
  await page.waitForSelector("form.uw");
}
// Each row of the list: its name, its state and the words under its name.
function rows(page) {
  return page.$$eval(".uw-row", (lis) => lis.map((li) => ({ name: li.querySelector(".uw-name").textContent,
    state: li.dataset.state, meta: li.querySelector(".uw-meta").textContent })));
}
// A row by its name, and a button or the link in it.
const row = (page, name) => page.locator(".uw-row").filter({ has: page.locator(".uw-name").getByText(name, { exact: true }) });
const rowButton = (page, name, label) => row(page, name).locator("button").getByText(label, { exact: true });
async function waitState(page, name, state, timeout = 30000) {
  await page.waitForFunction(([n, s]) => Array.from(document.querySelectorAll(".uw-row"))
    .some((li) => li.querySelector(".uw-name").textContent === n && li.dataset.state === s), [name, state],
  { timeout, polling: 50 });
}
// Until no row is waiting or being sent.
async function settled(page) {
  await page.waitForFunction(() => document.querySelectorAll(".uw-row").length > 0 && !document.querySelector(
    '.uw-row[data-state=queued], .uw-row[data-state=sending], .uw-row[data-state=stalled]'), null,
  { timeout: 60000, polling: 50 });
  return rows(page);
}
async function waitForPart(page, name, least) {
  await page.waitForFunction(([n, p]) => Array.from(document.querySelectorAll(".uw-row")).some((li) =>
    li.querySelector(".uw-name").textContent === n && Number(li.querySelector(".uw-bar").getAttribute("aria-valuenow")) >= p),
  [name, least], { timeout: 30000, polling: 20 });
}
// What the live regions said, in order: [politeness, text].
async function listen(page) {
  await page.evaluate(() => {
    window.spoken = [];
    for (const region of document.querySelectorAll("[aria-live]")) {
      new MutationObserver(() => window.spoken.push([region.getAttribute("aria-live"), region.textContent]))
        .observe(region, { childList: true, characterData: true, subtree: true });
    }
  });
}
// axe-core's serious and critical findings on the page as it is now.
async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: axeSource });
  const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", ")));
  return found;
}

test("one request a file, each with its own bar; a file added during the upload is queued and sent", async () => {
  const large = file("large.bin", randomBytes(6 * MiB));
  const chinese = file("报告.txt", "中文内容 and text\n");
  const late = file("late.txt", "added while the others were sent");
  const page = await browser.newPage();
  const posted = [], watched = [];
  page.on("request", (r) => {
    if (r.method() === "POST") posted.push(new URL(r.url()).searchParams.get("id"));
    if (/progress/.test(r.url())) watched.push(new URL(r.url()).pathname);
  });
  await open(page);
  await listen(page);
  await page.fill("#note", "from the browser");
  await page.setInputFiles("#files", [large, chinese]);
  assert.deepEqual((await rows(page)).map((r) => [r.name, r.state]), [["large.bin", "ready"], ["报告.txt", "ready"]]);
  assert.match(await page.textContent(".uw-total"), /^2 files, 6\.3 MB$/);
  assert.deepEqual(await axeFindings(page), [], "axe before the upload");
  await page.screenshot({ path: shot("desktop-before"), fullPage: true });
  await page.click("#send");

  // The large file's own bar is part way while the small one is already done.
  await waitForPart(page, "large.bin", 10);
  await waitState(page, "报告.txt", "saved");
  const during = await page.evaluate(() => ({
    overall: Number(document.querySelector(".uw-summary .uw-bar").getAttribute("aria-valuenow")),
    own: Number(document.querySelector(".uw-row .uw-bar").getAttribute("aria-valuenow")),
  }));
  assert.ok(during.own > 0 && during.own < 100, JSON.stringify(during));
  assert.ok(during.overall > 0 && during.overall < 100, JSON.stringify(during));
  // The row has its own Cancel while it is sent; the text says the pace.
  assert.ok(await rowButton(page, "large.bin", "Cancel").isVisible());
  assert.ok(await rowButton(page, "large.bin", "Remove").isHidden());
  await page.waitForFunction(() => / left$/.test(document.querySelector(".uw-status").textContent), null,
    { timeout: 30000, polling: 50 });
  assert.match(await page.textContent(".uw-status"), /^[\d.]+ MB of [\d.]+ MB \(\d+%\), [\d.]+ MB\/s, \d+ sec left$/);
  // A file dropped in now joins the queue and is sent after.
  await page.setInputFiles("#files", [late]);
  assert.notEqual((await rows(page)).find((r) => r.name === "late.txt").state, "ready");
  assert.deepEqual(await axeFindings(page), [], "axe during the upload");
  await page.screenshot({ path: shot("desktop-during"), fullPage: true });

  const done = await settled(page);
  assert.deepEqual(done.map((r) => [r.name, r.state]), [["large.bin", "saved"], ["报告.txt", "saved"], ["late.txt", "saved"]]);
  // One request a file, each with a progress key of its own, pushed by one stream.
  assert.equal(posted.length, 3);
  assert.equal(new Set(posted).size, 3);
  assert.ok(watched.length >= 1 && watched.every((p) => p === "/progress-stream.asp"), watched.join(" "));
  assert.deepEqual(saved("large.bin"), readFileSync(large));
  assert.deepEqual(saved("报告.txt"), readFileSync(chinese));
  assert.deepEqual(saved("late.txt"), readFileSync(late));
  assert.equal(await page.textContent(".uw-status"), "Done: 3 saved");
  const spoken = await page.evaluate(() => window.spoken.filter(([how]) => how === "polite").map(([, text]) => text));
  assert.equal(spoken[0], "2 files added");
  assert.equal(spoken[1], "Upload started");
  // ("Saving" is heard when the server's reading shows the last body whole before its page
  // ends; saving a few MiB here takes a few ms, which the stream's looks may fall between.)
  for (const heard of ["1 file added", "25% uploaded", "50% uploaded", "75% uploaded", "Done: 3 saved"]) {
    assert.ok(spoken.includes(heard), `"${heard}" in ${spoken.join(" | ")}`);
  }
  assert.equal(spoken[spoken.length - 1], "Done: 3 saved");
  assert.ok(spoken.length <= 10, `spoken at milestones only: ${spoken.join(" | ")}`);
  // A saved row links to the stored bytes.
  const href = await row(page, "报告.txt").locator("a").getAttribute("href");
  assert.equal(await page.evaluate(async (h) => (await fetch(h)).text(), href), "中文内容 and text\n");
  assert.deepEqual(await axeFindings(page), [], "axe after the upload");
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.screenshot({ path: shot("desktop-after"), fullPage: true });
  await page.close();
});

test("without EventSource the widget asks for each request's reading instead", async () => {
  const large = file("polled.bin", randomBytes(4 * MiB));
  const page = await browser.newPage();
  await page.addInitScript(() => { window.EventSource = undefined; });
  const watched = [];
  page.on("request", (r) => { if (/progress/.test(r.url())) watched.push(new URL(r.url()).pathname); });
  await open(page);
  await page.setInputFiles("#files", [large]);
  await page.click("#send");
  await waitForPart(page, "polled.bin", 5);
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved"]);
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
  const paths = names.map((n, i) => file(n, "vb file " + i));
  const page = await browser.newPage();
  const posted = [];
  page.on("request", (r) => { if (r.method() === "POST") posted.push(new URL(r.url()).pathname); });
  await open(page);
  await page.click("text=use the VBScript page");
  await page.waitForSelector("form.uw");
  assert.match(await page.textContent("main"), /Received by upload-vb\.asp, written in VBScript/);
  // Both files in one request this time.
  await page.evaluate(() => { document.querySelector("form").uploadWidget.settings.perRequest = 2; });
  await page.setInputFiles("#files", paths);
  await page.click("#send");
  const done = await settled(page);
  assert.deepEqual(posted, ["/upload-vb.asp"]);
  assert.deepEqual(done.map((r) => [r.name, r.state]), [["vb one.txt", "saved"], ["vb-two.png", "saved"]]);
  names.forEach((n, i) => assert.equal(saved(n).toString(), "vb file " + i));
  const href = await row(page, "vb one.txt").locator("a").getAttribute("href");
  assert.equal(await page.evaluate(async (h) => (await fetch(h)).text(), href), "vb file 0");
  await page.close();
});

test("each file is checked on its row as it is added; what the server refuses anyway is said in words", async () => {
  const long = "n".repeat(251) + ".txt";  // 255 bytes: the longest name the disk takes
  const page = await browser.newPage();
  const uploads = [];
  page.on("request", (r) => { if (r.method() === "POST") uploads.push(r.url()); });
  await open(page);
  await listen(page);
  assert.match(await page.textContent(".uw-hint"), /Each file smaller than 9\.4 MB/);
  await page.click("#send");
  assert.equal(await page.textContent("[role=alert]"), "Add a file first.");
  await page.setInputFiles("#files", [
    { name: "tool.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") },
    { name: "big.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(10 * MiB, 7) },
    { name: "n".repeat(252) + ".txt", mimeType: "text/plain", buffer: Buffer.from("one byte too long a name") },
    { name: "é".repeat(126) + ".txt", mimeType: "text/plain", buffer: Buffer.from("256 bytes in UTF-8") },
  ]);
  const refused = await rows(page);
  assert.deepEqual(refused.map((r) => [r.state, r.meta.replace(/^.* · /, "")]), [
    ["refused", "type not allowed"],
    ["refused", "too large; the limit is 9.4 MB"],
    ["refused", "name too long for the disk (255 bytes at most)"],
    ["refused", "name too long for the disk (255 bytes at most)"],
  ]);
  assert.match(await page.textContent("[role=alert]"), /^tool\.exe: type not allowed big\.bin: too large/);
  // More files than the upload page takes: those beyond are refused on their rows.
  await page.click("text=Clear the list");
  const many = Array.from({ length: kMaxFiles + 2 }, (_, i) => ({ name: `many${i}.txt`, mimeType: "text/plain",
    buffer: Buffer.from("file " + i) }));
  await page.setInputFiles("#files", many);
  const counted = await rows(page);
  assert.deepEqual(counted.map((r) => r.state), [...Array(kMaxFiles).fill("ready"), "refused", "refused"]);
  assert.match(counted[kMaxFiles].meta, /more files than allowed \(6 at most\)$/);
  // Taking one off lets the next one in.
  await rowButton(page, "many0.txt", "Remove").click();
  assert.deepEqual((await rows(page)).map((r) => r.state), [...Array(kMaxFiles).fill("ready"), "refused"]);
  assert.deepEqual(uploads, []);
  await page.click("text=Clear the list");
  // A name of 255 bytes is saved; the second copy would be "... (1).txt", longer than the
  // disk takes, which the server refuses: said in words, no error number.
  await page.setInputFiles("#files", [{ name: long, mimeType: "text/plain", buffer: Buffer.from("long name") }]);
  await page.click("#send");
  await waitState(page, long, "saved");
  await page.setInputFiles("#files", [{ name: long, mimeType: "text/plain", buffer: Buffer.from("long name again") }]);
  await page.click("#send");
  const [, second] = await settled(page);
  assert.equal(second.state, "rejected");
  assert.match(second.meta, /refused by the server: the name is not allowed on the server's disk$/);
  assert.doesNotMatch(await page.textContent("form"), /Err|\d{2} Bad/);
  // A page whose widget allows more than its upload page: the upload page's refusal, in words.
  await page.evaluate(() => { document.querySelector("form").uploadWidget.settings.ext = []; });
  await page.setInputFiles("#files", [{ name: "let-through.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") }]);
  await page.click("#send");
  const [, , third] = await settled(page);
  assert.deepEqual([third.state, third.meta], ["rejected", "2 byte · refused by the server: type not allowed"]);
  assert.equal(saved(long).toString(), "long name");
  await page.close();
});

test("a file larger than the host takes is said on its row, and nothing is kept", async () => {
  const page = await browser.newPage();
  await open(page);
  await page.setInputFiles("#files", [file("over.bin", Buffer.alloc(kMaxBody + MiB, 1)), file("under.txt", "small")]);
  await page.click("#send");
  const done = await settled(page);
  assert.deepEqual(done.map((r) => [r.name, r.state]), [["over.bin", "failed"], ["under.txt", "saved"]]);
  assert.match(done[0].meta, /larger than the server accepts$/);
  assert.ok(await rowButton(page, "over.bin", "Retry").isVisible());
  assert.ok(!existsSync(join(site, "upload", "over.bin")));
  await page.close();
});

test("in UTF-8, names outside any legacy code page are saved, shown and downloaded as sent", {
  skip: codePage !== "65001" && "the host runs code page " + codePage,
}, async () => {
  const names = ["Résumé Ünïcödé.png", "photo 😀 café.txt", "报告 最终版.txt"];
  const paths = names.map((n, i) => file(n, "file " + i));
  const page = await browser.newPage();
  assert.equal(await page.goto(`http://127.0.0.1:${port}/`).then((r) => r.headers()["content-type"]),
    "text/html; charset=utf-8");
  await page.waitForSelector("form.uw");
  await page.setInputFiles("#files", paths);
  await page.click("#send");
  assert.deepEqual((await settled(page)).map((r) => [r.name, r.state]), names.map((n) => [n, "saved"]));
  names.forEach((n, i) => assert.equal(saved(n).toString(), "file " + i));
  // Each download link saves under the uploaded name (Content-Disposition in RFC 5987 form).
  for (const name of names) {
    const [download] = await Promise.all([page.waitForEvent("download"), row(page, name).locator("a").click()]);
    assert.equal(download.suggestedFilename(), name);
  }
  await page.close();
});

test("Cancel and Retry of one file while another goes on; the cancelled one is not kept", async () => {
  const first = file("cancel-me.bin", randomBytes(6 * MiB));
  const other = file("goes-on.bin", randomBytes(5 * MiB));
  const before = uploaded();
  const page = await browser.newPage();
  await open(page);
  await listen(page);
  await page.setInputFiles("#files", [first, other]);
  await page.click("#send");
  await waitForPart(page, "cancel-me.bin", 20);
  await rowButton(page, "cancel-me.bin", "Cancel").click();
  const now = await rows(page);
  assert.deepEqual(now.map((r) => r.state), ["cancelled", "sending"]);
  assert.match(now[0].meta, /cancelled; nothing was kept$/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Retry");
  await waitState(page, "goes-on.bin", "saved");
  // Past the time the whole body would have taken (6 MiB at 4 MB/s): nothing came of it.
  await new Promise((ok) => setTimeout(ok, 1500));
  assert.deepEqual(uploaded(), [...before, "goes-on.bin"].sort());
  // Retry sends that file alone, from its start.
  await rowButton(page, "cancel-me.bin", "Retry").click();
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved", "saved"]);
  assert.deepEqual(saved("cancel-me.bin"), readFileSync(first));
  assert.deepEqual(uploaded(), [...before, "cancel-me.bin", "goes-on.bin"].sort());
  await page.close();
});

test("a connection the server drops is said at once, and Retry sends the file again once it is back", async () => {
  const f = file("dropped.bin", randomBytes(6 * MiB));
  const page = await browser.newPage();
  await open(page);
  await listen(page);
  await page.setInputFiles("#files", [f]);
  await page.click("#send");
  await waitForPart(page, "dropped.bin", 10);
  host.removeAllListeners("exit");
  host.kill("SIGKILL");
  await waitState(page, "dropped.bin", "failed", 5000);
  assert.match((await rows(page))[0].meta, /connection lost; nothing was kept$/);
  const alerts = await page.evaluate(() => window.spoken.filter(([how]) => how === "assertive").map(([, t]) => t));
  assert.ok(alerts.includes("dropped.bin: connection lost; nothing was kept"), alerts.join(" | "));
  assert.ok(!existsSync(join(site, "upload", "dropped.bin")));
  await startHost(port);
  await rowButton(page, "dropped.bin", "Retry").click();
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved"]);
  assert.deepEqual(saved("dropped.bin"), readFileSync(f));
  await page.close();
});

test("a server that stops answering is said to be stalled, with Retry", async () => {
  const f = file("stalled.bin", randomBytes(5 * MiB));
  const page = await browser.newPage();
  await open(page);
  await listen(page);
  // 15 s as shipped; shortened here to keep the suite quick.
  assert.equal(await page.evaluate(() => document.querySelector("form").uploadWidget.settings.stallMs), 15000);
  await page.evaluate(() => { document.querySelector("form").uploadWidget.settings.stallMs = 2500; });
  await page.setInputFiles("#files", [f]);
  await page.click("#send");
  await waitForPart(page, "stalled.bin", 10);
  host.kill("SIGSTOP");
  try {
    await waitState(page, "stalled.bin", "stalled", 15000);
    assert.match((await rows(page))[0].meta, /stalled: no progress for 3 sec$/);
    assert.ok(await rowButton(page, "stalled.bin", "Retry").isVisible());
    const alerts = await page.evaluate(() => window.spoken.filter(([how]) => how === "assertive").map(([, t]) => t));
    assert.ok(alerts.some((t) => /^stalled\.bin: stalled/.test(t)), alerts.join(" | "));
    // Retry gives up on the stalled request and sends the file anew, which the server
    // takes once it answers again.
    await rowButton(page, "stalled.bin", "Retry").click();
    assert.equal((await rows(page))[0].state, "sending");
  } finally {
    host.kill("SIGCONT");
  }
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved"]);
  assert.deepEqual(saved("stalled.bin"), readFileSync(f));
  // The request given up on kept nothing: no second copy under a free name.
  await new Promise((ok) => setTimeout(ok, 500));
  assert.ok(!existsSync(join(site, "upload", "stalled (1).bin")));
  await page.close();
});

test("leaving the page during an upload asks first", async () => {
  const page = await browser.newPage();
  await open(page);
  await page.setInputFiles("#files", [file("leave.bin", randomBytes(5 * MiB))]);
  await page.click("#send");
  await waitForPart(page, "leave.bin", 5);
  const asked = [];
  page.on("dialog", async (d) => { asked.push(d.type()); await d.dismiss(); });
  await page.evaluate(() => { location.href = "example.html"; });
  await page.waitForFunction(() => true);
  for (let i = 0; i < 40 && asked.length === 0; i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.deepEqual(asked, ["beforeunload"]);
  // Staying: the upload goes on to the end, after which the page leaves without asking.
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved"]);
  assert.equal(new URL(page.url()).pathname, "/");
  await page.goto(`http://127.0.0.1:${port}/example.html`);
  assert.deepEqual(asked, ["beforeunload"]);
  await page.close();
});

test("the keyboard alone picks, sends and downloads", async () => {
  const f = file("keys only.txt", "typed, not clicked");
  const page = await browser.newPage();
  const choosers = [];
  page.on("filechooser", (c) => choosers.push(c));
  await open(page);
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
  await choosers[0].setFiles(f);
  await tabTo("send");
  await page.keyboard.press("Enter");
  await settled(page);
  await page.focus("#note");
  await tabTo("download");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  assert.equal(download.suggestedFilename(), "keys only.txt");
  await page.close();
});

// A png of 4 x 4 red pixels.
const kPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEklEQVR4nGP4z8CAQAxEcQBpnw/xqT+JRAAAAABJRU5ErkJggg==",
  "base64");

test("drop, folder drop, paste and thumbnails; a drop beside the zone does nothing", async () => {
  const page = await browser.newPage();
  const fetched = [];
  page.on("request", (r) => { if (r.method() === "GET" && /upload\//.test(r.url())) fetched.push(r.url()); });
  await open(page);
  const names = async () => (await rows(page)).map((r) => r.name);
  const dropped = await page.evaluateHandle(() => {
    const d = new DataTransfer();
    d.items.add(new File(["dropped here"], "dropped.txt", { type: "text/plain" }));
    d.items.add(new File(["and this"], "second.txt", { type: "text/plain" }));
    return d;
  });
  await listen(page);
  await page.dispatchEvent(".uw-zone", "drop", { dataTransfer: dropped });
  assert.deepEqual(await names(), ["dropped.txt", "second.txt"]);
  await rowButton(page, "second.txt", "Remove").click();
  assert.deepEqual(await names(), ["dropped.txt"]);
  assert.deepEqual(await page.evaluate(() => window.spoken), [["polite", "2 files added"], ["polite", "second.txt removed"]]);
  // The focus stays in the list, on the next row's button.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Remove dropped.txt");
  // Beside the zone: the browser neither opens the file nor does the list change.
  const outside = await page.evaluate((d) => {
    const e = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: d });
    document.querySelector("h1").dispatchEvent(e);
    return e.defaultPrevented;
  }, dropped);
  assert.equal(outside, true);
  assert.deepEqual(await names(), ["dropped.txt"]);
  // A folder: its files, named under it, as the browser's entries give them.
  await page.evaluate(() => {
    const fileEntry = (path, text) => ({ isFile: true, isDirectory: false, fullPath: "/" + path,
      file: (ok) => ok(new File([text], path.split("/").pop(), { type: "text/plain" })) });
    const dirEntry = (path, children) => {
      let given = false;
      return { isFile: false, isDirectory: true, fullPath: "/" + path,
        createReader: () => ({ readEntries: (ok) => { ok(given ? [] : children); given = true; } }) };
    };
    const folder = dirEntry("photos", [fileEntry("photos/a.txt", "a"), dirEntry("photos/deep", [fileEntry("photos/deep/b.txt", "b")])]);
    const e = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "dataTransfer", { value: { files: [], items: [{ kind: "file", webkitGetAsEntry: () => folder }] } });
    document.querySelector(".uw-zone").dispatchEvent(e);
  });
  await page.waitForFunction(() => document.querySelectorAll(".uw-row").length === 3);
  assert.deepEqual(await names(), ["dropped.txt", "photos/a.txt", "photos/deep/b.txt"]);
  // Pasted files join too; an image gets a thumbnail drawn from the file itself.
  await page.evaluate((bytes) => {
    const d = new DataTransfer();
    d.items.add(new File([new Uint8Array(bytes)], "pasted.png", { type: "image/png" }));
    document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: d, bubbles: true, cancelable: true }));
  }, Array.from(kPng));
  assert.deepEqual(await names(), ["dropped.txt", "photos/a.txt", "photos/deep/b.txt", "pasted.png"]);
  await page.waitForFunction(() => document.querySelector(".uw-thumb img")?.naturalWidth === 4);
  assert.match(await page.getAttribute(".uw-thumb img", "src"), /^blob:/);
  await page.click("#send");
  assert.deepEqual((await settled(page)).map((r) => r.state), ["saved", "saved", "saved", "saved"]);
  assert.equal(saved("b.txt").toString(), "b");
  assert.deepEqual(saved("pasted.png"), kPng);
  assert.deepEqual(fetched, [], "the thumbnail is not fetched from the server");
  await page.click("text=Clear the list");
  assert.deepEqual(await names(), []);
  await page.close();
});

test("the widget's words in six languages, with numbers by Intl", async () => {
  const expected = {
    "en-US": ["Upload", "Remove", "1 file, 1.5 kB"], "zh-CN": ["上传", "移除", "1 个文件，1.5 kB"],
    "de-DE": ["Hochladen", "Entfernen", "1 Datei, 1,5 kB"], "fr-FR": ["Envoyer", "Retirer", "1 fichier, 1,5 ko"],
    "es-ES": ["Subir", "Quitar", "1 archivo, 1,5 kB"], "ja-JP": ["アップロード", "削除", "1 個のファイル、1.5 KB"],
  };
  for (const [locale, [upload, remove, total]] of Object.entries(expected)) {
    const context = await browser.newContext({ locale });
    const page = await context.newPage();
    await open(page);
    assert.equal(await page.getAttribute("html", "lang"), locale.split("-")[0]);
    await page.setInputFiles("#files", [{ name: "ein.txt", mimeType: "text/plain", buffer: Buffer.alloc(1500, 65) }]);
    assert.equal(await page.getByRole("button", { name: upload, exact: true }).count(), 1, locale + " " + upload);
    assert.equal(await page.getByRole("button", { name: `${remove} ein.txt`, exact: false }).count() +
      await page.getByRole("button", { name: `ein.txt ${remove}`, exact: false }).count() +
      await page.getByRole("button", { name: `ein.txt を${remove}`, exact: false }).count(), 1, locale + " " + remove);
    assert.equal((await page.textContent(".uw-total")).replace(/\s/g, " "), total.replace(/\s/g, " "), locale);
    await context.close();
  }
});

// The demo as it looks: desktop and phone, light and dark, in English and Chinese, after an
// upload; nothing wider than the screen, targets a finger can hit, and no serious axe finding.
test("looks: desktop and phone, light and dark, two languages; 320 px and 200% zoom", async () => {
  // The sheet is large enough to be seen part way only where a screenshot shows that.
  const small = [file("photo.png", kPng), file("notes.txt", "notes"), file("sheet.bin", randomBytes(200000))];
  const large = [...small.slice(0, 2), file("sheet-during.bin", randomBytes(3 * MiB))];
  const looks = [
    { name: "desktop", viewport: { width: 1280, height: 800 } },
    { name: "phone", viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
  ];
  for (const locale of ["en-US", "zh-CN"]) {
    for (const look of looks) {
      for (const scheme of ["light", "dark"]) {
        const context = await browser.newContext({ ...look, locale, colorScheme: scheme });
        const page = await context.newPage();
        const during = look.name === "phone" && scheme === "light" && locale === "en-US";
        await open(page);
        await page.setInputFiles("#files", during ? large : small);
        await page.setInputFiles("#files", [{ name: "tool.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") }]);
        if (look.name === "phone" && scheme === "light" && locale === "en-US") {
          await page.screenshot({ path: shot("phone-before"), fullPage: true });
        }
        await page.click("#send");
        if (look.name === "phone" && scheme === "light" && locale === "en-US") {
          await waitForPart(page, "sheet-during.bin", 10);
          await page.screenshot({ path: shot("phone-during"), fullPage: true });
        }
        await settled(page);
        const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.equal(background, scheme === "dark" ? "rgb(17, 24, 39)" : "rgb(243, 244, 246)");
        const layout = await page.evaluate(() => ({
          wide: document.documentElement.scrollWidth > window.innerWidth,
          small: Array.from(document.querySelectorAll("button, input, .uw-zone"))
            .filter((e) => e.getBoundingClientRect().width > 1 && e.getBoundingClientRect().height < 44).map((e) => e.outerHTML.slice(0, 60)),
        }));
        assert.deepEqual(layout, { wide: false, small: [] }, `${locale} ${look.name} ${scheme}`);
        assert.deepEqual(await axeFindings(page), [], `axe ${locale} ${look.name} ${scheme}`);
        await page.screenshot({ path: shot(`${look.name}-${scheme}-${locale.slice(0, 2)}`), fullPage: true });
        if (look.name === "phone" && scheme === "light" && locale === "en-US") {
          await page.screenshot({ path: shot("phone-after"), fullPage: true });
        }
        await context.close();
      }
    }
  }
  // 320 px wide, and a 1280 px window at 200% (640 CSS px): nothing sticks out of the form.
  for (const viewport of [{ width: 320, height: 640 }, { width: 640, height: 400 }]) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 2 });
    const page = await context.newPage();
    await open(page);
    await page.setInputFiles("#files", [...large.map((f) => ({ name: f.split(sep).pop(), mimeType: "application/octet-stream",
      buffer: readFileSync(f) })), { name: "a-rather-long-name-without-any-space-".repeat(4) + ".txt",
      mimeType: "text/plain", buffer: Buffer.from("x") }]);
    const out = await page.evaluate(() => {
      const form = document.querySelector("form").getBoundingClientRect();
      return {
        wide: document.documentElement.scrollWidth > window.innerWidth,
        outside: Array.from(document.querySelectorAll("form *")).filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 1 && (r.right > form.right + 0.5 || r.left < form.left - 0.5);
        }).map((e) => e.className || e.tagName),
      };
    });
    assert.deepEqual(out, { wide: false, outside: [] }, JSON.stringify(viewport));
    await context.close();
  }
});

test("in forced colours every bar stays visible", async () => {
  const context = await browser.newContext({ forcedColors: "active" });
  const page = await context.newPage();
  await open(page);
  await page.setInputFiles("#files", [file("forced.bin", randomBytes(3 * MiB))]);
  await page.click("#send");
  await waitForPart(page, "forced.bin", 10);
  const bars = await page.$$eval(".uw-bar", (bs) => bs.map((b) => {
    const track = getComputedStyle(b), fill = getComputedStyle(b.querySelector(".uw-fill"));
    return { border: track.borderTopStyle !== "none" && track.borderTopColor !== track.backgroundColor,
      fill: fill.backgroundColor !== track.backgroundColor && fill.backgroundColor !== "rgba(0, 0, 0, 0)" };
  }));
  assert.deepEqual(bars, [{ border: true, fill: true }, { border: true, fill: true }]);
  await settled(page);
  await context.close();
});

test("without script the form posts, and the upload page answers a page of results in words", async () => {
  for (const query of ["", "?page=vb"]) {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/${query}`);
    await page.fill("#note", "no script");
    await page.setInputFiles("#files", [file("plain form.txt", "posted by the form"), file("plain.exe", "MZ")]);
    await page.click("#send");
    await page.waitForSelector("#summary");
    assert.equal(await page.textContent("#summary"), "1 of 2 saved.", query);
    const cells = await page.$$eval("table.uw-results tbody tr", (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
    assert.deepEqual(cells.slice(0, 2).map((c) => c[2]), ["saved", "refused: extension not allowed"], query);
    assert.deepEqual(cells[2], ["note", "no script"], query);
    assert.equal(saved("plain form.txt").toString(), "posted by the form");
    rmSync(join(site, "upload", "plain form.txt"));
    await context.close();
  }
});

test("the smallest page, as a site author writes it, uploads with the widget", async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/example.html`);
  await page.waitForSelector("form.uw");
  await page.setInputFiles("input[type=file]", [file("from example.txt", "the smallest page")]);
  await page.getByRole("button", { name: "Upload", exact: true }).click();
  assert.deepEqual((await settled(page)).map((r) => [r.name, r.state]), [["from example.txt", "saved"]]);
  assert.equal(saved("from example.txt").toString(), "the smallest page");
  assert.deepEqual(await axeFindings(page), []);
  await page.close();
});
