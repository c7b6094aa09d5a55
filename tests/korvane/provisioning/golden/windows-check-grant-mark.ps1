$ErrorActionPreference='Stop'
$n='alice'
$mark='team:4 member:17 host:9 user:23'
$mk='HKLM:\SOFTWARE\Korvane\ManagedAccounts\alice'
$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue
$u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
if(-not $u){throw "local account $n does not exist; nothing was changed"}
if(-not($m -and $m.Marker -ceq $mark -and $m.Sid -eq $u.SID.Value)){throw "local account $n was neither created nor adopted by this grant (it carries no mark of it); nothing was changed"}