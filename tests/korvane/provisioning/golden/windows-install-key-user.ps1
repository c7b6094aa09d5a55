$ErrorActionPreference='Stop'
$n='alice'
$s='# Korvane managed access start team:4 member:17 host:9 user:23'
$e='# Korvane managed access end team:4 member:17 host:9 user:23'
$kl='from="10.0.0.0/8",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 korvane-4-23-9'
$adm=$false
$u=Get-LocalUser -Name $n
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -EA 0).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
if($adm){$d=Join-Path $env:ProgramData 'ssh';$f=Join-Path $d 'administrators_authorized_keys'}
else{$d=Join-Path $h '.ssh';$f=Join-Path $d 'authorized_keys'}
function Strip($p){$k=0;@(foreach($l in @(Get-Content -LiteralPath $p)){if($l -cin $s){$k=1}elseif($l -cin $e){$k=0}elseif(!$k){$l}})}
function No($m){throw "$m; nothing was changed"}
function Lk($p){[bool]((gi -LiteralPath $p -Force -EA 0).Attributes-band 1024)}
function Ic{icacls @args|Out-Null;if($LASTEXITCODE){throw "icacls failed: $args"}}
function Hold($d){if(Lk $h){No "$h is a link"}
[void][IO.Directory]::CreateDirectory($d);$q="$(New-Guid)"
if(Lk $d){No "$d is a link"}
[Environment]::CurrentDirectory=$d;[IO.File]::Create($q).Close()
$k=(Lk $h)-or(Lk $d)-or![IO.File]::Exists("$d\$q");[IO.File]::Delete($q)
if($k){No "$d was swapped"}
Ic $d /L /setowner Administrators
Grant $d $null @('SYSTEM','Administrators')}
function Chk($f){if((Lk $f)-or[IO.Directory]::Exists($f)){No "$f is a link or no file"}}
function Put($f,$o){$t="$f.$(Get-Random)"
[IO.File]::WriteAllLines($t,[string[]]$o,[Text.Encoding]::ASCII)
[IO.File]::Delete($f)
[IO.File]::Move($t,$f)}
function Grant($d,$f,$g){foreach($x in $d,$f){if($x-and(Test-Path -LiteralPath $x)){$i=if($x-eq$d){'(OI)(CI)F'}else{'F'}
Ic $x /L /inheritance:r /grant:r @($g|%{"${_}:$i"})}}}
if($adm){[void][IO.Directory]::CreateDirectory($d)}else{Hold $d}
Chk $f
$o=@();if([IO.File]::Exists($f)){$o=@(Strip $f)}
Put $f ($o+@($s,$kl,$e))
$g=@('SYSTEM','Administrators');if(-not $adm){$g+=$n}
Grant $d $f $g
if(-not(@(Get-Content -LiteralPath $f) -ccontains $s)){throw 'managed key marker was not written'}