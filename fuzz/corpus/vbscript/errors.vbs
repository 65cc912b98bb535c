On Error Resume Next
x = 1 / 0
Err.Raise 5
Select Case Err.Number
 Case 1 To 5: y = "a"
 Case Is > 5: y = "b"
End Select
Execute "z = y & 1"
w = Eval("z & 2")
