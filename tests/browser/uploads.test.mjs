// The demo's list of uploads in Debian's Chromium: files sent through the form page are
// recorded in SQLite and listed by uploads.asp, twenty a page, each with a working link.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, writeFileSync, rmSync, mkdirSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const project = resolve(here, "../..");
const build = process.env.DORVAK_BUILD_DIR || join(project, "build");
const hostBinary = process.env.DORVAK_HOST || join(build, "host/dorvak-host");
const regsvr = process.env.DORVAK_REGSVR || join(build, "platform/dorvak-regsvr");
const library = process.env.DORVAK_LIBRARY || join(build, "upload/libDorvakUpLoad.so");
const codePage = process.env.DORVAK_CODEPAGE || "936";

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

before(async () => {
  work = mkdtempSync(join(tmpdir(), "dorvak-uploads-"));
  site = join(work, "site");
  const uploads = join(project, "site", "upload");
  cpSync(join(project, "site"), site, { recursive: true, filter: (p) => p !== uploads && !p.startsWith(uploads + sep) });
  mkdirSync(join(site, "upload"), { recursive: true });
  execFileSync(regsvr, ["--state-dir", join(work, "state"), library], { stdio: "ignore" });
  port = await new Promise((resolvePort, reject) => {
    host = spawn(hostBinary, ["--root", site, "--state-dir", join(work, "state"), "--port", "0", "--codepage", codePage],
      { stdio: ["ignore", "pipe", "pipe"] });
    host.stderr.on("data", () => {});
    host.on("exit", (code) => reject(new Error("host exited " + code)));
    host.stdout.on("data", (chunk) => {
      const m = /:(\d+)\/\s*$/m.exec(chunk.toString());
      if (m) resolvePort(Number(m[1]));
    });
  });
  browser = await chromium.launch({ executablePath: findChromium(), headless: true,
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"] });
});

after(async () => {
  if (browser) await browser.close();
  if (host) {
    host.removeAllListeners("exit");
    host.kill("SIGTERM");
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test("files sent through the form are listed with paging and links", async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/uploads.asp`);
  assert.match(await page.textContent("#none"), /Nothing has been uploaded yet/);

  const first = join(work, "it's 报告.txt");
  writeFileSync(first, "first file\n");
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.setInputFiles("#files", [first]);
  await page.click("#send");
  // The widget's row for the file says it is saved.
  await page.waitForSelector(".uw-row[data-state=saved]", { timeout: 60000 });

  // Twenty-one more through the VBScript upload page, as a script sends them.
  const status = await page.evaluate(async () => {
    const form = new FormData();
    for (let i = 0; i < 21; i++) form.append("f", new File(["file " + i], `batch-${String(i).padStart(2, "0")}.txt`));
    const r = await fetch("upload-vb.asp", { method: "POST", body: form, headers: { Accept: "application/json" } });
    return r.status;
  });
  assert.equal(status, 200);

  const listed = async () => page.$$eval("#uploads tr td:first-child a", (links) =>
    links.map((a) => ({ name: a.textContent, href: a.href })));
  await page.goto(`http://127.0.0.1:${port}/uploads.asp`);
  assert.equal(await page.textContent("#count"), "22 file(s), page 1 of 2.");
  const one = await listed();
  assert.equal(one.length, 20);
  await page.click("#next");
  await page.waitForURL(/page=2/);
  const two = await listed();
  assert.equal(two.length, 2);
  const all = [...one, ...two];
  assert.equal(new Set(all.map((f) => f.name)).size, 22);
  // The first file keeps its name through the database, and its link downloads it.
  const mine = all.find((f) => f.name === "it's 报告.txt");
  assert.ok(mine, all.map((f) => f.name).join(", "));
  const body = await page.evaluate(async (url) => (await fetch(url)).text(), mine.href);
  assert.equal(body, "first file\n");
  await page.click("#previous");
  await page.waitForURL(/page=1/);
  assert.ok(existsSync(join(site, "upload", ".uploads.db")));
});
