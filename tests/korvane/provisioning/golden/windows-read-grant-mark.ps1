$ErrorActionPreference='Stop'
$mk='HKLM:\SOFTWARE\Korvane\ManagedAccounts\alice'
$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue
if(-not $m){throw "$mk does not exist; nothing was changed"}
"origin=$($m.Origin)"
"key=$($m.Key)"