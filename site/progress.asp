<%@ Language="JScript" %>
<!--#include file="common.inc" -->
<%
// The server's own reading of a running upload, for the form page's bar.
Response.ContentType = "application/json";
Response.AddHeader("Cache-Control", "no-cache, no-store");
var watcher = Server.CreateObject("DorvakUpLoad.Progress");
var key = ProgressKey(Request.QueryString("id"));
if (key != "") watcher.ID = key;
Response.Clear();
Response.Write(AsciiJson({ total: watcher.CountByte, read: watcher.ReadByte, percent: watcher.Percent }));
%>
