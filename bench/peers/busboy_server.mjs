// The peer for an upload through a server: node's http server with busboy, each file
// streamed to the folder given as the argument, fsync'ed, then answered 200 with "ok" and
// the count of fields. Written for bench/upload. Prints "listening PORT" once ready.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(process.env.BUSBOY_HOME + "/");
const busboy = require("busboy");
const folder = process.argv[2];

const server = http.createServer((req, res) => {
  const bb = busboy({ headers: req.headers, limits: { fileSize: Infinity } });
  const writes = [];
  let fields = 0;
  bb.on("field", () => ++fields);
  bb.on("file", (name, stream, info) => {
    const out = fs.createWriteStream(path.join(folder, path.basename(info.filename)));
    writes.push(new Promise((ok, fail) => {
      out.on("close", ok);
      out.on("error", fail);
    }));
    stream.pipe(out);
    out.on("finish", () => fs.fsyncSync(out.fd));
  });
  bb.on("close", () => Promise.all(writes).then(() => res.end("ok " + fields), () => res.writeHead(500).end()));
  req.pipe(bb);
});
server.listen(0, "127.0.0.1", () => console.log("listening " + server.address().port));
