$ErrorActionPreference='Stop'
$n='alice'
$kept=$true
$mk='HKLM:\SOFTWARE\Korvane\ManagedAccounts\alice'
$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue
if($kept -and $m -and (Get-LocalUser -Name $n -ErrorAction SilentlyContinue)){
Set-LocalUser -Name $n -UserMayChangePassword ($m.MayChange -eq '1')
if($m.Enabled -eq '1'){Enable-LocalUser -Name $n}}
if(Test-Path -LiteralPath $mk){Remove-Item -LiteralPath $mk -Force}