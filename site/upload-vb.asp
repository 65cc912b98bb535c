<%@ Language="VBScript" %><% Option Explicit %>
<!--#include file="settings-vb.inc" -->
<!--#include file="common-vb.inc" -->
<!--#include file="uploads-db.inc" -->
<%
' The upload page in VBScript, answering exactly as upload.asp does: reads the body with a
' progress key, saves every file into the upload folder under a free name, and answers
' with the result, as HTML for the form page's frame or as JSON for scripts and curl.
Server.ScriptTimeout = 3600

Function Words(code)
  Select Case Left(code, 1)
    Case "0": Words = "saved"
    Case "1": Words = "the upload folder does not exist"
    Case "2": Words = "a file of that name exists"
    Case "3": Words = "refused: extension not allowed"
    Case "4": Words = "refused: file too large"
    Case "5": Words = "no content"
    Case Else: Words = FailureWords(code)
  End Select
End Function

' Each outcome as a word that a page translates, SaveAs's own failures by their number.
Function Reason(code)
  Select Case Left(code, 1)
    Case "0": Reason = "saved"
    Case "1": Reason = "no-folder"
    Case "2": Reason = "name-taken"
    Case "3": Reason = "type"
    Case "4": Reason = "size"
    Case "5": Reason = "empty"
    Case Else
      Select Case FailureNumber(code)
        Case "52": Reason = "bad-name"
        Case "61": Reason = "disk-full"
        Case "70", "75": Reason = "denied"
        Case "76": Reason = "no-folder"
        Case Else: Reason = "not-saved"
      End Select
  End Select
End Function

Function FailureWords(code)
  Select Case FailureNumber(code)
    Case "52": FailureWords = "the name is too long or not allowed on the server's disk"
    Case "61": FailureWords = "the server's disk is full"
    Case "70", "75": FailureWords = "the server may not write there"
    Case "76": FailureWords = "the upload folder does not exist"
    Case Else: FailureWords = "the server could not save it"
  End Select
End Function

' "SaveAs: Err 52 Bad file name or number" gives "52".
Function FailureNumber(code)
  Dim re, found
  Set re = New RegExp
  re.Pattern = "Err (\d+)"
  Set found = re.Execute(code)
  If found.Count > 0 Then FailureNumber = found(0).SubMatches(0) Else FailureNumber = ""
End Function

Function Allowed(ext)
  Dim items, item
  items = AllowedExtensions()
  Allowed = UBound(items) < 0
  For Each item In items
    If item = LCase(ext) Then Allowed = True
  Next
End Function

' For each name, the next number to try in this upload (see upload.asp).
Class NextNumbers
  Private names(), numbers(), count
  Private Sub Class_Initialize
    count = 0
    ReDim names(0), numbers(0)
  End Sub
  Public Function Of(name)
    Dim i
    Of = 0
    For i = 0 To count - 1
      If names(i) = name Then Of = numbers(i)
    Next
  End Function
  Public Sub Remember(name, number)
    Dim i
    For i = 0 To count - 1
      If names(i) = name Then
        numbers(i) = number
        Exit Sub
      End If
    Next
    ReDim Preserve names(count), numbers(count)
    names(count) = name
    numbers(count) = number
    count = count + 1
  End Sub
End Class

' "name.ext", then "name (1).ext", "name (2).ext", ... while SaveAs answers "2".
Function SaveUnderFreeName(file, up, taken, ByRef savedName)
  Dim name, dot, stem, ext, key, n, candidate, code
  name = file.FileName
  dot = InStrRev(name, ".")
  If dot > 1 Then
    stem = Left(name, dot - 1)
    ext = Mid(name, dot)
  Else
    stem = name
    ext = ""
  End If
  key = LCase(name)
  For n = taken.Of(key) To 999
    If n = 0 Then candidate = name Else candidate = stem & " (" & n & ")" & ext
    file.SaveAs False, kUploadDir, candidate
    code = CStr(up.ErrDescription)
    If code <> "2" Then
      If code = "0" Then taken.Remember key, n + 1 Else taken.Remember key, n
      savedName = candidate
      SaveUnderFreeName = code
      Exit Function
    End If
  Next
  taken.Remember key, 1000
  savedName = name
  SaveUnderFreeName = "2"
End Function

Dim up, key, ok, errorText, fieldsJson, filesJson, received, skipped, taken, form, file, i
Dim savedName, code, first, json, savedCount, rowsHtml

Set up = Server.CreateObject("DorvakUpLoad.UpLoad")
up.AllowExtName = kAllowExtName
up.FileMaxSize = kFileMaxSize
key = ProgressKey(Request.QueryString("id"))
If key <> "" Then up.ID = key

ok = up.ReadDatas()
' A client that has gone (Cancel, after its whole body had already reached this host)
' will never see the answer: nothing of the upload is kept.
If ok And Not Response.IsClientConnected Then Response.End
errorText = CStr(up.ErrDescription)
received = 0
skipped = 0
If ok Then
  For Each form In up.Forms
    If fieldsJson <> "" Then fieldsJson = fieldsJson & ","
    fieldsJson = fieldsJson & "{""name"":" & JsonText(form.sName) & ",""value"":" & JsonText(CStr(form)) & "}"
  Next
  Set taken = New NextNumbers
  For i = 1 To up.Files.Count
    Set file = up.Files(i)
    If file.FileName = "" And file.FileSize = 0 Then
      ' a file input left empty
    ElseIf received >= kMaxFiles Then
      skipped = skipped + 1
    Else
      code = SaveUnderFreeName(file, up, taken, savedName)
      If Left(code, 1) = "0" Then RecordUpload savedName, file.FileName, file.FileSize
      If filesJson <> "" Then filesJson = filesJson & ","
      filesJson = filesJson & "{""name"":" & JsonText(file.FileName) & _
        ",""savedAs"":" & JsonText(IIf(Left(code, 1) = "0", savedName, "")) & _
        ",""size"":" & file.FileSize & _
        ",""ext"":" & JsonText(file.ExtName) & _
        ",""sizeAllowed"":" & JsonBool(kFileMaxSize = 0 Or file.FileSize < kFileMaxSize) & _
        ",""extAllowed"":" & JsonBool(Allowed(file.ExtName)) & _
        ",""outcome"":" & JsonText(code) & _
        ",""reason"":" & JsonText(Reason(code)) & _
        ",""words"":" & JsonText(Words(code)) & _
        ",""link"":" & JsonText(IIf(Left(code, 1) = "0", kUploadDir & EncodeURIComponent(savedName), "")) & "}"
      received = received + 1
      If Left(code, 1) = "0" Then savedCount = savedCount + 1
      rowsHtml = rowsHtml & "<tr data-reason=""" & Reason(code) & """><td>"
      If Left(code, 1) = "0" Then
        rowsHtml = rowsHtml & "<a href=""" & Server.HTMLEncode(kUploadDir & EncodeURIComponent(savedName)) & """ download>" & _
          Server.HTMLEncode(savedName) & "</a>"
      Else
        rowsHtml = rowsHtml & Server.HTMLEncode(file.FileName)
      End If
      rowsHtml = rowsHtml & "</td><td>" & file.FileSize & " bytes</td><td>" & Words(code) & "</td></tr>" & vbLf
    End If
  Next
End If

Function IIf(condition, yes, no)
  If condition Then IIf = yes Else IIf = no
End Function

json = "{""ok"":" & JsonBool(ok) & ",""error"":" & JsonText(errorText) & ",""fields"":[" & fieldsJson & _
       "],""files"":[" & filesJson & "],""skipped"":" & skipped & "}"
If Not ok Then json = Left(json, Len(json) - 1) & ",""words"":""the server could not read the upload""}"

If InStr(Request.ServerVariables("HTTP_ACCEPT"), "application/json") > 0 Then
  Response.ContentType = "application/json"
  Response.Clear
  Response.Write json
  Response.End
End If

' Without the widget's script, the form itself posted here: the same outcomes in words.
%><!DOCTYPE html>
<html lang="en">
<head><meta charset="<%= Response.Charset %>"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Upload result</title><link rel="stylesheet" href="widget/upload-widget.css"></head>
<body class="uw-page">
<main>
<h1>Upload result</h1>
<script type="application/json" id="result"><%= json %></script>
<% If Not ok Then %><p class="uw-bad" id="summary">The upload failed: the server could not read the upload.</p><% Else %>
<p id="summary"><% If received = 0 Then %>No files were sent.<% Else %><%= savedCount %> of <%= received %> saved.<% End If
If skipped > 0 Then %> <%= skipped %> more not saved: at most <%= kMaxFiles %> files an upload.<% End If %></p>
<% If received > 0 Then %>
<table class="uw-results"><thead><tr><th>File</th><th>Size</th><th>Outcome</th></tr></thead><tbody>
<%= rowsHtml %></tbody></table>
<% End If
If up.Forms.Count > 0 Then %>
<table class="uw-results"><thead><tr><th>Field</th><th>Value</th></tr></thead><tbody>
<% For Each form In up.Forms %><tr><td><%= Server.HTMLEncode(form.sName) %></td><td><%= Server.HTMLEncode(CStr(form)) %></td></tr>
<% Next %></tbody></table>
<% End If
End If %>
<p><a href="./">Back to the form</a></p>
</main>
</body>
</html>
