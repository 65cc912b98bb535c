Set re = New RegExp
re.Pattern = "(a|b)+c"
re.Global = True
Set m = re.Execute("abcabc")
r = re.Replace("abc", "$1-$&")
d = DateAdd("m", 1, #1/31/2026#)
f = FormatNumber(1234.5) & Hex(-1) & CStr(#12/21/2026 5:00 PM#)
