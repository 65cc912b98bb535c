#!/usr/bin/env bash
# Runs the commands of the README's "Try one page" section as written, from the checkout,
# against the build under test, and checks what they print and save.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=$1
commands=$(awk '/^## Try one page/ {on = 1} on && /^```sh/ {block = 1; next} block && /^```/ {exit} block' "$root/README.md")
[[ -n "$commands" ]] || { echo "no commands under 'Try one page'" >&2; exit 1; }
saved="$root/site/upload/hello.txt"
trap 'rm -f "$saved" /tmp/hello.body' EXIT
out=$(cd "$root" && bash -euo pipefail -c "$commands")
grep -q '{"total":100,"read":1,"percent":2}' <<<"$out"
grep -q 'hello.txt' <<<"$out"
test "$(cat "$saved")" = hello
echo "the README's page commands work"
