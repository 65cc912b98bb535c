<%@ Language="JScript" %>
<!--#include file="settings.inc" -->
<!--#include file="common.inc" -->
<%
// The demo: a plain form that the upload widget (widget/) takes over, its own few words in
// the visitor's language, which the widget then follows through the page's lang.
// The upload page in either language: upload.asp (JScript) or, with ?page=vb, upload-vb.asp.
var kVbPage = String(Request.QueryString("page")) == "vb";
var kUploadPage = kVbPage ? "upload-vb.asp" : "upload.asp";
// The picker's hint of the allowed types (blanks around an item do not matter to it).
var kAccept = "";
var kExt = AllowedExtensions();
for (var i = 0; i < kExt.length; i++) {
  var ext = kExt[i].replace(/^ +| +$/g, "");
  if (ext != "") kAccept += (kAccept == "" ? "." : ",.") + ext;
}
var kWords = {
  en: { example: "The smallest page using the widget", title: "DorvakUpLoad demo", lead: "Pick, drop or paste files; each file's bar follows the server's own reading of its upload.",
        note: "Note", placeholder: "Anything you like", upload: "Upload",
        by: "Received by {page}, written in {language}; ", other: "use the {language} page" },
  zh: { example: "使用此组件的最小页面", title: "DorvakUpLoad 演示", lead: "选择、拖放或粘贴文件；每个文件的进度条跟随服务器对其上传的读取。",
        note: "备注", placeholder: "随便写点什么", upload: "上传",
        by: "由 {page} 接收，以 {language} 编写；", other: "使用 {language} 页面" },
  de: { example: "Die kleinste Seite mit dem Widget", title: "DorvakUpLoad-Demo", lead: "Dateien wählen, ziehen oder einfügen; der Balken jeder Datei folgt dem, was der Server von ihr gelesen hat.",
        note: "Notiz", placeholder: "Was Sie wollen", upload: "Hochladen",
        by: "Empfangen von {page}, geschrieben in {language}; ", other: "die {language}-Seite nehmen" },
  fr: { example: "La plus petite page avec le widget", title: "Démo DorvakUpLoad", lead: "Choisissez, déposez ou collez des fichiers ; la barre de chacun suit la lecture qu’en fait le serveur.",
        note: "Note", placeholder: "Ce que vous voulez", upload: "Envoyer",
        by: "Reçu par {page}, écrit en {language} ; ", other: "utiliser la page {language}" },
  es: { example: "La página más pequeña con el widget", title: "Demo de DorvakUpLoad", lead: "Elija, suelte o pegue archivos; la barra de cada uno sigue lo que el servidor ha leído de él.",
        note: "Nota", placeholder: "Lo que quiera", upload: "Subir",
        by: "Recibido por {page}, escrito en {language}; ", other: "usar la página en {language}" },
  ja: { example: "ウィジェットを使う最小のページ", title: "DorvakUpLoad デモ", lead: "ファイルを選ぶか、ドロップするか、貼り付けてください。各ファイルのバーはサーバーの読み取りに従います。",
        note: "メモ", placeholder: "ご自由に", upload: "アップロード",
        by: "{page} が受け取ります（{language} で記述）。", other: "{language} のページを使う" }
};
// The first of the browser's languages (by their weights) that the page has words for.
function Language() {
  var asked = String(Request.ServerVariables("HTTP_ACCEPT_LANGUAGE")).split(","), found = [];
  for (var i = 0; i < asked.length; i++) {
    var parts = asked[i].replace(/ /g, "").split(";q=");
    var q = parts.length > 1 ? Number(parts[1]) : 1;
    var tag = parts[0].toLowerCase().split("-")[0];
    if (kWords[tag] && q > 0) found.push({ tag: tag, q: q, at: i });
  }
  found.sort(function (a, b) { return b.q - a.q || a.at - b.at; });
  return found.length ? found[0].tag : "en";
}
var kLang = Language();
var kText = kWords[kLang];
function Say(key, page, language) {
  return Server.HTMLEncode(kText[key].replace("{page}", page || "").replace("{language}", language || ""));
}
// A session that holds no value ends after a minute idle; with one it lasts the whole
// idle timeout, so that a visitor who takes their time picking files still uploads and
// watches the progress in the same session.
Session("visited") = true;
%>
<!DOCTYPE html>
<html lang="<%= kLang %>">
<head>
<meta charset="<%= Response.Charset %>">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><%= Say("title") %></title>
<link rel="stylesheet" href="widget/upload-widget.css">
<script src="widget/upload-widget.js" defer></script>
<style>
  :root { font-family: system-ui, sans-serif; color-scheme: light dark; }
  body { margin: 0; background: #f3f4f6; color: #111827; }
  main { max-width: 48rem; margin: 0 auto; padding: 1.5rem 1rem 3rem; }
  h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
  p.lead, footer { margin: 0 0 1.25rem; color: #374151; }
  footer { margin-top: 1rem; font-size: .9rem; }
  footer a { color: #1d4ed8; }
  form { background: #fff; border-radius: .75rem; padding: 1rem 1.25rem; box-shadow: 0 1px 3px #0002; }
  label.field { display: block; font-weight: 600; margin: .5rem 0 .25rem; }
  input[type=text] { width: 100%; box-sizing: border-box; min-height: 44px; padding: .5rem; font: inherit;
    color: inherit; background: transparent; border: 1px solid #6b7280; border-radius: .375rem; }
  .actions { display: flex; flex-wrap: wrap; gap: .5rem; margin-top: 1rem; }
  @media (prefers-color-scheme: dark) {
    body { background: #111827; color: #f9fafb; }
    p.lead, footer { color: #d1d5db; }
    footer a { color: #93c5fd; }
    form { background: #1f2937; box-shadow: none; }
    input[type=text] { border-color: #9ca3af; }
  }
  @media (max-width: 600px) {
    main { padding: 1rem .5rem 2rem; }
    form { padding: .75rem; }
    .actions button { flex: 1; }
  }
</style>
</head>
<body>
<main>
  <h1><%= Say("title") %></h1>
  <p class="lead"><%= Say("lead") %></p>
  <form id="form" method="post" enctype="multipart/form-data" action="<%= kUploadPage %>" accept-charset="<%= Response.Charset %>"
        data-upload-widget data-progress="progress-stream.asp" data-progress-poll="progress.asp"
        data-allow-ext="<%= Server.HTMLEncode(kAllowExtName) %>" data-max-size="<%= kFileMaxSize %>" data-max-files="<%= kMaxFiles %>">
    <label class="field" for="note"><%= Say("note") %></label>
    <input type="text" id="note" name="note" placeholder="<%= Say("placeholder") %>">
    <input type="file" id="files" name="files" multiple<% if (kAccept != "") { %> accept="<%= Server.HTMLEncode(kAccept) %>"<% } %>>
    <div class="actions"><button type="submit" id="send"><%= Say("upload") %></button></div>
  </form>
  <footer id="language"><%= Say("by", kUploadPage, kVbPage ? "VBScript" : "JScript") %><a href="<%= kVbPage ? "./" : "./?page=vb" %>"><%= Say("other", "", kVbPage ? "JScript" : "VBScript") %></a>.
    <a href="example.html"><%= Say("example") %></a></footer>
</main>
</body>
</html>
