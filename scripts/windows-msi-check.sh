#!/usr/bin/env bash
# Builds the MSI of a windowed Windows build (and a second one of a higher
# version) and checks install, service, upgrade and uninstall with Wine's
# msiexec in a fresh Wine prefix of its own, as an IT person would run them:
#   1. msiexec /i /qn: every file of the deployed folder under Program
#      Files\KavrinQelt, the Start-menu shortcut starting kqinterface.exe
#      --data-dir on the data directory, the data directory under
#      ProgramData, the event source KavrinQelt with kqinterface.exe as its
#      message file, no service; the installed program then serves a write
#      and a read of the simulated reader to the Linux kqclient, started
#      with the shortcut's own arguments, and again by opening the shortcut;
#   2. msiexec /x /qn: the program, the shortcut and the event source are
#      gone, the data stays;
#   3. an install whose service cannot start is rolled back;
#      msiexec /i /qn SERVICE=1 ARGS="--mode doorlock --device sim":
#      the service KavrinQelt is registered with those arguments and serves,
#      stops with net stop and serves again after net start;
#   4. msiexec /i /qn of the higher version with no properties: one product,
#      of the new version; the shortcut and the service are back with the
#      remembered arguments, the service still knows the issued card;
#      Option.ini, the log, Client.db, the card files are untouched;
#      the older package then refuses to replace the newer one;
#   5. msiexec /x /qn: program, shortcut, service and the remembered
#      settings are gone, every data file stays;
#   6. msiexec /i /qn DATADIR="C:\KavrinQelt Data" ARGS="--reader pcsc": the
#      shortcut and the settings name that folder (with its final backslash
#      added), which is made and kept by the uninstall, and the shortcut
#      passes ARGS on;
#   7. where the other width's windowed build is at hand, its package
#      installed and then replaced by this width's (only files: the other
#      width's program is not run).
# Usage: scripts/windows-msi-check.sh BUILD_DIR PORT [OTHER_BUILD_DIR]
#   BUILD_DIR        a windowed build folder, build-windows-x86_64-window
#   PORT             the member-mode port; the door-lock service listens on
#                    PORT+1
#   OTHER_BUILD_DIR  the other width's windowed build folder (default:
#                    BUILD_DIR with the other width's name)
# Needs the Linux build's kqclient and kqcard in build/, wixl and msitools
# (scripts/install-deps.sh --msi) and Wine; WINEPREFIX is not used: the
# prefix is BUILD_DIR/msi-check/wine, made afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: windows-msi-check.sh BUILD_DIR PORT}
port=${2:?usage: windows-msi-check.sh BUILD_DIR PORT}
deployed=$(compgen -G "$build_dir/kqinterface-*/kqinterface.exe" || true)
if [[ -z $deployed ]]; then
  echo "windows-msi-check.sh: no deployed folder kqinterface-ARCH/ in $build_dir" >&2
  exit 1
fi
deployed=$(dirname "$deployed")
arch=${deployed##*/kqinterface-}
# The package's width decides its folder and the registry view it writes
# (in a prefix with 32-bit Wine too, a plain "wine reg" is the 32-bit one,
# which sees HKLM\Software of 32-bit programs only).
case "$arch" in
  x86_64)
    program_files="Program Files" other_arch=i686 other_program_files="Program Files (x86)"
    reg_view=/reg:64
    ;;
  *)
    program_files="Program Files (x86)" other_arch=x86_64 other_program_files="Program Files"
    reg_view=/reg:32
    ;;
esac
other_build_dir=${3:-${build_dir//$arch/$other_arch}}
door_port=$((port + 1))
say() { echo "windows-msi-check.sh: $arch: $*"; }
fail() { echo "windows-msi-check.sh: $arch: FAILED: $*" >&2; exit 1; }

# The two packages: this build's version and one a build number higher.
msi=$(scripts/build-msi.sh "$arch" --build-dir "$build_dir" | tail -n 1)
version=${msi##*/KavrinQelt-}
version=${version%-"$arch".msi}
IFS=. read -r major minor build_no _ <<<"$version"
check=$build_dir/msi-check
rm -rf "$check"
mkdir -p "$check/upgrade"
check=$(cd "$check" && pwd)
next_version=$major.$minor.$((build_no + 1))
msi2=$(scripts/build-msi.sh "$arch" --build-dir "$build_dir" --version "$next_version" \
         --out-dir "$check/upgrade" | tail -n 1)
say "built $msi and, for the upgrade, $msi2"
# Wine applies no folder permissions (see docs/windows.md): only that the
# package carries them is checked.
msiinfo export "$msi" MsiLockPermissionsEx | tr -d '\r' |
  grep -q $'^DataDirAccess\tDATADIR\tCreateFolder\tD:.*;;;BU)' ||
  fail "the package sets no permissions on the data directory"

# A fresh prefix, kept up for the whole check (see test.sh).
export WINEPREFIX=$check/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
scripts/wine-prefix.sh
keep_alive_output=$check/keep-alive.txt
exec {keep_alive}> >(wine cmd.exe >"$keep_alive_output" 2>&1)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill -INT "$server" 2>/dev/null || true
  fi
  exec {keep_alive}>&-
  wineserver --kill >/dev/null 2>&1 || true
}
trap cleanup EXIT
echo "echo keep-alive on %OS%" >&"$keep_alive"
for ((tenths = 0; tenths < 600; ++tenths)); do
  grep -q "keep-alive on Windows_NT" "$keep_alive_output" 2>/dev/null && break
  sleep 0.1
done
grep -q "keep-alive on Windows_NT" "$keep_alive_output" 2>/dev/null || fail "Wine did not start within a minute"

drive_c=$WINEPREFIX/drive_c
install_dir=$drive_c/$program_files/KavrinQelt
data_dir=$drive_c/ProgramData/KavrinQelt
data_dir_w='C:\ProgramData\KavrinQelt\'
settings_key='HKLM\Software\KavrinQelt'
service_key='HKLM\System\CurrentControlSet\Services\KavrinQelt'
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\KavrinQelt'

# run_msiexec LOG_NAME ARGUMENT...: runs msiexec quietly with a verbose log.
run_msiexec() {
  local msi_log=$check/$1.log status=0
  shift
  wine msiexec "$@" /qn /l*v "$(winepath -w "$msi_log")" || status=$?
  # 3010: done, a restart wanted (not expected here, but not a failure);
  # a Linux exit status holds its low byte only, 194.
  [[ $status -eq 0 || $status -eq 194 ]] || fail "msiexec $* exited with $status (log: $msi_log)"
}
# The Start-menu folder msiexec used, from its log (see docs/windows.md on
# where Wine puts it).
shortcut_file() {
  local folder
  folder=$(tr -d '\r' <"$check/$1.log" | sed -n 's/^Property(S): ProgramMenuFolder = //p' | tail -n 1)
  [[ -n $folder ]] || fail "no ProgramMenuFolder in $check/$1.log"
  echo "$(winepath -u "$folder")/KavrinQelt.lnk"
}
# reg_query ARGUMENT...: reg query in the package's registry view.
reg_query() { wine reg query "$@" "$reg_view"; }
registered() { reg_query "$1" >/dev/null 2>&1; }
reg_value() {
  reg_query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# products: how many products KavrinQelt are registered, in either view.
products() {
  local view
  for view in /reg:64 /reg:32; do
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s "$view" 2>/dev/null
  done | tr -d '\r' | grep -c 'DisplayName *REG_SZ *KavrinQelt interface server' || true
}
# regex_quote TEXT: TEXT as an extended regular expression matching itself.
regex_quote() { sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$1"; }
# answers PORT: whether the server answers a read there, in member mode on
# PORT, in door-lock mode on PORT+1 (kqclient exits 2 on no answer).
answers() {
  local status=0
  if [[ $1 == "$port" ]]; then
    build/kqclient --port "$1" read >/dev/null 2>&1 || status=$?
  else
    build/kqclient --port "$1" raw '<Req type="ReadCard"/>' >/dev/null 2>&1 || status=$?
  fi
  [[ $status -ne 2 ]]
}
wait_for() {  # wait_for WHAT COMMAND...: up to a minute
  local what=$1 tenths
  shift
  for ((tenths = 0; tenths < 600; ++tenths)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what within a minute"
}
not_answering() { ! answers "$1"; }
digest() { (cd "$data_dir" && sha256sum "$@"); }

# 1. A plain install with the defaults.
run_msiexec install /i "$(winepath -w "$msi")"
[[ -d $install_dir ]] || fail "no $install_dir after the install"
missing=$(cd "$deployed" && find . -type f | while read -r file; do
  cmp -s "$file" "$install_dir/$file" || echo "$file"
done)
[[ -z $missing ]] || fail "installed files missing or different: $missing"
lnk=$(shortcut_file install)
[[ -f $lnk ]] || fail "no Start-menu shortcut $lnk"
shortcut=$(scripts/read-lnk.py "$lnk")
expected_shortcut="target=C:\\$program_files\\KavrinQelt\\kqinterface.exe
arguments=--data-dir \"${data_dir_w}.\"
workdir=$data_dir_w"
[[ $shortcut == "$expected_shortcut" ]] ||
  fail "the shortcut starts
$shortcut
instead of
$expected_shortcut"
[[ -d $data_dir ]] || fail "no data directory $data_dir"
registered "$service_key" && fail "a service was registered without SERVICE=1"
[[ $(reg_value "$settings_key" DataDir) == "$data_dir_w" ]] || fail "DataDir not remembered in $settings_key"
[[ $(reg_value "$event_source_key" EventMessageFile) == "C:\\$program_files\\KavrinQelt\\kqinterface.exe" ]] ||
  fail "the event source KavrinQelt does not name the installed kqinterface.exe: $(reg_query "$event_source_key" 2>&1)"
say "installed: $(cd "$deployed" && find . -type f | wc -l) files in $program_files\\KavrinQelt, shortcut to kqinterface.exe --data-dir \"${data_dir_w}.\", data directory made, no service"

# The installed program, headless, on the shortcut's data directory.
build/kqcard new "$data_dir/SimCard.mfd" >/dev/null
printf '[SysOption]\r\nMemberPortNo=%s\r\nDoorlockPortNo=%s\r\n' "$port" "$door_port" >"$data_dir/Option.ini"
wine "$install_dir/kqinterface.exe" --headless --reader sim --data-dir "${data_dir_w}." \
  >"$check/serve.txt" 2>&1 &
server=$!
wait_for "no answer from the installed kqinterface.exe on port $port" answers "$port"
card_no=66554433
written=$(build/kqclient --port "$port" write "$card_no") || fail "write failed: $written"
read_back=$(build/kqclient --port "$port" read) || fail "read failed: $read_back"
[[ $read_back == *"<CardNo>$card_no</CardNo>"* ]] || fail "read back: $read_back"
# The windowed program started from a Unix shell has no console under Wine,
# so SIGINT (Ctrl+C) does not reach it: ended as the shortcut's below (its
# orderly stop is the suite's matter, not the package's).
wine taskkill /f /im kqinterface.exe >/dev/null 2>&1 || fail "taskkill of the installed kqinterface.exe failed"
wait_for "the installed kqinterface.exe did not stop" not_answering "$port"
wait "$server" 2>/dev/null || true
server=
# The day's log (a check running over midnight follows the first day's).
log=$(cd "$data_dir" && compgen -G '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].LOG' | head -n 1) ||
  fail "no operation log in the data directory"
say "the installed program wrote and read card $card_no for the Linux kqclient; log $log"

# The shortcut itself, opened as Explorer opens it: the program it starts
# serves on the data directory's port. (The window needs an X display;
# test.sh provides a virtual one.)
if [[ -n ${DISPLAY:-} || ! -f $deployed/Qt6Core.dll ]]; then
  wine start /unix "$lnk" >"$check/shortcut.txt" 2>&1 || fail "wine start of the shortcut failed: $(cat "$check/shortcut.txt")"
  shortcut_command=$(regex_quote "C:\\$program_files\\KavrinQelt\\kqinterface.exe --data-dir ${data_dir_w}.")
  started() { pgrep -f "^$shortcut_command\$" >/dev/null; }
  wait_for "the shortcut started no kqinterface.exe --data-dir ${data_dir_w}." started
  wait_for "no answer on port $port from the program the shortcut started" answers "$port"
  wine taskkill /f /im kqinterface.exe >/dev/null 2>&1 || fail "taskkill of the program the shortcut started failed"
  wait_for "the program the shortcut started did not end" not_answering "$port"
  say "the shortcut started kqinterface.exe --data-dir ${data_dir_w}., which served on port $port"
else
  say "no X display: the shortcut's window is not opened (run under xvfb-run -a)"
fi

# 2. Uninstall: the program goes, the data stays.
before=$(digest Option.ini SimCard.mfd "$log")
run_msiexec uninstall /x "$(winepath -w "$msi")"
[[ ! -e $install_dir ]] || fail "$install_dir is still there after the uninstall: $(ls -R "$install_dir")"
[[ ! -e $lnk ]] || fail "the shortcut $lnk is still there after the uninstall"
registered "$settings_key" && fail "$settings_key is still there after the uninstall"
registered "$event_source_key" && fail "$event_source_key is still there after the uninstall"
[[ $(digest Option.ini SimCard.mfd "$log") == "$before" ]] || fail "the data changed with the uninstall"
say "uninstalled: program, shortcut and settings gone, Option.ini, SimCard.mfd and $log kept"

# A service that cannot start (a wrong argument) rolls the install back.
status=0
wine msiexec /i "$(winepath -w "$msi")" /qn SERVICE=1 ARGS=--no-such-option \
  /l*v "$(winepath -w "$check/install-bad-service.log")" || status=$?
[[ $status -ne 0 ]] || fail "an install whose service cannot start succeeded"
[[ ! -e $install_dir ]] || fail "the failed install left $install_dir"
registered "$service_key" && fail "the failed install left the service registered"
[[ $(digest Option.ini SimCard.mfd "$log") == "$before" ]] || fail "the data changed with the failed install"
say "ARGS=--no-such-option: the service could not start and the install was rolled back (exit status $status)"

# 3. The service, in door-lock mode with the simulated encoder.
run_msiexec install-service /i "$(winepath -w "$msi")" SERVICE=1 \
  "ARGS=--mode doorlock --device sim"
registered "$service_key" || fail "SERVICE=1 registered no service KavrinQelt"
image=$(reg_value "$service_key" ImagePath)
[[ $image == *"kqinterface.exe"*"--service --data-dir \"${data_dir_w}.\" --mode doorlock --device sim"* ]] ||
  fail "the service runs '$image'"
wait_for "the service did not serve on port $door_port" answers "$door_port"
issue='<Req type="IssueCard"><V/><V>R1</V><V>01</V><V>02</V><V>03</V><V>Guest</V><V>2026-12-12</V><V>14:00:00</V><V>2026-12-14</V><V>12:00:00</V><V>0</V></Req>'
issued=$(build/kqclient --port "$door_port" raw "$issue") || fail "IssueCard through the service: $issued"
door_card=$(sed -n 's|.*<CardNo>\([0-9]*\)</CardNo>.*|\1|p' <<<"$issued")
[[ -f $data_dir/Client.db ]] || fail "the service made no Client.db in the data directory"
wine net stop KavrinQelt >/dev/null 2>&1 || fail "net stop KavrinQelt failed"
wait_for "the service still serves after net stop" not_answering "$door_port"
state=$(wine sc query KavrinQelt | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p')
[[ $state == STOPPED ]] || fail "sc query KavrinQelt says '$state' after net stop"
wine net start KavrinQelt >/dev/null 2>&1 || fail "net start KavrinQelt failed"
wait_for "the service did not serve again after net start" answers "$door_port"
state=$(wine sc query KavrinQelt | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p')
[[ $state == RUNNING ]] || fail "sc query KavrinQelt says '$state' after net start"
say "service KavrinQelt registered ('$image'), issued card $door_card, stopped (net stop) and started again (net start)"

# 4. The upgrade, with no properties: the remembered ones hold.
files=(Option.ini SimCard.mfd Client.db SimDoorlock.ini SimDoorlockCards.txt "$log")
before=$(digest "${files[@]}")
cp "$data_dir/$log" "$check/log-before-upgrade"
run_msiexec upgrade /i "$(winepath -w "$msi2")"
products=$(products)
[[ $products -eq 1 ]] || fail "$products products KavrinQelt registered after the upgrade"
reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -q "DisplayVersion *REG_SZ *$next_version\$" || fail "the registered product is not version $next_version"
image2=$(reg_value "$service_key" ImagePath)
[[ $image2 == "$image" ]] || fail "after the upgrade the service runs '$image2' instead of '$image'"
shortcut=$(scripts/read-lnk.py "$(shortcut_file upgrade)")
[[ $shortcut == *"arguments=--data-dir \"${data_dir_w}.\" --mode doorlock --device sim"$'\n'* ]] ||
  fail "after the upgrade the shortcut starts $shortcut"
wait_for "the upgraded service did not serve on port $door_port" answers "$door_port"
after_upgrade=$(digest "${files[@]}") || fail "data files lost in the upgrade"
# The service appends its start and stop lines to the day's log: the rest
# must be unchanged, and the log's old part.
[[ $(grep -v '\.LOG$' <<<"$after_upgrade") == $(grep -v '\.LOG$' <<<"$before") ]] ||
  fail "data changed in the upgrade:
$before
$after_upgrade"
cmp -s -n "$(stat -c %s "$check/log-before-upgrade")" "$check/log-before-upgrade" "$data_dir/$log" ||
  fail "the upgrade changed the old part of the log $log"
read_card=$(build/kqclient --port "$door_port" raw '<Req type="ReadCard"/>') || fail "ReadCard after the upgrade: $read_card"
[[ $read_card == *"<CardNo>$door_card</CardNo>"* ]] || fail "after the upgrade ReadCard says $read_card"
say "upgraded to $next_version: one product, the shortcut and the service back as '$image2', card $door_card still on the encoder, ${files[*]} kept"

# The older package refuses to replace the newer one.
status=0
wine msiexec /i "$(winepath -w "$msi")" /qn /l*v "$(winepath -w "$check/downgrade.log")" || status=$?
[[ $status -ne 0 ]] || fail "the $version package installed over $next_version"
# Wine's quiet log leaves out the launch condition's message.
tr -d '\r' <"$check/downgrade.log" | grep -q 'WIX_DOWNGRADE_DETECTED = {' &&
  tr -d '\r' <"$check/downgrade.log" | grep -q 'LaunchConditions. Return value 0' ||
  fail "the downgrade failed for another reason than the newer version (log: $check/downgrade.log)"
answers "$door_port" || fail "the service stopped serving after the refused downgrade"
say "the $version package refused to replace $next_version (exit code $status); the service still serves"

# 5. Uninstall: program, shortcut, service and settings go; the data stays.
before=$(digest "${files[@]}")
run_msiexec uninstall-upgraded /x "$(winepath -w "$msi2")"
[[ ! -e $install_dir ]] || fail "$install_dir is still there after the uninstall"
lnk=$(shortcut_file uninstall-upgraded)
[[ ! -e $lnk ]] || fail "the shortcut $lnk is still there after the uninstall"
registered "$service_key" && fail "the service KavrinQelt is still registered after the uninstall"
answers "$door_port" && fail "the service still serves after the uninstall"
wine sc query KavrinQelt >/dev/null 2>&1 && fail "sc query still finds KavrinQelt after the uninstall"
registered "$settings_key" && fail "$settings_key is still there after the uninstall"
[[ $(digest "${files[@]}") == "$before" ]] || fail "the data changed with the uninstall"
say "uninstalled: program, shortcut, service and settings gone, ${files[*]} kept"

# 6. Another data directory, with a blank in its name.
run_msiexec install-datadir /i "$(winepath -w "$msi2")" 'DATADIR=C:\KavrinQelt Data' 'ARGS=--reader pcsc'
[[ -d "$drive_c/KavrinQelt Data" ]] || fail "DATADIR: no folder C:\\KavrinQelt Data"
shortcut=$(scripts/read-lnk.py "$(shortcut_file install-datadir)")
[[ $shortcut == *'arguments=--data-dir "C:\KavrinQelt Data\." --reader pcsc'$'\n'* ]] ||
  fail "DATADIR and ARGS: the shortcut starts $shortcut"
[[ $(reg_value "$settings_key" DataDir) == 'C:\KavrinQelt Data\' ]] || fail "DATADIR not remembered"
run_msiexec uninstall-datadir /x "$(winepath -w "$msi2")"
[[ -d "$drive_c/KavrinQelt Data" ]] || fail "the uninstall removed the data directory C:\\KavrinQelt Data"
say "DATADIR=\"C:\\KavrinQelt Data\" made that folder and the shortcut names it with ARGS after it; the uninstall kept it"
# 7. The other width, replaced by this one.
if [[ -f $other_build_dir/kqinterface-$other_arch/kqinterface.exe ]]; then
  other_msi=$(scripts/build-msi.sh "$other_arch" --build-dir "$other_build_dir" \
                --out-dir "$check/other" | tail -n 1)
  run_msiexec install-other /i "$(winepath -w "$other_msi")"
  [[ -f "$drive_c/$other_program_files/KavrinQelt/kqinterface.exe" ]] ||
    fail "the $other_arch package installed nothing under $other_program_files"
  run_msiexec replace-other /i "$(winepath -w "$msi")"
  [[ ! -e "$drive_c/$other_program_files/KavrinQelt" ]] ||
    fail "the $other_arch program is still there after installing the $arch package"
  products=$(products)
  [[ $products -eq 1 ]] || fail "$products products KavrinQelt registered after replacing the $other_arch one"
  [[ -f $install_dir/kqinterface.exe ]] || fail "the $arch package installed nothing after replacing the $other_arch one"
  run_msiexec uninstall-replaced /x "$(winepath -w "$msi")"
  say "the $other_arch package ($other_program_files) was replaced by the $arch one"
else
  say "no $other_arch windowed build in $other_build_dir: replacing that width is not checked"
fi
say "all MSI checks passed"
