#!/bin/sh
# Fails when the library of an engine area uses a symbol that only an area above it defines:
# such a library links only because every program also links the area above (an upward
# dependency no include shows). Usage: CheckAreaLinks.sh NM LIBRARY... (lowest area first).
set -eu
nm=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
for lib in "$@"; do
  count=$((count + 1))
  "$nm" -g --defined-only "$lib" | awk 'NF >= 3 { print $NF }' | sort -u >"$work/def.$count"
  "$nm" -g -u "$lib" | awk 'NF >= 2 && $(NF-1) == "U" { print $NF }' | sort -u >"$work/use.$count"
  printf '%s\n' "$lib" >"$work/name.$count"
done
status=0
: >"$work/below"
i=1
while [ "$i" -le "$count" ]; do
  sort -u "$work/below" "$work/def.$i" -o "$work/below"
  : >"$work/above"
  j=$((i + 1))
  while [ "$j" -le "$count" ]; do
    cat "$work/def.$j" >>"$work/above"
    j=$((j + 1))
  done
  sort -u "$work/above" -o "$work/above"
  comm -23 "$work/use.$i" "$work/below" | comm -12 - "$work/above" >"$work/upward"
  if [ -s "$work/upward" ]; then
    status=1
    while IFS= read -r symbol; do
      printf '%s uses %s, defined only above it\n' "$(basename "$(cat "$work/name.$i")")" \
        "$(printf '%s\n' "$symbol" | c++filt)"
    done <"$work/upward"
  fi
  i=$((i + 1))
done
exit $status
