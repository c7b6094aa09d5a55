$ErrorActionPreference='Stop'
$n='alice'
$s='# Korvane managed access start team:4 member:17 host:9 user:23'
$e='# Korvane managed access end team:4 member:17 host:9 user:23'
function Strip($p){$k=$false;@(foreach($l in @(Get-Content -LiteralPath $p)){if($l -ceq $s){$k=$true}elseif($l -ceq $e){$k=$false}elseif(-not $k){$l}})}
$c=@(Join-Path $env:ProgramData 'ssh\administrators_authorized_keys')
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){
$u=Get-LocalUser -Name $n -ErrorAction Stop
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -ErrorAction SilentlyContinue).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
$c+=Join-Path $h '.ssh\authorized_keys'}
foreach($f in $c){if([IO.File]::Exists($f)){$o=@(Strip $f);if($o.Count -ne @(Get-Content -LiteralPath $f).Count){[IO.File]::WriteAllLines($f,[string[]]$o,[Text.Encoding]::ASCII)}
if(@(Get-Content -LiteralPath $f) -ccontains $s){throw "managed key marker is still present in $f"}}}