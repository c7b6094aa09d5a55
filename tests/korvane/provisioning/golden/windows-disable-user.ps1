$ErrorActionPreference='Stop'
$n='alice'
Disable-LocalUser -Name $n