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
    Case Else: Words = code
  End Select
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
Dim savedName, code, first, json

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
        ",""words"":" & JsonText(Words(code)) & _
        ",""link"":" & JsonText(IIf(Left(code, 1) = "0", kUploadDir & EncodeURIComponent(savedName), "")) & "}"
      received = received + 1
    End If
  Next
End If

Function IIf(condition, yes, no)
  If condition Then IIf = yes Else IIf = no
End Function

json = "{""ok"":" & JsonBool(ok) & ",""error"":" & JsonText(errorText) & ",""fields"":[" & fieldsJson & _
       "],""files"":[" & filesJson & "],""skipped"":" & skipped & "}"

If InStr(Request.ServerVariables("HTTP_ACCEPT"), "application/json") > 0 Then
  Response.ContentType = "application/json"
  Response.Clear
  Response.Write json
  Response.End
End If
%><!DOCTYPE html>
<html lang="en">
<head><meta charset="<%= Response.Charset %>"><title>Upload result</title></head>
<body>
<script type="application/json" id="result"><%= json %></script>
<p><% If ok Then %><%= received %> file(s) received.<% Else %><%= Server.HTMLEncode(errorText) %><% End If
If skipped > 0 Then %> <%= skipped %> more not saved: at most <%= kMaxFiles %> files an upload.<% End If %></p>
</body>
</html>
