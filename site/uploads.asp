<%@ Language="VBScript" %><% Option Explicit %>
<!--METADATA TYPE="typelib" UUID="{2A75196C-D9EB-4129-B803-931327F72D5C}" -->
<!--#include file="settings-vb.inc" -->
<!--#include file="common-vb.inc" -->
<!--#include file="uploads-db.inc" -->
<%
' The uploads recorded by the upload pages, newest first, a page of them at a time.
Const kPerPage = 20

Dim conn, rs, pageNo, i, link
pageNo = Request.QueryString("page")
If IsNumeric(pageNo) And pageNo <> "" Then pageNo = CLng(pageNo) Else pageNo = 1
If pageNo < 1 Then pageNo = 1

Set conn = OpenUploads()
Set rs = Server.CreateObject("ADODB.Recordset")
rs.CursorLocation = adUseClient
rs.PageSize = kPerPage
rs.Open "SELECT name, original, size, owner, added FROM uploads ORDER BY added DESC, name DESC", conn, _
        adOpenStatic, adLockReadOnly, adCmdText
If Not rs.EOF Then
  If pageNo > rs.PageCount Then pageNo = rs.PageCount
  rs.AbsolutePage = pageNo
End If
%><!DOCTYPE html>
<html lang="en">
<head><meta charset="<%= Response.Charset %>"><title>Uploads</title></head>
<body>
<h1>Uploads</h1>
<% If rs.EOF Then %>
<p id="none">Nothing has been uploaded yet. <a href="./">Upload a file</a>.</p>
<% Else %>
<p id="count"><%= rs.RecordCount %> file(s), page <%= pageNo %> of <%= rs.PageCount %>.</p>
<table id="uploads">
<tr><th>File</th><th>Sent as</th><th>Bytes</th><th>From</th><th>When</th></tr>
<% For i = 1 To rs.PageSize
     If rs.EOF Then Exit For
     link = kUploadDir & EncodeURIComponent(rs("name")) %>
<tr><td><a href="<%= link %>"><%= Server.HTMLEncode(rs("name")) %></a></td><td><%= Server.HTMLEncode(rs("original")) %></td><td><%= rs("size") %></td><td><%= Server.HTMLEncode(rs("owner") & "") %></td><td><%= rs("added") %></td></tr>
<%   rs.MoveNext
   Next %>
</table>
<p id="pages"><% If pageNo > 1 Then %><a id="previous" href="uploads.asp?page=<%= pageNo - 1 %>">Newer</a> <% End If %><% If pageNo < rs.PageCount Then %><a id="next" href="uploads.asp?page=<%= pageNo + 1 %>">Older</a><% End If %></p>
<% End If
rs.Close
conn.Close %>
</body>
</html>
