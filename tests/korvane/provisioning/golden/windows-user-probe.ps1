$n='alice'
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){'exists'}else{'absent'}