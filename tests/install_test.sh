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
echo "installed copy works"
