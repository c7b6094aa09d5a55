$v=Get-Service -Name sshd -ErrorAction SilentlyContinue
if(-not $v){throw 'Windows OpenSSH Server is not installed.'}
if($v.Status -ne 'Running'){throw 'Windows OpenSSH Server is not running.'}