// The pages of bench/pages for node: hello, a session counter (sessions in the process's
// memory under a cookie), the template page and five "includes" (five functions that each
// write a part). Arguments: PORT WORKERS; WORKERS > 1 runs a cluster.
import cluster from 'node:cluster';
import http from 'node:http';
import { randomBytes } from 'node:crypto';

const [port, workers] = [Number(process.argv[2]), Number(process.argv[3] || 1)];
const ROWS = 20, LOOP = 1000;

function template() {
  const out = ['<!DOCTYPE html>', '<html><head><title>Template</title></head><body>'];
  let total = 0;
  for (let i = 1; i <= LOOP; i++) total += i % 7;
  out.push(`<p>Total: ${total}</p>`, '<table>');
  for (let r = 1; r <= ROWS; r++) out.push(`<tr><td>${r}</td><td>${'row ' + r}</td><td>${r * r}</td></tr>`);
  out.push('</table>');
  for (let n = 1; n <= 42; n++) {
    out.push(`<p>Paragraph ${n} of the page, some text that a real page would carry.</p>`, `<div>Item ${n}</div>`);
  }
  while (out.length < 199) out.push(`<p>Plain text line ${out.length} of the template, written as it stands.</p>`);
  out.push('</body></html>');
  return out.join('\n') + '\n';
}

const parts = [1, 2, 3, 4, 5].map((i) => () => `<p>Part ${i}</p>part ${i}\n`);
const sessions = new Map();

function serve(req, res) {
  const path = req.url.split('?')[0];
  let body;
  if (path === '/hello') {
    body = 'Hello, world';
  } else if (path === '/session') {
    const m = /(?:^|;\s*)SID=([0-9a-f]{32})/.exec(req.headers.cookie || '');
    let id = m && sessions.has(m[1]) ? m[1] : null;
    if (!id) {
      id = randomBytes(16).toString('hex');
      sessions.set(id, { n: 0 });
      res.setHeader('Set-Cookie', `SID=${id}; Path=/; HttpOnly`);
    }
    const s = sessions.get(id);
    s.n += 1;
    body = String(s.n);
  } else if (path === '/template') {
    body = template();
  } else if (path === '/includes') {
    body = '<p>Includes</p>\n' + parts.map((p) => p()).join('');
  } else {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'private' });
  res.end(body);
}

if (workers > 1 && cluster.isPrimary) {
  for (let i = 0; i < workers; i++) cluster.fork();
} else {
  http.createServer(serve).listen(port, '127.0.0.1');
}
