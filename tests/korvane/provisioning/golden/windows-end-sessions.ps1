$ErrorActionPreference='Stop'
$n='alice'
$p=@(Get-Process -IncludeUserName -ErrorAction SilentlyContinue|Where-Object{$_.UserName -and $_.UserName.Split('\')[-1] -eq $n})
$p|Stop-Process -Force -ErrorAction SilentlyContinue
Start-Sleep -Milliseconds 500
$left=@(Get-Process -IncludeUserName -ErrorAction SilentlyContinue|Where-Object{$_.UserName -and $_.UserName.Split('\')[-1] -eq $n})
if($left.Count){throw "$($left.Count) processes of $n are still running"}
"ended $($p.Count) processes of $n"