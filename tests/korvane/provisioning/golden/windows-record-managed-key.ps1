$ErrorActionPreference='Stop'
$mark='team:4 member:17 host:9 user:23'
$key='SHA256:8pZ4N9oiQTGwqUBQJjmAWendicRgGVm9zraXaz+uMsI'
$mk='HKLM:\SOFTWARE\Korvane\ManagedAccounts\alice'
$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue
if(-not($m -and $m.Marker -ceq $mark)){throw "$mk is not the mark of this grant; nothing was changed"}
New-ItemProperty -LiteralPath $mk -Name Key -Value $key -PropertyType String -Force|Out-Null