Function F(ByRef a, ByVal b)
 a = a + b : F = a
End Function
n = 1
Do While n < 100 : n = F(n, 3) : Loop
s = ""
For Each c In Split("a b c") : s = s & c : Next
b = LenB(ChrB(1) & "x") + InStrB("abc", ChrB(98))
