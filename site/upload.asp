<%@ Language="JScript" %>
<!--#include file="settings.inc" -->
<!--#include file="common.inc" -->
<!--#include file="uploads-db.inc" -->
<%
// Receives the form: reads the body with a progress key, saves every file into the upload
// folder under a free name, and answers with the result, as HTML for the form page's
// frame or as JSON for scripts and curl.
Server.ScriptTimeout = 3600;

var kOutcomes = {
  "0": "saved",
  "1": "the upload folder does not exist",
  "2": "a file of that name exists",
  "3": "refused: extension not allowed",
  "4": "refused: file too large",
  "5": "no content"
};
// Each outcome as a word that a page translates, SaveAs's own failures by their number.
var kReasons = { "0": "saved", "1": "no-folder", "2": "name-taken", "3": "type", "4": "size", "5": "empty" };
var kFailures = {
  "52": ["bad-name", "the name is too long or not allowed on the server's disk"],
  "61": ["disk-full", "the server's disk is full"],
  "70": ["denied", "the server may not write there"],
  "75": ["denied", "the server may not write there"],
  "76": ["no-folder", "the upload folder does not exist"]
};
function Outcome(code) {
  if (kReasons[code.charAt(0)]) return [kReasons[code.charAt(0)], kOutcomes[code.charAt(0)]];
  var number = /Err (\d+)/.exec(code);
  return kFailures[number ? number[1] : ""] || ["not-saved", "the server could not save it"];
}

function Allowed(ext) {
  var items = AllowedExtensions();
  if (items.length == 0) return true;
  for (var i = 0; i < items.length; i++) if (items[i] == String(ext).toLowerCase()) return true;
  return false;
}

// "name.ext", then "name (1).ext", "name (2).ext", ... while SaveAs answers "2". `taken`
// remembers, for each name, the next number to try in this upload, so that many files of
// one name cost one try each rather than a try for every earlier one.
function SaveUnderFreeName(file, up, taken) {
  var name = file.FileName;
  var dot = name.lastIndexOf(".");
  var stem = dot > 0 ? name.substring(0, dot) : name;
  var ext = dot > 0 ? name.substring(dot) : "";
  var key = "=" + name.toLowerCase();
  for (var n = taken[key] || 0; n < 1000; n++) {
    var candidate = n == 0 ? name : stem + " (" + n + ")" + ext;
    file.SaveAs(false, kUploadDir, candidate);
    var code = String(up.ErrDescription);
    if (code != "2") {
      taken[key] = code == "0" ? n + 1 : n;
      return { name: candidate, code: code };
    }
  }
  taken[key] = 1000;
  return { name: name, code: "2" };
}

var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.AllowExtName = kAllowExtName;
up.FileMaxSize = kFileMaxSize;
var key = ProgressKey(Request.QueryString("id"));
if (key != "") up.ID = key;

var result = { ok: false, error: "", fields: [], files: [], skipped: 0 };
var read = up.ReadDatas();
// A client that has gone (Cancel, after its whole body had already reached this host)
// will never see the answer: nothing of the upload is kept.
if (read && !Response.IsClientConnected) Response.End();
if (read) {
  result.ok = true;
  result.error = String(up.ErrDescription);
  for (var e = new Enumerator(up.Forms); !e.atEnd(); e.moveNext()) {
    result.fields.push({ name: e.item().sName, value: String(e.item()) });
  }
  var taken = {};
  for (var i = 1; i <= up.Files.Count; i++) {
    var file = up.Files(i);
    if (file.FileName == "" && file.FileSize == 0) continue;  // a file input left empty
    if (result.files.length >= kMaxFiles) {
      result.skipped++;
      continue;
    }
    var saved = SaveUnderFreeName(file, up, taken);
    if (saved.code.charAt(0) == "0") RecordUpload(saved.name, file.FileName, file.FileSize);
    var code = saved.code.charAt(0);
    result.files.push({
      name: file.FileName,
      savedAs: code == "0" ? saved.name : "",
      size: file.FileSize,
      ext: file.ExtName,
      sizeAllowed: kFileMaxSize == 0 || file.FileSize < kFileMaxSize,
      extAllowed: Allowed(file.ExtName),
      outcome: saved.code,
      reason: Outcome(saved.code)[0],
      words: Outcome(saved.code)[1],
      link: code == "0" ? kUploadDir + encodeURIComponent(saved.name) : ""
    });
  }
} else {
  result.error = String(up.ErrDescription);
  result.words = "the server could not read the upload";
}

if (String(Request.ServerVariables("HTTP_ACCEPT")).indexOf("application/json") >= 0) {
  Response.ContentType = "application/json";
  Response.Clear();
  Response.Write(AsciiJson(result));
  Response.End();
}

// Without the widget's script, the form itself posted here: the same outcomes in words.
%><!DOCTYPE html>
<html lang="en">
<head><meta charset="<%= Response.Charset %>"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Upload result</title><link rel="stylesheet" href="widget/upload-widget.css"></head>
<body class="uw-page">
<main>
<h1>Upload result</h1>
<script type="application/json" id="result"><%= AsciiJson(result) %></script>
<% if (!result.ok) { %><p class="uw-bad" id="summary">The upload failed: <%= result.words %>.</p><% } else {
  var savedCount = 0;
  for (var i = 0; i < result.files.length; i++) if (result.files[i].reason == "saved") savedCount++; %>
<p id="summary"><%= result.files.length == 0 ? "No files were sent." : savedCount + " of " + result.files.length + " saved." %><%
if (result.skipped > 0) { %> <%= result.skipped %> more not saved: at most <%= kMaxFiles %> files an upload.<% } %></p>
<% if (result.files.length > 0) { %>
<table class="uw-results"><thead><tr><th>File</th><th>Size</th><th>Outcome</th></tr></thead><tbody>
<% for (var i = 0; i < result.files.length; i++) { var f = result.files[i]; %><tr data-reason="<%= f.reason %>"><td><% if (f.link) { %><a href="<%= Server.HTMLEncode(f.link) %>" download><%= Server.HTMLEncode(f.savedAs) %></a><% } else { %><%= Server.HTMLEncode(f.name) %><% } %></td><td><%= f.size %> bytes</td><td><%= f.words %></td></tr>
<% } %></tbody></table>
<% }
if (result.fields.length > 0) { %>
<table class="uw-results"><thead><tr><th>Field</th><th>Value</th></tr></thead><tbody>
<% for (var i = 0; i < result.fields.length; i++) { %><tr><td><%= Server.HTMLEncode(result.fields[i].name) %></td><td><%= Server.HTMLEncode(result.fields[i].value) %></td></tr>
<% } %></tbody></table>
<% }
} %>
<p><a href="./">Back to the form</a></p>
</main>
</body>
</html>
