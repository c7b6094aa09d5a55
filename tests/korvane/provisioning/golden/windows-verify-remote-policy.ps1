$ErrorActionPreference='Stop'
$n='alice'
$s='# Korvane managed access start team:4 member:17 host:9 user:23'
$e='# Korvane managed access end team:4 member:17 host:9 user:23'
$adm=$true
$u=Get-LocalUser -Name $n
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -EA 0).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
if($adm){$d=Join-Path $env:ProgramData 'ssh';$f=Join-Path $d 'administrators_authorized_keys'}
else{$d=Join-Path $h '.ssh';$f=Join-Path $d 'authorized_keys'}
if(-not [IO.File]::Exists($f)){throw 'missing authorized_keys file'}
if(-not(@(Get-Content -LiteralPath $f) -ccontains $s)){throw 'managed key marker was not found'}