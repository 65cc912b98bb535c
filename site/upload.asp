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
      words: kOutcomes[code] || saved.code,
      link: code == "0" ? kUploadDir + encodeURIComponent(saved.name) : ""
    });
  }
} else {
  result.error = String(up.ErrDescription);
}

if (String(Request.ServerVariables("HTTP_ACCEPT")).indexOf("application/json") >= 0) {
  Response.ContentType = "application/json";
  Response.Clear();
  Response.Write(AsciiJson(result));
  Response.End();
}
%><!DOCTYPE html>
<html lang="en">
<head><meta charset="<%= Response.Charset %>"><title>Upload result</title></head>
<body>
<script type="application/json" id="result"><%= AsciiJson(result) %></script>
<p><%= result.ok ? result.files.length + " file(s) received." : Server.HTMLEncode(result.error) %><%
if (result.skipped > 0) { %> <%= result.skipped %> more not saved: at most <%= kMaxFiles %> files an upload.<% } %></p>
</body>
</html>
