$ErrorActionPreference='Stop'
$n='alice'
$s=@('# Korvane managed login check start team:4 member:17 host:9 user:23')
$e=@('# Korvane managed login check end team:4 member:17 host:9 user:23')
function Strip($p){$k=0;@(foreach($l in @(Get-Content -LiteralPath $p)){if($l -cin $s){$k=1}elseif($l -cin $e){$k=0}elseif(!$k){$l}})}
function Has($f){[bool]@(Get-Content -LiteralPath $f|Where-Object{$_ -cin $s}).Count}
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
function Drop($f){if([IO.File]::Exists($f)){$o=@(Strip $f);if($o.Count -ne @(Get-Content -LiteralPath $f).Count){Put $f $o}
if(Has $f){throw "managed key marker is still present in $f"}}}
Drop (Join-Path $env:ProgramData 'ssh\administrators_authorized_keys')
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){
$u=Get-LocalUser -Name $n
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -EA 0).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
$f=Join-Path $h '.ssh\authorized_keys';$d=Split-Path -Parent $f
if(-not(Lk $h)-and -not(Lk $d)-and(Test-Path -LiteralPath $f)-and(Has $f)){Hold $d;Chk $f;Drop $f;Grant $d $f @('SYSTEM','Administrators',$n)}}