Class C
 Public V
 Public Default Property Get P(i)
  P = V & i
 End Property
 Sub Class_Terminate : x = 1 : End Sub
End Class
Set o = New C : o.V = "k" : y = o(3) : Set o = Nothing
