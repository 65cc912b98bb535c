#!/usr/bin/env bash
# Follows the documentation as written: the README's first screen serves the demo with
# scripts/run, and the upload pages of docs/pages.md, copied into a site, answer whether
# or not the form sent their optional field.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
scratch=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# The first screen's scripts/run, on a free port, against the build under test.
grep -q '^scripts/run ' "$root/README.md"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BUILD_DIR=$build PORT=$port "$root/scripts/run" >"$scratch/run.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "serving .* on http://127.0.0.1:$port/" "$scratch/run.out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/run.out" >&2; exit 1; }
  sleep 0.2
done
curl -sf "http://127.0.0.1:$port/" | grep -qi '<form' || { cat "$scratch/run.out" >&2; exit 1; }
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# The two upload pages of docs/pages.md: the first ```vb and the first ```js block.
block() { awk -v lang="$1" '$0 == "```" lang {on = 1; next} on && /^```/ {exit} on' "$root/docs/pages.md"; }
mkdir -p "$scratch/site"
block vb > "$scratch/site/up-vb.asp"
block js > "$scratch/site/up-js.asp"
[[ -s "$scratch/site/up-vb.asp" && -s "$scratch/site/up-js.asp" ]]
"$build/platform/dorvak-regsvr" --state-dir "$scratch/state" "$build/upload/libDorvakUpLoad.so" >/dev/null
file='--B\r\nContent-Disposition: form-data; name="files"; filename="a.png"\r\n\r\npng\r\n'
note='--B\r\nContent-Disposition: form-data; name="note"\r\n\r\nhi <b>\r\n'
printf -- "$file--B--\r\n" > "$scratch/without-note"
printf -- "$note$file--B--\r\n" > "$scratch/with-note"
for page in up-vb.asp up-js.asp; do
  for body in without-note with-note; do
    rm -f "$scratch/site/upload/a.png"
    out=$("$build/host/dorvak-host" --root "$scratch/site" --state-dir "$scratch/state" --run "/$page?id=docs" \
      --body "$scratch/$body" --content-type "multipart/form-data; boundary=B")
    grep -q '^HTTP/1.1 200' <<<"$out" || { echo "$page, $body: $out" >&2; exit 1; }
    grep -q 'a.png saved' <<<"$out" || { echo "$page, $body: $out" >&2; exit 1; }
    if [[ $body == with-note ]]; then
      grep -q 'Note: hi &lt;b&gt;' <<<"$out" || { echo "$page: $out" >&2; exit 1; }
    fi
  done
done
echo "the documentation's commands and pages work"
