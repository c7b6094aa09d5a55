$ErrorActionPreference='Stop'
$n='alice'
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){Enable-LocalUser -Name $n}