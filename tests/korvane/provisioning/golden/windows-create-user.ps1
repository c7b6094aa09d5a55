$ErrorActionPreference='Stop'
$n='alice'
$me='admin'
$ok=$false
$desc='Managed by Korvane team host access'
$full='Korvane Managed User'
$mark='team:4 member:17 host:9 user:23'
$mk='HKLM:\SOFTWARE\Korvane\ManagedAccounts\alice'
$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue
function IsAdmin($sid){[bool]@(Get-LocalGroupMember -Group 'Administrators' -ErrorAction SilentlyContinue|Where-Object{$_.SID.Value -eq $sid}).Count}
$u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
$s=if($u){$u.SID.Value}
if($m -and $m.Sid -eq $s){if($m.Marker -cne $mark){throw "local account $n carries the mark of another grant"}
'grant mark present'
if($m.Origin -cne 'created'){exit 0}}
elseif($u){
if(-not $ok){throw "local account $n already exists and was not created by Korvane; it is adopted only when its owner confirmed it"}
if($u.Description -cne $desc){
if([int64]$s.Split('-')[-1] -lt 1000){throw "local account $n is a built-in account and is never adopted"}
if($n -eq $me -or $s -eq [Security.Principal.WindowsIdentity]::GetCurrent().User.Value){throw "local account $n is the connecting administrator and is never adopted"}
if(IsAdmin $s){throw "local account $n is a local administrator and is never adopted"}
"adopted existing local account $n unchanged"
exit 0}}
if(-not $u){
$r=[Security.Cryptography.RandomNumberGenerator]::Create()
function Pick($set){$b=[byte[]]::new(4);$r.GetBytes($b);$set[[BitConverter]::ToUInt32($b,0)%$set.Length]}
$sets=@('ABCDEFGHJKLMNPQRSTUVWXYZ','abcdefghijkmnopqrstuvwxyz','23456789','!#%+-=?@_')
$c=@(foreach($x in $sets){Pick $x})+@(1..26|ForEach-Object{Pick ($sets -join '')})
$c=$c|Sort-Object{$b=[byte[]]::new(4);$r.GetBytes($b);[BitConverter]::ToUInt32($b,0)}
$pw=ConvertTo-SecureString ($c -join '') -AsPlainText -Force
Remove-Variable c
New-LocalUser -Name $n -Password $pw -FullName $full -Description $desc|Out-Null
Remove-Variable pw}
Set-LocalUser -Name $n -PasswordNeverExpires $true
$u=Get-LocalUser -Name $n
$k='HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value
if(-not(Test-Path -LiteralPath $k)){New-Item -Path $k -Force|Out-Null}
$h=Join-Path 'C:\Users' $n
New-ItemProperty -LiteralPath $k -Name ProfileImagePath -Value $h -PropertyType ExpandString -Force|Out-Null
New-ItemProperty -LiteralPath $k -Name State -Value 0 -PropertyType DWord -Force|Out-Null
New-ItemProperty -LiteralPath $k -Name RefCount -Value 0 -PropertyType DWord -Force|Out-Null
[void][IO.Directory]::CreateDirectory($h)
icacls $h /inheritance:e /grant ($n+':(OI)(CI)F') 'SYSTEM:(OI)(CI)F' 'Administrators:(OI)(CI)F'|Out-Null
if($LASTEXITCODE){throw "icacls failed on $h"}