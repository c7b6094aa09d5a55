$ErrorActionPreference='Stop'
$n='alice'
$s='# Korvane managed access start team:4 member:17 host:9 user:23'
$e='# Korvane managed access end team:4 member:17 host:9 user:23'
$kl='from="10.0.0.0/8",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'
$adm=$false
$u=Get-LocalUser -Name $n -ErrorAction Stop
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -ErrorAction SilentlyContinue).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
if($adm){$d=Join-Path $env:ProgramData 'ssh';$f=Join-Path $d 'administrators_authorized_keys'}
else{$d=Join-Path $h '.ssh';$f=Join-Path $d 'authorized_keys'}
function Strip($p){$k=$false;@(foreach($l in @(Get-Content -LiteralPath $p)){if($l -ceq $s){$k=$true}elseif($l -ceq $e){$k=$false}elseif(-not $k){$l}})}
[void][IO.Directory]::CreateDirectory($h)
[void][IO.Directory]::CreateDirectory($d)
if(-not [IO.File]::Exists($f)){[IO.File]::WriteAllText($f,'')}
$o=@(Strip $f)+@($s,$kl,$e)
[IO.File]::WriteAllLines($f,[string[]]$o,[Text.Encoding]::ASCII)
$g=@('SYSTEM','Administrators');if(-not $adm){$g+=$n}
icacls $d /inheritance:r /grant:r @($g|ForEach-Object{$_+':(OI)(CI)F'})|Out-Null
if($LASTEXITCODE){throw "icacls failed on $d"}
icacls $f /inheritance:r /grant:r @($g|ForEach-Object{$_+':F'})|Out-Null
if($LASTEXITCODE){throw "icacls failed on $f"}
if(-not(@(Get-Content -LiteralPath $f) -ccontains $s)){throw 'managed key marker was not written'}