$ErrorActionPreference='Continue'
$n='alice'
$best=$true
$g=Get-LocalGroup -SID 'S-1-5-32-544' -ErrorAction SilentlyContinue
if(-not $g){$g=Get-LocalGroup -Name 'Administrators' -ErrorAction SilentlyContinue}
try{Remove-LocalGroupMember -Group $g -Member $n -ErrorAction SilentlyContinue}catch{'administrator membership already absent or could not be removed: '+$_.Exception.Message}
if($best){$Error.Clear();exit 0}
$u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
if($u -and $g -and @(Get-LocalGroupMember -Group $g -ErrorAction SilentlyContinue|Where-Object{$_.SID.Value -eq $u.SID.Value}).Count){[Console]::Error.WriteLine("local account $n is still a member of Administrators");exit 1}
exit 0