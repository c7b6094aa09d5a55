$ErrorActionPreference='Stop'
$n='alice'
function IsAdmin($sid){[bool]@(Get-LocalGroupMember -Group 'Administrators' -ErrorAction SilentlyContinue|Where-Object{$_.SID.Value -eq $sid}).Count}
$u=Get-LocalUser -Name $n
if(-not(IsAdmin $u.SID.Value)){Add-LocalGroupMember -Group 'Administrators' -Member $n}