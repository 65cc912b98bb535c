#!/usr/bin/env bash
# Installs the build under a scratch prefix and uses it as the README says: register the
# installed component, serve a copy of the installed site, and run its pages.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
"$scratch/prefix/bin/dorvak-regsvr" --state-dir "$scratch/state" "$scratch/prefix/lib/libDorvakUpLoad.so" >/dev/null
cp -r "$scratch/prefix/share/dorvak/site" "$scratch/site"
host=("$scratch/prefix/bin/dorvak-host" --root "$scratch/site" --state-dir "$scratch/state")
"${host[@]}" --run "/progress.asp?id=abc" | grep -q '{"total":100,"read":1,"percent":2}'
printf -- '--B\r\nContent-Disposition: form-data; name="files"; filename="i.txt"\r\n\r\ninstalled\r\n--B--\r\n' > "$scratch/body"
"${host[@]}" --run "/upload.asp?id=abc" --body "$scratch/body" | grep -q '"outcome":"0"'
test "$(cat "$scratch/site/upload/i.txt")" = installed
# The sample configuration reads, and the unit names this installation and passes
# systemd's own check.
"$scratch/prefix/bin/dorvak-host" --config "$scratch/prefix/share/dorvak/dorvak-host.conf" --print-config |
  grep -q '^log-format = json$'
unit="$scratch/prefix/share/dorvak/systemd/dorvak-host.service"
grep -q "^ExecStart=$scratch/prefix/bin/dorvak-host --config " "$unit"
# Offline: no running systemd is needed to check a unit file. It passes over what it
# cannot parse with a warning and status 0, so any output fails the test.
complaints=$(systemd-analyze verify --man=no "$unit" 2>&1)
[[ -z "$complaints" ]] || { echo "$complaints" >&2; exit 1; }
# Its sandbox stays tight: systemd's own exposure score at or under 2.0.
exposure=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[[ -n "$exposure" ]] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { echo "exposure $exposure" >&2; exit 1; }

# The unit's own commands, as it runs them, with its folders moved into the scratch one:
# registration into a state folder that does not exist yet (StateDirectory= makes it
# under systemd; dorvak-regsvr makes it otherwise), then the check its reload runs first.
mkdir -p "$scratch/etc"
sed "s|^root = .*|root = $scratch/site|; s|^state-dir = .*|state-dir = $scratch/var-lib-dorvak|" \
  "$scratch/prefix/share/dorvak/dorvak-host.conf" > "$scratch/etc/dorvak-host.conf"
command_of() {
  sed -n "s|^$1=||p" "$unit" | sed "s|/var/lib/dorvak|$scratch/var-lib-dorvak|g; s|/etc/dorvak/|$scratch/etc/|g"
}
[[ "$(command_of ExecStartPre | wc -l)" -eq 1 ]]
$(command_of ExecStartPre) >/dev/null
grep -q DorvakUpLoad.UpLoad "$scratch/var-lib-dorvak/classes"
$(command_of ExecReload | head -1) | grep -q "are fine"
grep -q '^RestartPreventExitStatus=2$' "$unit"
# A configuration error is refused with that status.
echo "threads = many" >> "$scratch/etc/dorvak-host.conf"
status=0
$(command_of ExecReload | head -1) 2>/dev/null || status=$?
[[ $status -eq 2 ]]

# dorvak-regsvr names itself, and says why a state folder cannot be used.
"$scratch/prefix/bin/dorvak-regsvr" --version | grep -q '^dorvak-regsvr [0-9]'
why=$("$scratch/prefix/bin/dorvak-regsvr" --state-dir "$scratch/body/state" "$scratch/prefix/lib/libDorvakUpLoad.so" 2>&1 || true)
[[ "$why" == *"cannot make the state folder $scratch/body/state: Not a directory"* ]] || { echo "$why" >&2; exit 1; }
echo "installed copy works"
