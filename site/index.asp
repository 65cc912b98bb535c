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
  :root { --accent: #2563eb; --ok: #15803d; --bad: #b91c1c; --line: #e5e7eb; font-family: system-ui, sans-serif; }
  body { margin: 0; background: #f3f4f6; color: #111827; }
  main { max-width: 48rem; margin: 0 auto; padding: 1.5rem 1rem 3rem; }
  h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
  h2 { font-size: 1.05rem; margin: 1rem 0 .5rem; }
  p.lead { margin: 0 0 1.25rem; color: #4b5563; }
  form, section { background: #fff; border-radius: .75rem; padding: 1rem 1.25rem; box-shadow: 0 1px 3px #0002; }
  section { margin-top: 1rem; }
  label.field { display: block; font-weight: 600; margin: .5rem 0 .25rem; }
  input[type=text] { width: 100%; box-sizing: border-box; min-height: 44px; padding: .5rem; font: inherit; border: 1px solid #d1d5db; border-radius: .375rem; }
  .drop { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: .25rem; min-height: 7rem;
    margin-top: .75rem; padding: 1rem; border: 2px dashed #9ca3af; border-radius: .75rem; background: #f9fafb; text-align: center; cursor: pointer; }
  .drop strong { color: var(--accent); text-decoration: underline; }
  .drop:focus-within { outline: 3px solid var(--accent); outline-offset: 2px; }
  .drop.over { border-color: var(--accent); background: #eff6ff; }
  button { min-height: 44px; padding: .6rem 1.4rem; font: inherit; font-weight: 600; color: #fff; background: var(--accent); border: 0; border-radius: .375rem; cursor: pointer; }
  button.plain { color: var(--accent); background: #fff; border: 1px solid #bfdbfe; }
  button:disabled { opacity: .5; cursor: default; }
  button:focus-visible, a:focus-visible, #summary:focus { outline: 3px solid var(--accent); outline-offset: 2px; }
  .actions { display: flex; flex-wrap: wrap; gap: .5rem; margin-top: 1rem; }
  ul.files { list-style: none; margin: .75rem 0 0; padding: 0; }
  ul.files li { display: flex; align-items: center; gap: .5rem; padding: .25rem 0; border-bottom: 1px solid var(--line); }
  ul.files .name { flex: 1; overflow-wrap: anywhere; }
  ul.files .size, .meta { color: #6b7280; font-variant-numeric: tabular-nums; white-space: nowrap; }
  ul.files button { min-width: 44px; padding: 0 .75rem; color: var(--bad); background: #fff; border: 1px solid #fecaca; }
  .bar { height: 1.1rem; background: var(--line); border-radius: .55rem; overflow: hidden; }
  .fill { height: 100%; width: 0; background: var(--accent); transition: width .25s; }
  .fill.saving { background: repeating-linear-gradient(45deg, var(--accent) 0 .6rem, #60a5fa .6rem 1.2rem); }
  #status { margin: .5rem 0 0; font-variant-numeric: tabular-nums; }
  #rows li { flex-wrap: wrap; }
  #rows progress { width: 100%; height: .6rem; accent-color: var(--accent); }
  table { width: 100%; border-collapse: collapse; font-size: .92rem; }
  th, td { text-align: left; padding: .35rem .4rem; border-bottom: 1px solid var(--line); vertical-align: top; white-space: nowrap; }
  td.name, td.value { white-space: normal; overflow-wrap: anywhere; min-width: 7rem; }
  td a { display: inline-block; min-height: 44px; line-height: 44px; }
  .yes { color: var(--ok); } .no { color: var(--bad); }
  .error { color: var(--bad); font-weight: 600; }
  .hint { color: #6b7280; font-size: .85rem; }
  #summary { font-weight: 600; margin: 0 0 .5rem; }
  .quiet { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); white-space: nowrap; }
  /* On a phone each row of a table is a card, its cells labelled. */
  @media (max-width: 600px) {
    main { padding: 1rem .5rem 2rem; }
    form, section { padding: .75rem; }
    table, thead, tbody, tr, td { display: block; }
    thead { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); }
    tr { margin: 0 0 .75rem; padding: .5rem .75rem; border: 1px solid var(--line); border-radius: .5rem; }
    td { display: flex; gap: .75rem; border: 0; padding: .15rem 0; white-space: normal; }
    td::before { content: attr(data-label); flex: 0 0 6.5rem; color: #6b7280; }
    .actions button { flex: 1; }
  }
</style>
</head>
<body>
<main>
  <h1>DorvakUpLoad demo</h1>
  <p class="lead">Pick or drop files and send them; the bars follow the server's own reading of the upload.</p>
  <form id="form" method="post" enctype="multipart/form-data" action="<%= kUploadPage %>" accept-charset="<%= Response.Charset %>" novalidate>
    <label class="field" for="note">Note</label>
    <input type="text" id="note" name="note" placeholder="Anything you like">
    <label class="drop" id="drop" for="files">
      <span>Drop files here or <strong>choose files</strong></span>
      <span class="hint" id="hint">Allowed: <%= Server.HTMLEncode(kAllowExtName.split(",").join(", ")) %><% if (kFileMaxSize > 0) { %>; each file smaller than <%= kFileMaxSize % 1048576 == 0 ? kFileMaxSize / 1048576 + " MiB" : kFileMaxSize + " bytes" %><% } %>.</span>
      <input type="file" id="files" class="quiet" multiple aria-describedby="hint"<% if (kAccept != "") { %> accept="<%= Server.HTMLEncode(kAccept) %>"<% } %>>
    </label>
    <ul class="files" id="picked" aria-label="Picked files"></ul>
    <div id="problems" class="error" role="alert"></div>
    <div class="actions">
      <button type="submit" id="send">Upload</button>
      <button type="button" id="clear" class="plain" hidden>Clear the list</button>
    </div>
  </form>
  <section id="progress" hidden aria-labelledby="progress-title">
    <h2 id="progress-title">Uploading</h2>
    <div class="bar" id="bar" role="progressbar" aria-label="Upload" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="fill" id="fill"></div></div>
    <p id="status"></p>
    <ul class="files" id="rows" aria-label="Files being sent"></ul>
    <div class="actions"><button type="button" id="cancel" class="plain">Cancel</button></div>
  </section>
  <section id="trouble" hidden>
    <p class="error" id="trouble-text" role="alert"></p>
    <div class="actions"><button type="button" id="retry">Retry</button></div>
  </section>
  <section id="result" hidden></section>
  <p id="announce" class="quiet" role="status" aria-live="polite"></p>
  <iframe name="sink" id="sink" title="upload" hidden></iframe>
  <p class="hint" id="language">Received by <%= kUploadPage %>, written in <%= kVbPage ? "VBScript" : "JScript" %>; <a href="<%= kVbPage ? "./" : "./?page=vb" %>">use the <%= kVbPage ? "JScript" : "VBScript" %> page</a>.</p>
</main>
<script>
(function () {
  var $ = function (id) { return document.getElementById(id); };
  var form = $("form"), send = $("send"), clearButton = $("clear"), picker = $("files"), drop = $("drop");
  var pickedList = $("picked"), problemsBox = $("problems"), progress = $("progress"), fill = $("fill");
  var status = $("status"), bar = $("bar"), rowsList = $("rows"), cancelButton = $("cancel");
  var trouble = $("trouble"), troubleText = $("trouble-text"), retryButton = $("retry"), result = $("result");
  var announce = $("announce");
  var limits = <%= AsciiJson(kLimits) %>;
  var uploadPage = "<%= kUploadPage %>";
  // A script's request always sends names in UTF-8; a page in another code page sends the
  // form itself (into a hidden frame), which the browser encodes in the page's code page.
  var utf8 = /^utf-?8$/i.test(document.characterSet);
  var picked = [];           // the files to send, in the order they are sent
  var key = "", timer = null, stream = null, xhr = null, milestone = -1;
  var sending = null;        // what is being sent: the files, their rows, the readings for the speed

  function bytes(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1048576).toFixed(1) + " MiB";
  }
  function duration(seconds) {
    if (seconds < 60) return Math.max(1, Math.round(seconds)) + " s";
    return Math.floor(seconds / 60) + " min " + Math.round(seconds % 60) + " s";
  }
  // What a screen reader hears: the start, every quarter, saving and the end, not every reading.
  function say(text) { announce.textContent = text; }
  function sayProgress(percent) {
    var quarter = Math.floor(Math.min(percent, 100) / 25);
    if (quarter > milestone && quarter > 0 && quarter < 4) say(quarter * 25 + " percent uploaded");
    milestone = Math.max(milestone, quarter);
  }

  // What the upload page would refuse, said before anything is sent: the same rules
  // (the extension is the text after the last ".", or the whole name; a size must be
  // smaller than the limit).
  function problems(files) {
    if (files.length === 0) return ["Pick at least one file."];
    var found = [];
    files.forEach(function (f) {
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
  function showProblems(lines) {
    problemsBox.textContent = "";
    lines.forEach(function (text) {
      var line = document.createElement("p");
      line.textContent = text;
      problemsBox.appendChild(line);
    });
  }

  // The picked files, each with its size and a button that takes it off the list.
  function listPicked() {
    pickedList.textContent = "";
    picked.forEach(function (f, i) {
      var li = document.createElement("li");
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = f.name;
      var size = document.createElement("span");
      size.className = "size";
      size.textContent = bytes(f.size);
      var remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "\u00d7";
      remove.setAttribute("aria-label", "Remove " + f.name);
      remove.addEventListener("click", function () {
        picked.splice(i, 1);
        listPicked();
        (pickedList.querySelector("button") || picker).focus();
      });
      li.append(name, size, remove);
      pickedList.appendChild(li);
    });
    clearButton.hidden = picked.length === 0;
  }
  function pick(files) {
    Array.prototype.forEach.call(files, function (f) {
      var same = picked.some(function (p) { return p.name === f.name && p.size === f.size && p.lastModified === f.lastModified; });
      if (!same) picked.push(f);
    });
    problemsBox.textContent = "";
    listPicked();
  }
  picker.addEventListener("change", function () {
    pick(picker.files);
    picker.value = "";
  });
  ["dragenter", "dragover"].forEach(function (type) {
    drop.addEventListener(type, function (e) { e.preventDefault(); drop.classList.add("over"); });
  });
  ["dragleave", "drop"].forEach(function (type) {
    drop.addEventListener(type, function () { drop.classList.remove("over"); });
  });
  drop.addEventListener("drop", function (e) {
    e.preventDefault();
    if (e.dataTransfer && e.dataTransfer.files) pick(e.dataTransfer.files);
  });
  clearButton.addEventListener("click", function () {
    picked = [];
    listPicked();
    picker.focus();
  });

  function freshKey() {
    var b = new Uint8Array(16);
    crypto.getRandomValues(b);
    return Array.prototype.map.call(b, function (x) { return ("0" + x.toString(16)).slice(-2); }).join("");
  }

  // A row per file with its own bar; each file's share of the body is its size, in the
  // order the browser sends them, the parts' headers spread evenly among them.
  function makeRows(files) {
    rowsList.textContent = "";
    return files.map(function (f) {
      var li = document.createElement("li");
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = f.name;
      var state = document.createElement("span");
      state.className = "meta";
      state.textContent = "waiting";
      var meter = document.createElement("progress");
      meter.max = f.size || 1;
      meter.value = 0;
      meter.setAttribute("aria-label", f.name);
      li.append(name, state, meter);
      rowsList.appendChild(li);
      return { file: f, state: state, meter: meter };
    });
  }
  function showRows(read, total) {
    var rows = sending.rows, sum = 0;
    rows.forEach(function (r) { sum += r.file.size; });
    var overhead = Math.max(0, total - sum) / (rows.length + 1), at = overhead;
    rows.forEach(function (r) {
      var size = r.file.size;
      var done = Math.max(0, Math.min(size, read - at));
      r.meter.value = size === 0 ? (read >= at ? 1 : 0) : done;
      r.state.textContent = read >= at + size ? "received" : done > 0 ? Math.floor(100 * done / size) + "%" : "waiting";
      at += size + overhead;
    });
  }
  // Speed over the last few seconds of readings, and the time left at that speed.
  function pace(read) {
    var now = Date.now(), seen = sending.seen;
    seen.push([now, read]);
    while (seen.length > 2 && now - seen[0][0] > 3000) seen.shift();
    var first = seen[0], seconds = (now - first[0]) / 1000;
    return seconds > 0.5 && read > first[1] ? (read - first[1]) / seconds : 0;
  }
  function show(read, total, percent) {
    showRows(read, total);
    // The server says 100% once it has the whole body; it is still parsing and saving.
    if (read >= total) {
      fill.style.width = "100%";
      fill.classList.add("saving");
      if (milestone < 4) say("Saving");
      milestone = 4;
      status.textContent = "Saving... (" + bytes(total) + " received)";
    } else {
      fill.style.width = Math.min(percent, 100) + "%";
      var speed = pace(read), text = bytes(read) + " of " + bytes(total) + " (" + percent + "%)";
      if (speed > 0) text += ", " + bytes(speed) + "/s, " + duration((total - read) / speed) + " left";
      status.textContent = text;
      sayProgress(percent);
    }
    fill.dataset.percent = percent;
    bar.setAttribute("aria-valuenow", String(Math.min(percent, 100)));
    bar.setAttribute("aria-valuetext", status.textContent);
  }
  function reading(asked, p) {
    if (asked !== key || !sending) return;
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
      if (stream && stream.readyState === EventSource.CLOSED && asked === key && sending) {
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

  function cell(row, label, text, cls) {
    var td = document.createElement("td");
    if (text instanceof Node) td.appendChild(text); else td.textContent = text;
    if (cls) td.className = cls;
    td.dataset.label = label;
    row.appendChild(td);
  }
  function table(headings, rows) {
    var t = document.createElement("table"), head = t.createTHead().insertRow();
    headings.forEach(function (h) { var th = document.createElement("th"); th.textContent = h; head.appendChild(th); });
    var body = t.createTBody();
    rows.forEach(function (r) { body.appendChild(r); });
    return t;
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
  function render(data) {
    result.textContent = "";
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
      var r = document.createElement("tr"); cell(r, "Name", f.name, "name"); cell(r, "Value", f.value, "value"); return r;
    })));
    h = document.createElement("h2");
    h.textContent = "Files";
    result.appendChild(h);
    result.appendChild(table(["Name", "Size", "Extension", "Size ok", "Extension ok", "Outcome"], data.files.map(function (f) {
      var r = document.createElement("tr");
      var name = document.createTextNode(f.name);
      if (f.link) { name = document.createElement("a"); name.href = f.link; name.textContent = f.savedAs; name.setAttribute("download", ""); }
      cell(r, "Name", name, "name");
      cell(r, "Size", bytes(f.size));
      cell(r, "Extension", f.ext);
      cell(r, "Size ok", f.sizeAllowed ? "yes" : "no", f.sizeAllowed ? "yes" : "no");
      cell(r, "Extension ok", f.extAllowed ? "yes" : "no", f.extAllowed ? "yes" : "no");
      cell(r, "Outcome", f.words, (f.outcome === "0" ? "yes" : "no") + " value");
      r.dataset.outcome = f.outcome;
      return r;
    })));
  }

  // While files are sent, the list of picked files stays as it is.
  function busy(on) {
    [send, picker, clearButton].concat(Array.prototype.slice.call(pickedList.querySelectorAll("button")))
      .forEach(function (b) { b.disabled = on; });
  }
  // The page is ready for the next upload: the form usable, nothing in flight.
  function ready() {
    unwatch();
    sending = null;
    xhr = null;
    busy(false);
    progress.hidden = true;
    fill.classList.remove("saving");
  }
  // What went wrong, said in an alert, with a Retry that sends the same files again.
  function failed(text) {
    ready();
    troubleText.textContent = text;
    trouble.hidden = false;
    say(text);
    retryButton.focus();
  }
  function finished(data) {
    ready();
    result.hidden = false;
    if (!data.ok) {
      render({ files: [], fields: [], skipped: 0 });
      $("summary").textContent = "The upload failed: " + data.error;
      $("summary").setAttribute("role", "alert");
    } else {
      render(data);
      // Once the server has them, the picked files are done with.
      picked = [];
      listPicked();
    }
    fill.style.width = "100%";
    var done = $("summary");
    say("Done: " + done.textContent);
    done.focus();
  }

  function start() {
    var found = problems(picked);
    showProblems(found);
    if (found.length > 0) {
      picker.focus();
      return;
    }
    var files = picked.slice();
    key = freshKey();
    sending = { files: files, rows: makeRows(files), seen: [] };
    trouble.hidden = true;
    result.hidden = true;
    progress.hidden = false;
    fill.style.width = "0";
    fill.dataset.percent = "0";
    bar.setAttribute("aria-valuenow", "0");
    status.textContent = "Starting...";
    milestone = 0;
    say("Upload started");
    cancelButton.focus();
    if (utf8) sendByScript(files); else sendByForm(files);
    busy(true);
    watch();
  }
  function answered(data, status, statusText) {
    if (data && typeof data.ok === "boolean") return finished(data);
    if (status === 413) return failed("The upload is larger than the server accepts; nothing was kept.");
    if (status === 0) return failed("The connection to the server was lost; nothing was kept. Retry to send the files again.");
    failed("The server could not take the upload (" + status + " " + statusText + "); nothing was kept. Retry to send it again.");
  }
  function sendByScript(files) {
    var body = new FormData();
    body.append("note", $("note").value);
    files.forEach(function (f) { body.append("files", f, f.name); });
    var request = xhr = new XMLHttpRequest();
    request.open("POST", uploadPage + "?id=" + key);
    request.setRequestHeader("Accept", "application/json");
    request.onload = function () {
      if (request !== xhr) return;
      var data = null;
      try { data = JSON.parse(request.responseText); } catch (e) {}
      answered(data, request.status, request.statusText);
    };
    request.onerror = function () {
      if (request === xhr) answered(null, 0, "");
    };
    request.send(body);
  }
  function sendByForm(files) {
    var sink = $("sink"), chosen = new DataTransfer();
    files.forEach(function (f) { chosen.items.add(f); });
    picker.files = chosen.files;
    picker.name = "files";
    form.action = uploadPage + "?id=" + key;
    form.target = "sink";
    // Stands for the request: Cancel stops the frame's navigation, which ends the upload.
    var request = xhr = { abort: function () { sink.contentWindow.stop(); } };
    sink.onload = function () {
      if (request !== xhr) return;
      var doc = null, data = null;
      try { doc = sink.contentDocument; } catch (e) {}
      var holder = doc && doc.getElementById("result");
      if (holder) { try { data = JSON.parse(holder.textContent); } catch (e) {} }
      var title = doc && doc.title || "";
      answered(data, holder ? 200 : /^\d{3}/.test(title) ? Number(title.slice(0, 3)) : 0, title.slice(4));
    };
    form.submit();
    picker.removeAttribute("name");
    picker.value = "";
  }
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    start();
  });
  cancelButton.addEventListener("click", function () {
    if (!xhr) return;
    var request = xhr;
    xhr = null;
    request.abort();
    ready();
    trouble.hidden = true;
    problemsBox.textContent = "";
    say("Upload cancelled; nothing was kept.");
    status.textContent = "";
    showProblems(["The upload was cancelled; nothing was kept."]);
    send.focus();
  });
  retryButton.addEventListener("click", function () {
    trouble.hidden = true;
    start();
  });
})();
</script>
</body>
</html>
