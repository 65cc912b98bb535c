<%@ Language="JScript" %>
<!--#include file="common.inc" -->
<%
// The server's own reading of a running upload, pushed as server-sent events: an event
// each time the record changes, looked at every 50 ms, until the upload has been read
// whole or has ended (then a "done" event), or the client goes. After 25 seconds the page ends and the
// browser's EventSource asks again, so that no page runs for longer than that.
Response.ContentType = "text/event-stream";
Response.Charset = "utf-8";
Response.CacheControl = "no-cache";
Response.AddHeader("X-Accel-Buffering", "no");
Response.Buffer = false;
Response.Write("retry: 500\n\n");

var key = ProgressKey(Request.QueryString("id"));
if (key == "") {
  Response.Write("event: done\ndata: {}\n\n");
  Response.End();
}
var watcher = Server.CreateObject("DorvakUpLoad.Progress");
var last = "", begun = false, started = new Date().getTime();
while (Response.IsClientConnected && new Date().getTime() - started < 25000) {
  watcher.ID = key;
  var total = watcher.CountByte, read = watcher.ReadByte, percent = watcher.Percent;
  // 100,1,1: begun, no chunk in yet; 100,1,2: nothing in the session (not yet, or no more).
  var placeholder = total == 100 && read == 1;
  var record = AsciiJson({ total: total, read: read, percent: percent });
  // The record is gone once the upload page has ended: the last reading stands.
  if (begun && placeholder) break;
  if (record != last) {
    Response.Write("data: " + record + "\n\n");
    last = record;
  }
  if (!placeholder) {
    begun = true;
    if (read >= total) break;
  }
  Server.Sleep(50);
}
if (begun) Response.Write("event: done\ndata: " + last + "\n\n");
%>
