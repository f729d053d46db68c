#!/usr/bin/env bash
# Fetches Lua 5.2.4 from Debian's lua5.2 source package into a cache folder outside the
# repo; cmake/Lua.cmake builds it from there. Nothing of Lua is committed.
#   ENGINE_DEPS_DIR  cache root (default ${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-deps);
#                    the source lands in $ENGINE_DEPS_DIR/lua5.2
#   ENGINE_APT_SOURCES  the deb822 apt sources to derive the source list from
#                    (default /etc/apt/sources.list.d/debian.sources)
#   ENGINE_SYSTEM_LUA=1  install Debian's liblua5.2-dev instead (for cmake -DENGINE_SYSTEM_LUA=ON)
# The machine's apt set-up is left alone: a private apt state under the cache root holds a
# deb-src list derived from the machine's own sources.
set -euo pipefail

case "${ENGINE_SYSTEM_LUA:-0}" in
  1|ON|on|On|TRUE|true|True|YES|yes|Yes)
    if ! dpkg-query -W -f='${Status}' liblua5.2-dev 2>/dev/null | grep -q "install ok installed"; then
      SUDO=""
      [ "$(id -u)" = "0" ] || SUDO="sudo"
      echo "setup: lua: installing liblua5.2-dev"
      $SUDO apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends liblua5.2-dev >/dev/null
    fi
    exit 0
    ;;
esac

deps=${ENGINE_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-deps}
dest=$deps/lua5.2
want=5.2.4
stamp=$dest/.kestrune-lua

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dest/src/lua.h" ]; then
  exit 0
fi

mkdir -p "$deps"
exec 9>"$deps/lua5.2.lock"
flock 9
# Another run may have finished while we waited for the lock.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dest/src/lua.h" ]; then
  exit 0
fi

for tool in apt-get dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "setup: lua: '$tool' is missing (scripts/setup-deps.sh installs dpkg-dev)" >&2
    exit 1
  fi
done

apt_dir=$deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/parts"
src_list=$apt_dir/deb-src.sources

# Derive deb-src entries from the machine's deb822 sources: same URIs, suites, components
# and keys, with Types switched to deb-src. Stanzas that carry no "deb" type are dropped.
derive_deb822() {
  awk '
    function flush() {
      if (n > 0 && keep) { for (i = 1; i <= n; i++) print lines[i]; print "" }
      n = 0; keep = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ {
      keep = 0
      for (i = 2; i <= NF; i++) if ($i == "deb") keep = 1
      lines[++n] = "Types: deb-src"; next
    }
    { lines[++n] = $0 }
    END { flush() }
  ' "$1"
}

# One-line "deb [opts] uri suite comps..." entries, for machines without deb822 sources.
derive_one_line() {
  awk '
    $1 == "deb" {
      opts = ""; i = 2
      if ($2 ~ /^\[/) {
        while (i <= NF) { opts = opts (opts == "" ? "" : " ") $i; if ($i ~ /\]$/) { i++; break } i++ }
        gsub(/^\[|\]$/, "", opts)
      }
      uri = $i; suite = $(i + 1); comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps " " $j
      print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite; print "Components:" comps
      split(opts, o, " ")
      for (k in o) if (o[k] ~ /^signed-by=/) { sub(/^signed-by=/, "", o[k]); print "Signed-By: " o[k] }
      print ""
    }
  ' "$1"
}

origin=${ENGINE_APT_SOURCES:-/etc/apt/sources.list.d/debian.sources}
tmp_list=$(mktemp)
trap 'rm -f "$tmp_list"' EXIT
if [ -f "$origin" ]; then
  case "$origin" in
    *.sources) derive_deb822 "$origin" >"$tmp_list" ;;
    *) derive_one_line "$origin" >"$tmp_list" ;;
  esac
elif [ -f /etc/apt/sources.list ]; then
  derive_one_line /etc/apt/sources.list >"$tmp_list"
fi
if ! grep -q '^URIs:' "$tmp_list"; then
  echo "setup: lua: found no Debian apt sources to derive a deb-src list from ($origin)" >&2
  exit 1
fi

apt_opts=(
  -o "Dir::Etc::SourceList=$src_list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "Debug::NoLocking=1"  # our own flock above serialises runs
)
# As root, apt would hand downloads to its sandbox user, who cannot enter a private home.
[ "$(id -u)" != "0" ] || apt_opts+=(-o "APT::Sandbox::User=root")

need_update=0
if ! cmp -s "$tmp_list" "$src_list"; then
  cp "$tmp_list" "$src_list"
  need_update=1
fi
if ! ls "$apt_dir/lists/" 2>/dev/null | grep -q '_Sources'; then
  need_update=1
fi
update() {
  echo "setup: lua: refreshing the deb-src index"
  apt-get "${apt_opts[@]}" update -qq
}
[ "$need_update" = "0" ] || update

work=$(mktemp -d "$deps/lua5.2.fetch.XXXXXX")
trap 'rm -f "$tmp_list"; rm -rf "$work"' EXIT
fetch() {
  (cd "$work" && apt-get "${apt_opts[@]}" source -qq lua5.2 >"$work/log" 2>&1)
}
echo "setup: lua: fetching the lua5.2 source package"
if ! fetch; then
  # A stale index names files the archive no longer has: refresh once and retry.
  update
  rm -rf "${work:?}"/*
  if ! fetch; then
    cat "$work/log" >&2
    echo "setup: lua: apt-get source lua5.2 failed" >&2
    exit 1
  fi
fi

unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'lua5.2-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/src/lua.h" ]; then
  cat "$work/log" >&2
  echo "setup: lua: the source package did not unpack as expected" >&2
  exit 1
fi
release=$(sed -n 's/^#define LUA_VERSION_MAJOR[ \t]*"\([0-9]*\)".*/\1/p; s/^#define LUA_VERSION_MINOR[ \t]*"\([0-9]*\)".*/\1/p; s/^#define LUA_VERSION_RELEASE[ \t]*"\([0-9]*\)".*/\1/p' "$unpacked/src/lua.h" | paste -sd.)
if [ "$release" != "$want" ]; then
  echo "setup: lua: the archive serves Lua $release, the engine needs $want" >&2
  exit 1
fi

echo "$want" >"$unpacked/.kestrune-lua"
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "setup: lua: Lua $want source is in $dest"
