#include "services/provisioning/WindowsPolicy.h"

#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/PowerShell.h"

namespace korvane::windowspolicy {

namespace {

QString var(const char* name, const QString& value)
{
    return QLatin1Char('$') + QLatin1String(name) + QLatin1Char('=') + psSingleQuote(value) + QLatin1Char('\n');
}

QString flag(const char* name, bool value)
{
    return QLatin1Char('$') + QLatin1String(name) + (value ? QLatin1String("=$true\n") : QLatin1String("=$false\n"));
}

const QString kStart = QStringLiteral("# Korvane managed access start ");
const QString kEnd = QStringLiteral("# Korvane managed access end ");

QString markerLines(const QString& marker)
{
    return var("s", kStart + marker) + var("e", kEnd + marker);
}

// $u: the account (stop when missing: every script stops at the first error); $h: its home folder from the profile entry, else C:\Users\<user>.
const char* const kResolveHome = R"($u=Get-LocalUser -Name $n
$h=(Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\'+$u.SID.Value) -Name ProfileImagePath -EA 0).ProfileImagePath
if([string]::IsNullOrWhiteSpace($h)){$h=Join-Path 'C:\Users' $n}
)";

// $d and $f: the key folder and file by the administrator rule ($adm).
const char* const kChooseKeyFile =
    R"(if($adm){$d=Join-Path $env:ProgramData 'ssh';$f=Join-Path $d 'administrators_authorized_keys'}
else{$d=Join-Path $h '.ssh';$f=Join-Path $d 'authorized_keys'}
)";

// Strip: the lines of a file without the blocks to drop (a line in $s starts skipping, one in $e ends it; both
// dropped). $s and $e are the one block's lines, or lists of them (-cin tests each, or compares with one).
const char* const kStrip =
    R"(function Strip($p){$k=0;@(foreach($l in @(Get-Content -LiteralPath $p)){if($l -cin $s){$k=1}elseif($l -cin $e){$k=0}elseif(!$k){$l}})}
)";
// Has: whether a file still holds a start line of $s.
const char* const kHas = R"(function Has($f){[bool]@(Get-Content -LiteralPath $f|Where-Object{$_ -cin $s}).Count}
)";

// IsAdmin: whether the account with SID $sid is in the group Administrators (errors silenced).
const char* const kIsAdmin =
    R"(function IsAdmin($sid){[bool]@(Get-LocalGroupMember -Group 'Administrators' -ErrorAction SilentlyContinue|Where-Object{$_.SID.Value -eq $sid}).Count}
)";

// The account owns its profile folder, so a name in it (.ssh, the key file) can become a link or junction to a
// file of the system's between a check and a write. Hold $d takes the account's key folder out of its hands
// before anything in it is read or written: no link or junction at the profile folder or $d, checked first; then
// $d becomes this process's current folder (Windows renames or removes no folder that is some process's current
// folder, so the name stays bound to it), and a file made by a fresh random name in the folder now held must be
// seen under $d, still no link, or the folder held is not the one checked (a junction swapped in and out between
// the check and the take); then its owner becomes Administrators and only SYSTEM and Administrators keep rights
// (icacls /L never follows a link). Chk refuses a key file that is a link or not a file; Put writes a file
// through a new file beside it, renamed into place; Grant sets the rights of a folder and its file.
const char* const kHold = R"PS(function No($m){throw "$m; nothing was changed"}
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
)PS";

} // namespace

bool shouldUseAdminAuthorizedKeys(SudoLevel sudoLevel, bool passwordlessSudo)
{
    switch (sudoLevel) {
    case SudoLevel::none:
        return passwordlessSudo;
    case SudoLevel::passwordless:
    case SudoLevel::limitedPasswordless:
        return true;
    }
    return false; // not reached: every level returns above
}

QString authorizedKeyLine(const QString& publicKey, const RemoteHostAccessCapabilities& caps,
                          const QStringList& allowedIps)
{
    QStringList options;
    if (const auto from = linuxpolicy::authorizedKeyFromOption(allowedIps))
        options << *from;
    if (!caps.allowTerminal)
        options << QStringLiteral("no-pty");
    if (!caps.portForwardingAllowed())
        options << QStringLiteral("no-port-forwarding") << QStringLiteral("no-X11-forwarding")
                << QStringLiteral("no-agent-forwarding");
    const QString key = publicKey.trimmed();
    return options.isEmpty() ? key : options.join(QLatin1Char(',')) + QLatin1Char(' ') + key;
}

QString ensureOpenSshServerScript()
{
    return QStringLiteral(R"($v=Get-Service -Name sshd -ErrorAction SilentlyContinue
if(-not $v){throw 'Windows OpenSSH Server is not installed.'}
if($v.Status -ne 'Running'){throw 'Windows OpenSSH Server is not running.'})");
}

QString userProbeScript(const QString& user)
{
    return var("n", user) +
        QStringLiteral(R"(if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){'exists'}else{'absent'})");
}

QString markKey(const QString& user)
{
    return QLatin1String(kMarkKey) + QLatin1Char('\\') + user;
}

namespace {

// $mk: the account's mark key; $m: its values, none without one.
QString markLines(const QString& user)
{
    return var("mk", markKey(user)) +
        QStringLiteral("$m=Get-ItemProperty -LiteralPath $mk -ErrorAction SilentlyContinue\n");
}

} // namespace

QString createUserScript(const QString& user, const QString& adminLogin, bool ownerConfirmed, const QString& marker)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + var("me", adminLogin) +
        flag("ok", ownerConfirmed) + var("desc", QLatin1String(kManagedDescription)) +
        var("full", QLatin1String(kManagedFullName)) + var("mark", marker) + markLines(user) + QLatin1String(kIsAdmin) +
        QStringLiteral(R"RAW($u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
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
if($LASTEXITCODE){throw "icacls failed on $h"})RAW");
}

namespace {

// $s and $e of a second block of the grant (the rotation's next key, the login check).
QString extraLines(linuxpolicy::ExtraBlock kind, const QString& marker)
{
    return var("s", linuxpolicy::extraStartLine(kind, marker)) + var("e", linuxpolicy::extraEndLine(kind, marker));
}

// $s and $e: the start and end lines of the blocks that Strip drops.
QString dropSet(const QList<std::pair<QString, QString>>& blocks)
{
    QStringList starts;
    QStringList ends;
    for (const auto& [start, end] : blocks) {
        starts << psSingleQuote(start);
        ends << psSingleQuote(end);
    }
    return QStringLiteral("$s=@(%1)\n$e=@(%2)\n").arg(starts.join(QLatin1Char(',')), ends.join(QLatin1Char(',')));
}

// Writes the block $s..$e with the key line into the key file the administrator rule picks.
QString writeBlockScript(const QString& user, const QString& blockLines, const QString& keyLine, bool adminKeys)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + blockLines + var("kl", keyLine) +
        flag("adm", adminKeys) + QLatin1String(kResolveHome) + QLatin1String(kChooseKeyFile) + QLatin1String(kStrip) +
        QLatin1String(kHold) + QStringLiteral(R"RAW(if($adm){[void][IO.Directory]::CreateDirectory($d)}else{Hold $d}
Chk $f
$o=@();if([IO.File]::Exists($f)){$o=@(Strip $f)}
Put $f ($o+@($s,$kl,$e))
$g=@('SYSTEM','Administrators');if(-not $adm){$g+=$n}
Grant $d $f $g
if(-not(@(Get-Content -LiteralPath $f) -ccontains $s)){throw 'managed key marker was not written'})RAW");
}

// Takes the blocks of `blocks` (start and end lines) out of both candidate files.
QString dropBlockScript(const QString& user, const QList<std::pair<QString, QString>>& blocks)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + dropSet(blocks) +
        QLatin1String(kStrip) + QLatin1String(kHas) + QLatin1String(kHold) +
        QStringLiteral(
               R"RAW(function Drop($f){if([IO.File]::Exists($f)){$o=@(Strip $f);if($o.Count -ne @(Get-Content -LiteralPath $f).Count){Put $f $o}
if(Has $f){throw "managed key marker is still present in $f"}}}
Drop (Join-Path $env:ProgramData 'ssh\administrators_authorized_keys')
if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){
)RAW") + QLatin1String(kResolveHome) +
        QStringLiteral(R"RAW($f=Join-Path $h '.ssh\authorized_keys';$d=Split-Path -Parent $f
if(-not(Lk $h)-and -not(Lk $d)-and(Test-Path -LiteralPath $f)-and(Has $f)){Hold $d;Chk $f;Drop $f;Grant $d $f @('SYSTEM','Administrators',$n)}})RAW");
}

} // namespace

QString installAuthorizedKeyScript(const QString& user, const QString& keyLine, const QString& marker, bool adminKeys)
{
    return writeBlockScript(user, markerLines(marker), keyLine, adminKeys);
}

QString addExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& keyLine,
                            const QString& marker, bool adminKeys)
{
    return writeBlockScript(user, extraLines(kind, marker), keyLine, adminKeys);
}

QString removeExtraBlockScript(const QString& user, linuxpolicy::ExtraBlock kind, const QString& marker)
{
    return dropBlockScript(user,
                           {{linuxpolicy::extraStartLine(kind, marker), linuxpolicy::extraEndLine(kind, marker)}});
}

QString accountPolicyScript(const QString& user, bool allowPasswordChange)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + flag("may", allowPasswordChange) +
        QStringLiteral("Set-LocalUser -Name $n -UserMayChangePassword $may");
}

QString applyAdminPolicyScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + QLatin1String(kIsAdmin) +
        QStringLiteral(R"($u=Get-LocalUser -Name $n
if(-not(IsAdmin $u.SID.Value)){Add-LocalGroupMember -Group 'Administrators' -Member $n})");
}

QString removeAdminPolicyScript(const QString& user, bool bestEffort)
{
    return QStringLiteral("$ErrorActionPreference='Continue'\n") + var("n", user) + flag("best", bestEffort) +
        QStringLiteral(R"RAW($g=Get-LocalGroup -SID 'S-1-5-32-544' -ErrorAction SilentlyContinue
if(-not $g){$g=Get-LocalGroup -Name 'Administrators' -ErrorAction SilentlyContinue}
try{Remove-LocalGroupMember -Group $g -Member $n -ErrorAction SilentlyContinue}catch{'administrator membership already absent or could not be removed: '+$_.Exception.Message}
if($best){$Error.Clear();exit 0}
$u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
if($u -and $g -and @(Get-LocalGroupMember -Group $g -ErrorAction SilentlyContinue|Where-Object{$_.SID.Value -eq $u.SID.Value}).Count){[Console]::Error.WriteLine("local account $n is still a member of Administrators");exit 1}
exit 0)RAW");
}

QString verifyRemoteAccessScript(const QString& user, const QString& marker, bool adminKeys)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + markerLines(marker) +
        flag("adm", adminKeys) + QLatin1String(kResolveHome) + QLatin1String(kChooseKeyFile) +
        QStringLiteral(R"(if(-not [IO.File]::Exists($f)){throw 'missing authorized_keys file'}
if(-not(@(Get-Content -LiteralPath $f) -ccontains $s)){throw 'managed key marker was not found'})");
}

QString verifyAdminPolicyScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + QLatin1String(kIsAdmin) +
        QStringLiteral(R"($u=Get-LocalUser -Name $n
if(-not(IsAdmin $u.SID.Value)){throw 'managed user is not a local administrator'})");
}

QString removeAuthorizedKeyScript(const QString& user, const QString& marker)
{
    // Every block of the grant: a rotation or a login check cut short leaves its own block beside the main one.
    return dropBlockScript(user,
                           {{kStart + marker, kEnd + marker},
                            {linuxpolicy::extraStartLine(linuxpolicy::ExtraBlock::rotationNext, marker),
                             linuxpolicy::extraEndLine(linuxpolicy::ExtraBlock::rotationNext, marker)},
                            {linuxpolicy::extraStartLine(linuxpolicy::ExtraBlock::loginCheck, marker),
                             linuxpolicy::extraEndLine(linuxpolicy::ExtraBlock::loginCheck, marker)}});
}

QString markAccountScript(const QString& user, const QString& marker, bool created)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + var("mark", marker) +
        var("mk", markKey(user)) + var("o", created ? QStringLiteral("created") : QStringLiteral("adopted")) +
        QStringLiteral(R"RAW(New-Item -Path $mk -Force|Out-Null
$x=Get-LocalUser -Name $n
foreach($p in @(@('Marker',$mark),@('Sid',$x.SID.Value),@('Origin',$o),@('MayChange',[int][bool]$x.UserMayChangePassword),@('Enabled',[int][bool]$x.Enabled))){New-ItemProperty -LiteralPath $mk -Name $p[0] -Value ([string]$p[1]) -PropertyType String -Force|Out-Null})RAW");
}

QString checkGrantMarkScript(const QString& user, const QString& marker)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + var("mark", marker) + markLines(user) +
        QStringLiteral(R"RAW($u=Get-LocalUser -Name $n -ErrorAction SilentlyContinue
if(-not $u){throw "local account $n does not exist; nothing was changed"}
if(-not($m -and $m.Marker -ceq $mark -and $m.Sid -eq $u.SID.Value)){throw "local account $n was neither created nor adopted by this grant (it carries no mark of it); nothing was changed"})RAW");
}

QString recordManagedKeyScript(const QString& user, const QString& marker, const QString& fingerprint)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("mark", marker) + var("key", fingerprint) +
        markLines(user) +
        QStringLiteral(
               R"RAW(if(-not($m -and $m.Marker -ceq $mark)){throw "$mk is not the mark of this grant; nothing was changed"}
New-ItemProperty -LiteralPath $mk -Name Key -Value $key -PropertyType String -Force|Out-Null)RAW");
}

QString readGrantMarkScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + markLines(user) +
        QStringLiteral(R"RAW(if(-not $m){throw "$mk does not exist; nothing was changed"}
"origin=$($m.Origin)"
"key=$($m.Key)")RAW");
}

QString restoreAccountScript(const QString& user, bool accountKept)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) + flag("kept", accountKept) +
        markLines(user) +
        QStringLiteral(R"RAW(if($kept -and $m -and (Get-LocalUser -Name $n -ErrorAction SilentlyContinue)){
Set-LocalUser -Name $n -UserMayChangePassword ($m.MayChange -eq '1')
if($m.Enabled -eq '1'){Enable-LocalUser -Name $n}}
if(Test-Path -LiteralPath $mk){Remove-Item -LiteralPath $mk -Force})RAW");
}

QString deleteUserScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) +
        QStringLiteral(R"(if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){Remove-LocalUser -Name $n}
exit 0)");
}

QString enableUserScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) +
        QStringLiteral("if(Get-LocalUser -Name $n -ErrorAction SilentlyContinue){Enable-LocalUser -Name $n}");
}

QString disableUserScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) +
        QStringLiteral("Disable-LocalUser -Name $n");
}

QString endSessionsScript(const QString& user)
{
    return QStringLiteral("$ErrorActionPreference='Stop'\n") + var("n", user) +
        QStringLiteral(
               R"RAW($p=@(Get-Process -IncludeUserName -ErrorAction SilentlyContinue|Where-Object{$_.UserName -and $_.UserName.Split('\')[-1] -eq $n})
$p|Stop-Process -Force -ErrorAction SilentlyContinue
Start-Sleep -Milliseconds 500
$left=@(Get-Process -IncludeUserName -ErrorAction SilentlyContinue|Where-Object{$_.UserName -and $_.UserName.Split('\')[-1] -eq $n})
if($left.Count){throw "$($left.Count) processes of $n are still running"}
"ended $($p.Count) processes of $n")RAW");
}

QString whoamiScript()
{
    return QStringLiteral("[Environment]::UserName");
}

} // namespace korvane::windowspolicy
