$ErrorActionPreference='Stop'
$n='alice'
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){Remove-LocalUser -Name $n}
exit 0