$ErrorActionPreference='Stop'
$n='alice'
$may=$false
Set-LocalUser -Name $n -UserMayChangePassword $may