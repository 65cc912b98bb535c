<%@ Language="JScript" %>
<!--#include file="common.inc" -->
<%
// The server's own reading of running uploads, pushed as server-sent events: for each of
// the keys in ?id= (one, or several between commas, one for each request of a page), an
// event each time its record changes, looked at every 50 ms, until every upload has been
// read whole or has ended (then a "done" event), or the client goes. After 25 seconds the
// page ends and the browser's EventSource asks again, so that no page runs for longer
// than that.
Response.ContentType = "text/event-stream";
Response.Charset = "utf-8";
Response.CacheControl = "no-cache";
Response.AddHeader("X-Accel-Buffering", "no");
Response.Buffer = false;
Response.Write("retry: 500\n\n");

// At most a few keys a stream: a page sends only a few requests at a time.
var ids = String(Request.QueryString("id")).split(",").slice(0, 8), watched = [];
for (var i = 0; i < ids.length; i++) {
  var key = ProgressKey(ids[i]);
  if (key != "") watched.push({ id: ids[i], key: key, last: "", begun: false, over: false });
}
if (watched.length == 0) {
  Response.Write("event: done\ndata: {}\n\n");
  Response.End();
}
var watcher = Server.CreateObject("DorvakUpLoad.Progress");
var started = new Date().getTime(), open = watched.length;
while (open > 0 && Response.IsClientConnected && new Date().getTime() - started < 25000) {
  // Near the end of a body the look comes every 5 ms, so that the moment all of it is in
  // (then the page parses and saves, which may be quick) is seen and said.
  var nearEnd = false;
  for (var i = 0; i < watched.length; i++) {
    var w = watched[i];
    if (w.over) continue;
    watcher.ID = w.key;
    var total = watcher.CountByte, read = watcher.ReadByte, percent = watcher.Percent;
    // 100,1,1: begun, no chunk in yet; 100,1,2: nothing in the session (not yet, or no more).
    var placeholder = total == 100 && read == 1;
    var record = AsciiJson({ id: w.id, total: total, read: read, percent: percent });
    // The record is gone once the upload page has ended: the last reading stands.
    if (w.begun && placeholder) {
      w.over = true;
    } else {
      if (record != w.last) {
        Response.Write("data: " + record + "\n\n");
        w.last = record;
      }
      if (!placeholder) {
        w.begun = true;
        if (read >= total) w.over = true;
        else if (read >= 0.9 * total) nearEnd = true;
      }
    }
    if (w.over) open--;
  }
  if (open > 0) Server.Sleep(nearEnd ? 5 : 50);
}
if (open == 0) Response.Write("event: done\ndata: {}\n\n");
%>
