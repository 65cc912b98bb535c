// The upload widget: attaches to every <form data-upload-widget> that holds a file input,
// and sends its files one request each (or a few a request), a few at a time, each with its
// own progress key that the upload page hands to the component, so that every file has its
// own bar, Cancel, Retry and Remove. The form's attributes give the settings; without this
// script the form posts as it stands.
(function () {
  "use strict";

  var script = document.currentScript;
  var kMessages = script ? new URL("messages.js", script.src).href : "messages.js";
  var kNameBytes = 255;  // the longest file name the server's disk takes
  var nextFrame = 0;

  // The settings a form gives, with the upload page's own rules for each check.
  function settingsOf(form, input) {
    var number = function (name, fallback) {
      var v = Number(form.getAttribute(name));
      return form.hasAttribute(name) && isFinite(v) ? v : fallback;
    };
    var ext = form.getAttribute("data-allow-ext") || "";
    return {
      action: form.getAttribute("action") || location.href,
      stream: form.getAttribute("data-progress") || "",
      poll: form.getAttribute("data-progress-poll") || "",
      // As the component compares them: items between the commas, lower-cased; none allows all.
      ext: ext.replace(/ /g, "") === "" ? [] : ext.toLowerCase().split(","),
      extText: ext.split(",").map(function (e) { return e.trim(); }).filter(Boolean).join(", "),
      maxSize: number("data-max-size", 0),
      maxFiles: number("data-max-files", 0),
      perRequest: Math.max(1, number("data-per-request", 1)),
      parallel: Math.max(1, number("data-parallel", 2)),
      stallMs: Math.max(1, number("data-stall-seconds", 15)) * 1000,
      field: input.name || "files"
    };
  }

  // The page's language if the table has it, else the first of the browser's that it has.
  function languageOf(form) {
    var tables = window.UploadWidgetMessages;
    var holder = form.closest("[lang]");
    var wanted = (holder && holder.lang ? [holder.lang] : []).concat(navigator.languages || [navigator.language]);
    for (var i = 0; i < wanted.length; i++) {
      var tag = String(wanted[i] || "");
      var base = tag.toLowerCase().split("-")[0];
      if (tables[base]) return { table: base, tag: tag };
    }
    return { table: "en", tag: "en" };
  }

  function Widget(form) {
    var input = form.querySelector("input[type=file]");
    if (!input || form.uploadWidget) return;
    form.uploadWidget = this;
    var w = this;
    w.form = form;
    w.input = input;
    w.settings = settingsOf(form, input);
    var language = languageOf(form);
    w.lang = language.tag;
    w.messages = window.UploadWidgetMessages[language.table];
    w.plural = new Intl.PluralRules(w.lang);
    w.rows = [];
    w.requests = [];
    w.run = null;          // the rows of the upload under way and its readings for the speed
    w.stream = null;
    w.streamKeys = "";
    w.utf8 = /^utf-?8$/i.test(document.characterSet);
    w.build();
    w.listen();
  }

  Widget.prototype.t = function (key, params) {
    params = params || {};
    var m = this.messages[key];
    if (m === undefined) m = window.UploadWidgetMessages.en[key];
    if (typeof m === "object") m = m[this.plural.select(params.n || 0)] || m.other;
    var self = this;
    return String(m).replace(/\{(\w+)\}/g, function (all, name) {
      var v = params[name];
      return typeof v === "number" ? self.count(v) : v;
    });
  };
  Widget.prototype.count = function (n) { return new Intl.NumberFormat(this.lang).format(n); };
  Widget.prototype.size = function (n, perSecond) {
    var units = ["byte", "kilobyte", "megabyte", "gigabyte"], i = 0;
    while (n >= 1000 && i < units.length - 1) { n /= 1000; i++; }
    return new Intl.NumberFormat(this.lang, { style: "unit", unit: units[i] + (perSecond ? "-per-second" : ""),
      unitDisplay: "short", maximumFractionDigits: i === 0 ? 0 : 1 }).format(n);
  };
  Widget.prototype.percent = function (fraction) {
    return new Intl.NumberFormat(this.lang, { style: "percent", maximumFractionDigits: 0 }).format(fraction);
  };
  Widget.prototype.duration = function (seconds) {
    seconds = Math.max(1, Math.round(seconds));
    var parts = { minutes: Math.floor(seconds / 60), seconds: seconds % 60 };
    if (parts.minutes === 0) delete parts.minutes;
    if (typeof Intl.DurationFormat === "function") {
      return new Intl.DurationFormat(this.lang, { style: "short" }).format(parts);
    }
    return new Intl.NumberFormat(this.lang, { style: "unit", unit: "second", unitDisplay: "short" }).format(seconds);
  };

  function make(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(text, className) {
    var b = make("button", className, text);
    b.type = "button";
    return b;
  }

  // The widget's parts around the form's own file input: a zone that is the input's label
  // (the keyboard reaches the input in it), the list of rows, the overall bar and the
  // two live regions.
  Widget.prototype.build = function () {
    var w = this, form = w.form, input = w.input, s = w.settings;
    form.classList.add("uw");
    input.multiple = true;
    input.classList.add("uw-quiet");
    if (!input.id) input.id = "uw-input-" + (++nextFrame);
    var zone = w.zone = make("label", "uw-zone");
    zone.htmlFor = input.id;
    var call = make("span", "uw-call");
    call.append(w.t("drop") + " ", make("strong", "", w.t("choose")));
    var hint = w.hint = make("span", "uw-hint");
    hint.id = input.id + "-hint";
    var rules = [s.ext.length ? w.t("allowed", { list: s.extText }) : w.t("anyType")];
    if (s.maxSize > 0) rules.push(w.t("smaller", { size: w.size(s.maxSize) }));
    rules.push(w.t("folderHint"));
    hint.textContent = rules.join(" ");
    input.setAttribute("aria-describedby", hint.id);
    input.parentNode.insertBefore(zone, input);
    zone.append(call, hint, input);
    // The list, the total and the overall bar follow the zone.
    w.list = make("ul", "uw-list");
    w.list.setAttribute("aria-label", w.t("list"));
    w.summary = make("div", "uw-summary");
    w.summary.hidden = true;
    w.totals = make("p", "uw-total");
    w.bar = make("div", "uw-bar");
    w.bar.setAttribute("role", "progressbar");
    w.bar.setAttribute("aria-label", w.t("overall"));
    w.bar.setAttribute("aria-valuemin", "0");
    w.bar.setAttribute("aria-valuemax", "100");
    w.bar.setAttribute("aria-valuenow", "0");
    w.fill = make("div", "uw-fill");
    w.bar.appendChild(w.fill);
    w.status = make("p", "uw-status");
    w.summary.append(w.totals, w.bar, w.status);
    zone.after(w.list, w.summary);
    w.polite = make("p", "uw-quiet");
    w.polite.setAttribute("role", "status");
    w.polite.setAttribute("aria-live", "polite");
    w.alert = make("p", "uw-quiet");
    w.alert.setAttribute("role", "alert");
    w.alert.setAttribute("aria-live", "assertive");
    form.append(w.polite, w.alert);
    w.send = form.querySelector("button[type=submit], button:not([type]), input[type=submit]");
    w.clear = button(w.t("clear"), "uw-plain");
    w.clear.hidden = true;
    if (w.send) w.send.after(w.clear); else w.summary.after(w.clear);
  };

  Widget.prototype.say = function (text) { this.polite.textContent = text; };
  Widget.prototype.warn = function (text) { this.alert.textContent = text; };

  Widget.prototype.listen = function () {
    var w = this, zone = w.zone;
    w.input.addEventListener("change", function () {
      w.add(Array.prototype.map.call(w.input.files, function (f) { return { file: f, path: f.webkitRelativePath || f.name }; }));
      w.input.value = "";
    });
    ["dragenter", "dragover"].forEach(function (type) {
      zone.addEventListener(type, function (e) {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
        zone.classList.add("uw-over");
      });
    });
    ["dragleave", "drop"].forEach(function (type) {
      zone.addEventListener(type, function () { zone.classList.remove("uw-over"); });
    });
    zone.addEventListener("drop", function (e) {
      e.preventDefault();
      e.stopPropagation();
      if (e.dataTransfer) w.dropped(e.dataTransfer);
    });
    w.clear.addEventListener("click", function () {
      w.rows.slice().forEach(function (r) { if (!w.busyRow(r)) w.remove(r, true); });
      w.input.focus();
    });
    w.form.addEventListener("submit", function (e) {
      e.preventDefault();
      w.start();
    });
    setInterval(function () { w.checkStalls(); }, 1000);
  };

  // A drop: each file, and each folder's files with their names under it.
  Widget.prototype.dropped = function (data) {
    var w = this, items = data.items ? Array.prototype.slice.call(data.items) : [];
    var entries = items.map(function (i) { return i.kind === "file" && i.webkitGetAsEntry ? i.webkitGetAsEntry() : null; });
    if (!entries.some(function (e) { return e && e.isDirectory; })) {
      w.add(Array.prototype.map.call(data.files || [], function (f) { return { file: f, path: f.name }; }));
      return;
    }
    var found = [];
    var walk = function (entry) {
      if (!entry) return Promise.resolve();
      if (entry.isFile) {
        return new Promise(function (ok) {
          entry.file(function (f) { found.push({ file: f, path: entry.fullPath.replace(/^\//, "") }); ok(); }, function () { ok(); });
        });
      }
      var reader = entry.createReader(), all = [];
      // A directory reader hands its entries in batches until it hands none.
      var more = function () {
        return new Promise(function (ok) { reader.readEntries(ok, function () { ok([]); }); }).then(function (batch) {
          if (batch.length === 0) return Promise.all(all.map(walk));
          all = all.concat(batch);
          return more();
        });
      };
      return more();
    };
    Promise.all(entries.map(walk)).then(function () {
      found.sort(function (a, b) { return a.path < b.path ? -1 : a.path > b.path ? 1 : 0; });
      w.add(found);
    });
  };

  // Why the upload page would refuse a file, by its own rules: the extension is the text
  // after the last "." (or the whole name), blanks trimmed; a size must be smaller than the
  // limit; and the disk takes names of at most 255 bytes.
  Widget.prototype.refusal = function (file, accepted) {
    var s = this.settings, name = file.name;
    var dot = name.lastIndexOf(".");
    var ext = (dot >= 0 ? name.substring(dot + 1) : name).replace(/^ +| +$/g, "").toLowerCase();
    if (s.ext.length > 0 && s.ext.indexOf(ext) < 0) return this.t("type");
    if (s.maxSize > 0 && file.size >= s.maxSize) return this.t("size", { size: this.size(s.maxSize) });
    if (new TextEncoder().encode(name).length > kNameBytes) return this.t("name");
    if (s.maxFiles > 0 && accepted >= s.maxFiles) return this.t("count", { n: s.maxFiles });
    return "";
  };

  Widget.prototype.running = function () {
    return this.rows.some(function (r) { return r.state === "queued" || r.state === "sending" || r.state === "stalled"; });
  };
  Widget.prototype.busyRow = function (r) { return r.state === "sending" || r.state === "stalled"; };

  // New files join the list, each checked at once; during an upload they join it too.
  Widget.prototype.add = function (picked) {
    var w = this, added = 0;
    var during = w.running();
    picked.forEach(function (p) {
      var f = p.file;
      var same = w.rows.some(function (r) {
        return r.path === p.path && r.file.size === f.size && r.file.lastModified === f.lastModified && r.state !== "saved";
      });
      if (same) return;
      var accepted = w.rows.filter(function (r) { return r.state !== "refused"; }).length;
      var why = w.refusal(f, accepted);
      var row = w.makeRow(f, p.path);
      if (why) {
        row.state = "refused";
        row.why = why;
      } else if (during) {
        row.state = "queued";
        w.run.rows.push(row);
      }
      w.rows.push(row);
      w.list.appendChild(row.el);
      w.paint(row);
      added++;
    });
    if (added === 0) return;
    w.say(w.t("added", { n: added }));
    var refused = w.rows.slice(-added).filter(function (r) { return r.state === "refused"; });
    if (refused.length) w.warn(refused.map(function (r) { return w.t("failedNamed", { name: r.path, why: r.why }); }).join(" "));
    w.totalsChanged();
    if (during) w.pump();
  };

  Widget.prototype.makeRow = function (file, path) {
    var w = this;
    var row = { file: file, path: path, state: "ready", why: "", read: 0, total: 0, key: "", request: null, link: "" };
    var el = row.el = make("li", "uw-row");
    var thumb = make("span", "uw-thumb");
    thumb.setAttribute("aria-hidden", "true");
    if (/^image\//.test(file.type)) {
      // Drawn here from the file itself, not fetched again from the server.
      var img = make("img");
      img.alt = "";
      img.src = row.preview = URL.createObjectURL(file);
      thumb.appendChild(img);
    } else {
      thumb.textContent = (path.split(".").pop() || "").slice(0, 4).toUpperCase();
    }
    var text = make("span", "uw-text");
    row.name = make("span", "uw-name", path);
    row.meta = make("span", "uw-meta");
    text.append(row.name, row.meta);
    var buttons = make("span", "uw-buttons");
    row.cancel = button(w.t("cancel"), "uw-plain");
    row.cancel.setAttribute("aria-label", w.t("cancelNamed", { name: path }));
    row.retry = button(w.t("retry"), "uw-plain");
    row.retry.setAttribute("aria-label", w.t("retryNamed", { name: path }));
    row.remove = button(w.t("remove"), "uw-plain uw-remove");
    row.remove.setAttribute("aria-label", w.t("removeNamed", { name: path }));
    buttons.append(row.cancel, row.retry, row.remove);
    row.bar = make("div", "uw-bar uw-small");
    row.bar.setAttribute("role", "progressbar");
    row.bar.setAttribute("aria-label", w.t("fileBar", { name: path }));
    row.bar.setAttribute("aria-valuemin", "0");
    row.bar.setAttribute("aria-valuemax", "100");
    row.fill = make("div", "uw-fill");
    row.bar.appendChild(row.fill);
    el.append(thumb, text, buttons, row.bar);
    row.cancel.addEventListener("click", function () { w.cancel(row); });
    row.retry.addEventListener("click", function () { w.retry(row); });
    row.remove.addEventListener("click", function () { w.remove(row); });
    return row;
  };

  // A row's words, bar and buttons as its state has them.
  Widget.prototype.paint = function (row) {
    var w = this, state = row.state, fraction = w.fraction(row);
    var words = {
      ready: w.t("ready"), queued: w.t("queued"), refused: row.why, saved: row.savedAs ? w.t("savedAs", { name: row.savedAs }) : w.t("saved"),
      rejected: w.t("refusedByServer", { why: row.why }), failed: row.why, cancelled: w.t("cancelled"),
      stalled: w.t("stalled", { time: w.duration(w.settings.stallMs / 1000) })
    }[state];
    if (state === "sending") {
      words = row.read === 0 ? w.t("starting") : fraction >= 1 ? w.t("saving") : w.percent(fraction);
    }
    if (state === "saved" && row.link && !row.name.querySelector("a")) {
      var link = make("a", "", row.path);
      link.href = row.link;
      link.setAttribute("download", "");
      row.name.textContent = "";
      row.name.appendChild(link);
    }
    var size = w.size(row.file.size);
    row.meta.textContent = size + " \u00b7 " + words;
    row.el.dataset.state = state;
    row.el.classList.toggle("uw-bad", state === "refused" || state === "rejected" || state === "failed" || state === "stalled");
    row.el.classList.toggle("uw-good", state === "saved");
    row.fill.style.width = (100 * fraction) + "%";
    row.fill.classList.toggle("uw-saving", state === "sending" && fraction >= 1);
    row.bar.setAttribute("aria-valuenow", String(Math.round(100 * fraction)));
    row.bar.hidden = state === "refused" || state === "ready";
    row.cancel.hidden = !(state === "sending" || state === "stalled" || state === "queued");
    row.retry.hidden = !(state === "failed" || state === "stalled" || state === "cancelled");
    row.remove.hidden = state === "sending" || state === "stalled" || state === "saved";
  };

  Widget.prototype.fraction = function (row) {
    if (row.state === "saved" || row.state === "rejected") return 1;
    if (row.state !== "sending" && row.state !== "stalled") return 0;
    return row.total > 0 ? Math.min(1, row.read / row.total) : 0;
  };

  // The count and size of the list, and during an upload the overall bar summed over rows.
  Widget.prototype.totalsChanged = function () {
    var w = this, listed = w.rows.filter(function (r) { return r.state !== "refused"; });
    var bytes = listed.reduce(function (sum, r) { return sum + r.file.size; }, 0);
    w.summary.hidden = w.rows.length === 0;
    w.totals.textContent = w.t("total", { n: listed.length, size: w.size(bytes) });
    w.clear.hidden = !w.rows.some(function (r) { return !w.busyRow(r); });
    var run = w.run;
    w.bar.hidden = !run;
    if (!run) { w.status.textContent = ""; return; }
    var counted = run.rows.filter(function (r) { return r.state !== "cancelled" && r.state !== "failed" && w.rows.indexOf(r) >= 0; });
    var all = counted.reduce(function (sum, r) { return sum + Math.max(1, r.file.size); }, 0);
    var done = counted.reduce(function (sum, r) { return sum + w.fraction(r) * Math.max(1, r.file.size); }, 0);
    var fraction = all > 0 ? done / all : 1;
    w.fill.style.width = (100 * fraction) + "%";
    w.fill.dataset.percent = String(Math.floor(100 * fraction));
    w.bar.setAttribute("aria-valuenow", String(Math.floor(100 * fraction)));
    if (!w.running()) return;
    // Heard at each quarter and once all bytes are in, not at every reading.
    var quarter = Math.floor(4 * fraction + 1e-9);
    if (quarter > run.quarter) {
      run.quarter = quarter;
      w.say(quarter < 4 ? w.t("quarter", { percent: w.percent(quarter / 4) }) : w.t("announceSaving"));
    }
    var text = w.t("progress", { done: w.size(done), total: w.size(all), percent: w.percent(Math.floor(100 * fraction) / 100) });
    var now = Date.now(), seen = run.seen;
    seen.push([now, done]);
    while (seen.length > 2 && now - seen[0][0] > 3000) seen.shift();
    var seconds = (now - seen[0][0]) / 1000;
    var speed = seconds > 0.5 && done > seen[0][1] ? (done - seen[0][1]) / seconds : 0;
    if (speed > 0 && fraction < 1) text += ", " + w.t("pace", { speed: w.size(speed, true), left: w.duration((all - done) / speed) });
    w.status.textContent = text;
    w.bar.setAttribute("aria-valuetext", text);
  };

  Widget.prototype.start = function () {
    var w = this;
    var ready = w.rows.filter(function (r) { return r.state === "ready"; });
    if (ready.length === 0) {
      w.warn(w.t("nothing"));
      w.input.focus();
      return;
    }
    if (!w.running()) w.run = { rows: [], seen: [], quarter: 0 };
    ready.forEach(function (r) { r.state = "queued"; w.run.rows.push(r); w.paint(r); });
    w.say(w.t("started"));
    w.pump();
  };

  // Sends queued rows while fewer than the parallel limit are under way.
  Widget.prototype.pump = function () {
    var w = this, s = w.settings;
    while (w.requests.length < s.parallel) {
      var group = w.rows.filter(function (r) { return r.state === "queued"; }).slice(0, s.perRequest);
      if (group.length === 0) break;
      w.sendGroup(group);
    }
    w.watch();
    w.totalsChanged();
    if (!w.running() && w.run && !w.run.over) w.finish();
  };

  function freshKey() {
    var b = new Uint8Array(16);
    crypto.getRandomValues(b);
    return Array.prototype.map.call(b, function (x) { return ("0" + x.toString(16)).slice(-2); }).join("");
  }

  Widget.prototype.sendGroup = function (rows) {
    var w = this, key = freshKey();
    var request = { key: key, rows: rows, abort: null, started: Date.now() };
    rows.forEach(function (r) {
      r.state = "sending";
      r.key = key;
      r.read = 0;
      r.total = 0;
      r.request = request;
      r.changed = Date.now();
      w.paint(r);
    });
    w.requests.push(request);
    var url = w.settings.action + (w.settings.action.indexOf("?") >= 0 ? "&" : "?") + "id=" + key;
    if (w.utf8) w.sendByScript(request, url); else w.sendByFrame(request, url);
  };

  // The form's other fields go with every request.
  Widget.prototype.fields = function () {
    var w = this;
    return Array.prototype.filter.call(w.form.elements, function (e) {
      return e.name && e !== w.input && !e.disabled && e.type !== "file" && e.type !== "submit" && e.type !== "button" &&
        ((e.type !== "checkbox" && e.type !== "radio") || e.checked);
    });
  };

  Widget.prototype.sendByScript = function (request, url) {
    var w = this, body = new FormData();
    w.fields().forEach(function (e) { body.append(e.name, e.value); });
    request.rows.forEach(function (r) { body.append(w.settings.field, r.file, r.file.name); });
    var xhr = new XMLHttpRequest();
    request.abort = function () { xhr.abort(); };
    xhr.open("POST", url);
    xhr.setRequestHeader("Accept", "application/json");
    // Without a progress page, the browser's count of bytes sent stands for the server's.
    if (!w.settings.stream && !w.settings.poll) {
      xhr.upload.onprogress = function (e) { w.reading(request, { total: e.total, read: e.loaded }); };
    }
    xhr.onload = function () {
      var data = null;
      try { data = JSON.parse(xhr.responseText); } catch (e) {}
      w.answered(request, data, xhr.status);
    };
    xhr.onerror = function () { w.answered(request, null, 0); };
    xhr.send(body);
  };

  // In a page of another code page the form itself is sent, into a frame of its own, so
  // that the browser encodes the names in the page's code page (a script's request always
  // sends UTF-8); the upload page's HTML answer carries the same result.
  Widget.prototype.sendByFrame = function (request, url) {
    var w = this, name = "uw-frame-" + (++nextFrame);
    var frame = make("iframe");
    frame.name = name;
    frame.title = name;
    frame.hidden = true;
    var sender = make("form");
    sender.method = "post";
    sender.enctype = "multipart/form-data";
    sender.acceptCharset = document.characterSet;
    sender.action = url;
    sender.target = name;
    sender.hidden = true;
    w.fields().forEach(function (e) {
      var copy = make("input");
      copy.type = "hidden";
      copy.name = e.name;
      copy.value = e.value;
      sender.appendChild(copy);
    });
    var files = make("input"), chosen = new DataTransfer();
    files.type = "file";
    files.name = w.settings.field;
    files.multiple = true;
    request.rows.forEach(function (r) { chosen.items.add(r.file); });
    files.files = chosen.files;
    sender.appendChild(files);
    document.body.append(frame, sender);
    var gone = function () { frame.remove(); sender.remove(); };
    request.abort = gone;
    frame.addEventListener("load", function () {
      var doc = null, data = null;
      try { doc = frame.contentDocument; } catch (e) {}
      if (doc && doc.URL === "about:blank") return;
      var holder = doc && doc.getElementById("result");
      if (holder) { try { data = JSON.parse(holder.textContent); } catch (e) {} }
      var title = doc && doc.title || "";
      gone();
      w.answered(request, data, holder ? 200 : /^\d{3}/.test(title) ? Number(title.slice(0, 3)) : 0);
    });
    sender.submit();
  };

  Widget.prototype.done = function (request) {
    var i = this.requests.indexOf(request);
    if (i >= 0) this.requests.splice(i, 1);
    request.rows.forEach(function (r) { if (r.request === request) r.request = null; });
  };

  // The upload page's answer: each file's outcome on its row, in words.
  Widget.prototype.answered = function (request, data, status) {
    var w = this;
    if (w.requests.indexOf(request) < 0) return;
    w.done(request);
    var rows = request.rows.filter(function (r) { return r.key === request.key && w.busyRow(r); });
    var failures = [];
    rows.forEach(function (r, i) {
      var f = data && data.ok && data.files ? data.files[i] : null;
      if (f && f.reason === "saved") {
        r.state = "saved";
        r.savedAs = f.savedAs !== r.file.name ? f.savedAs : "";
        r.link = f.link;
      } else {
        if (data && data.ok) {
          r.state = "rejected";
          // The server's own words for a size refusal carry no limit to name.
          r.why = f ? w.t(f.reason === "size" ? "tooLarge" : f.reason) : w.t("not-saved");
          if (f && !w.messages[f.reason] && f.words) r.why = f.words;
        } else if (data) {
          r.state = "rejected";
          r.why = w.t("unreadable");
        } else {
          r.state = "failed";
          r.why = status === 413 ? w.t("tooLargeForServer") : status === 0 ? w.t("lost") : w.t("serverError");
        }
        failures.push(w.t("failedNamed", { name: r.path, why: r.why }));
      }
      w.paint(r);
    });
    if (failures.length) w.warn(failures.join(" "));
    w.pump();
  };

  Widget.prototype.finish = function () {
    var w = this, run = w.run;
    run.over = true;
    var count = function (states) {
      return run.rows.filter(function (r) { return states.indexOf(r.state) >= 0 && w.rows.indexOf(r) >= 0; }).length;
    };
    var parts = [w.t("summarySaved", { n: count(["saved"]) })];
    var refused = count(["rejected"]), failed = count(["failed", "cancelled"]);
    if (refused) parts.push(w.t("summaryRefused", { n: refused }));
    if (failed) parts.push(w.t("summaryFailed", { n: failed }));
    var summary = parts.join(", ");
    w.status.textContent = w.t("done", { summary: summary });
    w.say(w.t("done", { summary: summary }));
    w.form.dispatchEvent(new CustomEvent("uploadwidgetdone", { detail: { rows: run.rows.slice() } }));
  };

  Widget.prototype.cancel = function (row) {
    var w = this;
    if (row.request) w.stop(row.request, row);
    row.state = "cancelled";
    w.paint(row);
    w.say(w.t("cancelled"));
    row.retry.focus();
    w.pump();
  };
  // Ends a request; the other rows it carried go back to the queue.
  Widget.prototype.stop = function (request, row) {
    var w = this;
    w.done(request);
    request.abort();
    request.rows.forEach(function (r) {
      if (r !== row && w.busyRow(r)) { r.state = "queued"; w.paint(r); }
    });
  };

  Widget.prototype.retry = function (row) {
    var w = this;
    if (row.request) w.stop(row.request, row);
    if (!w.running() || !w.run) w.run = { rows: [], seen: [], quarter: 0 };
    if (w.run.rows.indexOf(row) < 0) w.run.rows.push(row);
    row.state = "queued";
    row.read = 0;
    w.paint(row);
    w.say(w.t("started"));
    w.pump();
    row.cancel.focus();
  };

  Widget.prototype.remove = function (row, quiet) {
    var w = this;
    if (row.request) w.stop(row.request, row);
    var i = w.rows.indexOf(row);
    if (i < 0) return;
    w.rows.splice(i, 1);
    row.el.remove();
    if (row.preview) URL.revokeObjectURL(row.preview);
    if (!quiet) {
      w.say(w.t("removedNamed", { name: row.path }));
      var next = w.rows[Math.min(i, w.rows.length - 1)];
      ((next && next.el.querySelector("button:not([hidden])")) || w.input).focus();
    }
    // A refusal for the count may no longer hold once a row has gone.
    w.rows.forEach(function (r) {
      if (r.state === "refused" && r.why === w.t("count", { n: w.settings.maxFiles })) {
        var accepted = w.rows.filter(function (o) { return o.state !== "refused"; }).length;
        if (!w.refusal(r.file, accepted)) { r.state = w.running() ? "queued" : "ready"; if (w.running()) w.run.rows.push(r); w.paint(r); }
      }
    });
    w.pump();
  };

  // A reading of a request: the server's (or, without a progress page, the browser's).
  Widget.prototype.reading = function (request, p) {
    var w = this;
    if (w.requests.indexOf(request) < 0) return;
    // 100,1,1: the upload has begun but no chunk is in yet; 100,1,2: nothing yet.
    if (p.total === 100 && p.read === 1) return;
    request.rows.forEach(function (r) {
      if (!w.busyRow(r) || r.key !== request.key) return;
      if (r.read !== p.read || r.total !== p.total) r.changed = Date.now();
      r.read = p.read;
      r.total = p.total;
      if (r.state === "stalled") r.state = "sending";
      w.paint(r);
    });
    w.totalsChanged();
  };

  // A request whose reading has not moved for the stall time is said to be stalled, with
  // Retry; it goes on, and a reading that moves again takes the word back.
  Widget.prototype.checkStalls = function () {
    var w = this, now = Date.now();
    w.rows.forEach(function (r) {
      if (r.state === "sending" && now - r.changed >= w.settings.stallMs) {
        r.state = "stalled";
        w.paint(r);
        w.warn(w.t("failedNamed", { name: r.path, why: w.t("stalled", { time: w.duration(w.settings.stallMs / 1000) }) }));
      }
    });
  };

  // The server pushes each change of the running requests' records on one stream (asked
  // again whenever the set of requests changes); without EventSource, or when the stream
  // cannot be had, each record is asked for three times a second.
  Widget.prototype.watch = function () {
    var w = this, s = w.settings;
    var keys = w.requests.map(function (r) { return r.key; }).join(",");
    if (keys === w.streamKeys) return;
    w.unwatch();
    w.streamKeys = keys;
    if (keys === "" || (!s.stream && !s.poll)) return;
    var byKey = function (key) { return w.requests.filter(function (r) { return r.key === key; })[0]; };
    var poll = function () {
      w.timer = setInterval(function () {
        w.requests.forEach(function (request) {
          fetch(s.poll + "?id=" + request.key, { cache: "no-store" }).then(function (r) { return r.json(); })
            .then(function (p) { w.reading(request, p); }).catch(function () {});
        });
      }, 300);
    };
    if (!window.EventSource || !s.stream) { if (s.poll) poll(); return; }
    var stream = w.stream = new EventSource(s.stream + "?id=" + keys);
    stream.onmessage = function (e) {
      var p = JSON.parse(e.data), request = byKey(p.id);
      if (request) w.reading(request, p);
    };
    stream.addEventListener("done", function () { stream.close(); });
    stream.onerror = function () {
      if (stream === w.stream && stream.readyState === EventSource.CLOSED && s.poll) { w.stream = null; poll(); }
    };
  };
  Widget.prototype.unwatch = function () {
    clearInterval(this.timer);
    this.timer = null;
    if (this.stream) this.stream.close();
    this.stream = null;
  };

  function attachAll() {
    document.querySelectorAll("form[data-upload-widget]").forEach(function (form) { new Widget(form); });
  }
  function widgets() {
    return Array.prototype.map.call(document.querySelectorAll("form.uw"), function (f) { return f.uploadWidget; });
  }

  // Files pasted anywhere on the page go to the widget that holds the focus, else the first.
  document.addEventListener("paste", function (e) {
    var files = e.clipboardData && e.clipboardData.files;
    if (!files || files.length === 0) return;
    var all = widgets(), target = all.filter(function (w) { return w.form.contains(document.activeElement); })[0] || all[0];
    if (!target) return;
    e.preventDefault();
    target.add(Array.prototype.map.call(files, function (f) { return { file: f, path: f.name }; }));
  });
  // A file dropped beside a zone would open in the browser and leave the page: not here.
  ["dragover", "drop"].forEach(function (type) {
    window.addEventListener(type, function (e) {
      var inZone = e.target && e.target.closest && e.target.closest(".uw-zone");
      if (!inZone && widgets().length && e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types || [], "Files") >= 0) {
        e.preventDefault();
        if (type === "dragover") e.dataTransfer.dropEffect = "none";
      }
    });
  });
  // Leaving the page while an upload runs asks first.
  window.addEventListener("beforeunload", function (e) {
    if (widgets().some(function (w) { return w.running(); })) {
      e.preventDefault();
      e.returnValue = "";
    }
  });

  window.UploadWidget = { attach: function (form) { return form.uploadWidget || new Widget(form); } };
  var ready = function () {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attachAll);
    else attachAll();
  };
  if (window.UploadWidgetMessages) {
    ready();
  } else {
    var words = document.createElement("script");
    words.src = kMessages;
    words.onload = ready;
    document.head.appendChild(words);
  }
})();
