<%@ Language="JScript" %>
<!--#include file="settings.inc" -->
<!--#include file="common.inc" -->
<%
// The limits the upload page applies, for the checks this page makes before sending.
var kLimits = { ext: AllowedExtensions(), maxSize: kFileMaxSize };
// The picker's hint of the same types (blanks around an item do not matter to it).
var kAccept = "";
// The upload page in either language: upload.asp (JScript) or, with ?page=vb, upload-vb.asp.
var kVbPage = String(Request.QueryString("page")) == "vb";
var kUploadPage = kVbPage ? "upload-vb.asp" : "upload.asp";
for (var i = 0; i < kLimits.ext.length; i++) {
  var ext = kLimits.ext[i].replace(/^ +| +$/g, "");
  if (ext != "") kAccept += (kAccept == "" ? "." : ",.") + ext;
}
// A session that holds no value ends after a minute idle; with one it lasts the whole
// idle timeout, so that a visitor who takes their time picking files still uploads and
// watches the progress in the same session.
Session("visited") = true;
%>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="<%= Response.Charset %>">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>DorvakUpLoad demo</title>
<style>
  :root { --accent: #2563eb; --ok: #15803d; --bad: #b91c1c; font-family: system-ui, sans-serif; }
  body { margin: 0; background: #f3f4f6; color: #111827; }
  main { max-width: 46rem; margin: 0 auto; padding: 1.5rem 1rem 3rem; }
  h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
  p.lead { margin: 0 0 1.25rem; color: #4b5563; }
  form, section { background: #fff; border-radius: .75rem; padding: 1rem 1.25rem; box-shadow: 0 1px 3px #0002; }
  section { margin-top: 1rem; }
  label { display: block; font-weight: 600; margin: .5rem 0 .25rem; }
  input[type=text] { width: 100%; box-sizing: border-box; padding: .5rem; font: inherit; border: 1px solid #d1d5db; border-radius: .375rem; }
  input[type=file] { width: 100%; }
  button { margin-top: 1rem; padding: .6rem 1.4rem; font: inherit; font-weight: 600; color: #fff; background: var(--accent); border: 0; border-radius: .375rem; cursor: pointer; }
  button:disabled { opacity: .5; cursor: default; }
  .bar { height: 1.1rem; background: #e5e7eb; border-radius: .55rem; overflow: hidden; }
  .fill { height: 100%; width: 0; background: var(--accent); transition: width .25s; }
  .fill.saving { background: repeating-linear-gradient(45deg, var(--accent) 0 .6rem, #60a5fa .6rem 1.2rem); }
  #status { margin: .5rem 0 0; font-variant-numeric: tabular-nums; }
  table { width: 100%; border-collapse: collapse; font-size: .92rem; }
  .scroll { overflow-x: auto; }
  th, td { text-align: left; padding: .35rem .4rem; border-bottom: 1px solid #e5e7eb; vertical-align: top; white-space: nowrap; }
  td.name, td.value { white-space: normal; overflow-wrap: anywhere; min-width: 7rem; }
  .yes { color: var(--ok); } .no { color: var(--bad); }
  .error { color: var(--bad); font-weight: 600; }
  .hint { color: #6b7280; font-size: .85rem; }
  #summary { font-weight: 600; margin: 0 0 .5rem; }
  .quiet { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap; }
</style>
</head>
<body>
<main>
  <h1>DorvakUpLoad demo</h1>
  <p class="lead">Pick files and send them; the bar follows the server's own reading of the upload.</p>
  <form id="form" method="post" enctype="multipart/form-data" target="sink" accept-charset="<%= Response.Charset %>">
    <label for="note">Note</label>
    <input type="text" id="note" name="note" placeholder="Anything you like">
    <label for="files">Files</label>
    <input type="file" id="files" name="files" multiple<% if (kAccept != "") { %> accept="<%= Server.HTMLEncode(kAccept) %>"<% } %>>
    <p class="hint">Allowed: <%= Server.HTMLEncode(kAllowExtName.split(",").join(", ")) %><% if (kFileMaxSize > 0) { %>; each file smaller than <%= kFileMaxSize % 1048576 == 0 ? kFileMaxSize / 1048576 + " MiB" : kFileMaxSize + " bytes" %><% } %>.</p>
    <div id="problems" class="error" role="alert"></div>
    <button type="submit" id="send">Upload</button>
  </form>
  <section id="progress" hidden>
    <div class="bar" id="bar" role="progressbar" aria-label="Upload" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="fill" id="fill"></div></div>
    <p id="status"></p>
  </section>
  <section id="result" hidden></section>
  <p id="announce" class="quiet" role="status" aria-live="polite"></p>
  <p class="hint" id="language">Received by <%= kUploadPage %>, written in <%= kVbPage ? "VBScript" : "JScript" %>; <a href="<%= kVbPage ? "./" : "./?page=vb" %>">use the <%= kVbPage ? "JScript" : "VBScript" %> page</a>.</p>
  <iframe name="sink" id="sink" title="upload" hidden></iframe>
</main>
<script>
(function () {
  var form = document.getElementById("form");
  var send = document.getElementById("send");
  var sink = document.getElementById("sink");
  var progress = document.getElementById("progress");
  var fill = document.getElementById("fill");
  var status = document.getElementById("status");
  var result = document.getElementById("result");
  var bar = document.getElementById("bar");
  var picker = document.getElementById("files");
  var problemsBox = document.getElementById("problems");
  var limits = <%= AsciiJson(kLimits) %>;
  var announce = document.getElementById("announce");
  var key = "", timer = null, stream = null, waiting = false, milestone = -1;

  // What a screen reader hears: the start, every quarter, saving and the end, not every poll.
  function say(text) { announce.textContent = text; }
  function sayProgress(percent) {
    var quarter = Math.floor(Math.min(percent, 100) / 25);
    if (quarter > milestone && quarter > 0 && quarter < 4) say(quarter * 25 + " percent uploaded");
    milestone = Math.max(milestone, quarter);
  }
  var kShortOutcomes = { "1": "no upload folder", "2": "name taken", "3": "type not accepted", "4": "too large",
    "5": "empty" };
  // "3 saved, 1 refused: too large".
  function summary(files) {
    var saved = 0, refused = {}, order = [];
    files.forEach(function (f) {
      var code = String(f.outcome).charAt(0);
      if (code === "0") { saved++; return; }
      var why = kShortOutcomes[code] || f.words;
      if (!(why in refused)) { refused[why] = 0; order.push(why); }
      refused[why]++;
    });
    var parts = [saved + " saved"];
    order.forEach(function (why) { parts.push(refused[why] + " refused: " + why); });
    return parts.join(", ") + ".";
  }

  // What the upload page would refuse, said before anything is sent: the same rules
  // (the extension is the text after the last ".", or the whole name; a size must be
  // smaller than the limit).
  function problems(files) {
    if (files.length === 0) return ["Pick at least one file."];
    var found = [];
    Array.prototype.forEach.call(files, function (f) {
      var dot = f.name.lastIndexOf(".");
      var ext = (dot >= 0 ? f.name.substring(dot + 1) : f.name).replace(/^ +| +$/g, "").toLowerCase();
      if (limits.ext.length > 0 && limits.ext.indexOf(ext) < 0) {
        found.push(f.name + ": files of this type are not accepted.");
      }
      if (limits.maxSize > 0 && f.size >= limits.maxSize) {
        found.push(f.name + ": too large (" + bytes(f.size) + "); each file must be smaller than " + bytes(limits.maxSize) + ".");
      }
    });
    return found;
  }

  function freshKey() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return ("0" + b.toString(16)).slice(-2); }).join("");
  }
  function bytes(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1048576).toFixed(1) + " MiB";
  }
  function show(read, total, percent) {
    // The server says 100% once it has the whole body; it is still parsing and saving.
    if (read >= total) {
      fill.style.width = "100%";
      fill.classList.add("saving");
      if (milestone < 4) say("Saving");
      milestone = 4;
      status.textContent = "Saving... (" + bytes(total) + " received)";
    } else {
      fill.style.width = Math.min(percent, 100) + "%";
      status.textContent = bytes(read) + " of " + bytes(total) + " (" + percent + "%)";
      sayProgress(percent);
    }
    fill.dataset.percent = percent;
    bar.setAttribute("aria-valuenow", String(Math.min(percent, 100)));
    bar.setAttribute("aria-valuetext", status.textContent);
  }
  function reading(asked, p) {
    if (asked !== key || !waiting) return;
    // 100,1,1: the upload has begun but no chunk is in yet; 100,1,2: nothing yet.
    if (p.total === 100 && p.read === 1) status.textContent = "Starting...";
    else show(p.read, p.total, p.percent);
  }
  function poll() {
    var asked = key;
    fetch("progress.asp?id=" + asked, { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (p) {
      reading(asked, p);
    }).catch(function () {});
  }
  // The server pushes each change where the browser has EventSource; else, or when the
  // stream cannot be had, the page asks three times a second.
  function watch() {
    unwatch();
    var asked = key;
    if (!window.EventSource) { timer = setInterval(poll, 300); return; }
    stream = new EventSource("progress-stream.asp?id=" + asked);
    stream.onmessage = function (e) { reading(asked, JSON.parse(e.data)); };
    stream.addEventListener("done", function () { if (stream) stream.close(); });
    stream.onerror = function () {
      if (stream && stream.readyState === EventSource.CLOSED && asked === key && waiting) {
        stream = null;
        timer = setInterval(poll, 300);
      }
    };
  }
  function unwatch() {
    clearInterval(timer);
    timer = null;
    if (stream) stream.close();
    stream = null;
  }
  function cell(row, text, cls) {
    var td = document.createElement("td");
    if (text instanceof Node) td.appendChild(text); else td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  }
  function table(headings, rows) {
    var t = document.createElement("table"), head = t.createTHead().insertRow();
    headings.forEach(function (h) { var th = document.createElement("th"); th.textContent = h; head.appendChild(th); });
    var body = t.createTBody();
    rows.forEach(function (r) { body.appendChild(r); });
    var wrap = document.createElement("div");
    wrap.className = "scroll";
    wrap.appendChild(t);
    return wrap;
  }
  function render(data) {
    result.textContent = "";
    if (!data.ok) {
      var p = document.createElement("p");
      p.className = "error";
      p.setAttribute("role", "alert");
      p.textContent = "The upload failed: " + data.error;
      result.appendChild(p);
      return;
    }
    var line = document.createElement("p");
    line.id = "summary";
    line.tabIndex = -1;
    line.textContent = data.files.length === 0 ? "No files were sent." : summary(data.files);
    if (data.skipped > 0) line.textContent += " " + data.skipped + " more not saved: at most " + data.files.length + " files an upload.";
    result.appendChild(line);
    var h = document.createElement("h2");
    h.textContent = "Fields";
    result.appendChild(h);
    result.appendChild(table(["Name", "Value"], data.fields.map(function (f) {
      var r = document.createElement("tr"); cell(r, f.name, "name"); cell(r, f.value, "value"); return r;
    })));
    h = document.createElement("h2");
    h.textContent = "Files";
    result.appendChild(h);
    result.appendChild(table(["Name", "Size", "Extension", "Size ok", "Extension ok", "Outcome"], data.files.map(function (f) {
      var r = document.createElement("tr");
      var name = document.createTextNode(f.name);
      if (f.link) { name = document.createElement("a"); name.href = f.link; name.textContent = f.savedAs; name.setAttribute("download", ""); }
      cell(r, name, "name");
      cell(r, bytes(f.size));
      cell(r, f.ext);
      cell(r, f.sizeAllowed ? "yes" : "no", f.sizeAllowed ? "yes" : "no");
      cell(r, f.extAllowed ? "yes" : "no", f.extAllowed ? "yes" : "no");
      cell(r, f.words, (f.outcome === "0" ? "yes" : "no") + " value");
      r.dataset.outcome = f.outcome;
      return r;
    })));

  }
  function finished() {
    if (!waiting) return;
    waiting = false;
    unwatch();
    send.disabled = false;
    var doc = sink.contentDocument, data = null;
    var holder = doc && doc.getElementById("result");
    if (holder) { try { data = JSON.parse(holder.textContent); } catch (e) {} }
    result.hidden = false;
    if (data) {
      progress.hidden = !data.ok;
      fill.classList.remove("saving");
      if (data.ok) fill.style.width = "100%";
      status.textContent = data.ok ? "Done." : "";
      render(data);
      var done = document.getElementById("summary");
      say(done ? "Done: " + done.textContent : "The upload failed");
      if (done) done.focus();
    } else {
      var title = doc && doc.title ? doc.title : "no answer";
      var why = title.indexOf("413") === 0 ? "the upload is larger than the server accepts" : title;
      result.innerHTML = "";
      var p = document.createElement("p");
      p.className = "error";
      p.setAttribute("role", "alert");
      p.textContent = "The upload was refused: " + why + ".";
      result.appendChild(p);
      progress.hidden = true;
    }
  }
  sink.addEventListener("load", finished);
  form.addEventListener("submit", function (event) {
    var found = problems(picker.files);
    problemsBox.textContent = "";
    if (found.length > 0) {
      event.preventDefault();
      found.forEach(function (text) {
        var line = document.createElement("p");
        line.textContent = text;
        problemsBox.appendChild(line);
      });
      picker.focus();
      return;
    }
    bar.setAttribute("aria-valuenow", "0");
    key = freshKey();
    form.action = "<%= kUploadPage %>?id=" + key;
    waiting = true;
    send.disabled = true;
    result.hidden = true;
    progress.hidden = false;
    fill.classList.remove("saving");
    fill.style.width = "0";
    status.textContent = "Starting...";
    milestone = 0;
    say("Upload started");
    watch();
  });
})();
</script>
</body>
</html>
