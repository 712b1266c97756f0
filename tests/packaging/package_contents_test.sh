#!/usr/bin/env bash
# The Debian package made from the build tree: it holds the plugin binary (stripped), in a
# folder of its own that can serve as the host's plugin directory, and its documentation and
# nothing else — no Oracle stand-in, no host emulator, no test binary — and it declares the
# package of every shared library the binary links. `cmake --install` into a prefix puts the
# same two files under <prefix>/bin and <prefix>/share/doc.
# Usage: package_contents_test.sh BUILD_DIR CPACK CMAKE
set -euo pipefail
build=$1
cpack_bin=$2
cmake_bin=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

(cd "$build" && "$cpack_bin" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAILED: expected one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Contents: exactly the binary and the README, under the directories that lead to them.
dpkg-deb -c "$deb" | awk '{print $NF}' | sort >"$work/contents"
sort >"$work/wanted" <<'LIST'
./usr/
./usr/lib/
./usr/lib/oracle-database-plugin/
./usr/lib/oracle-database-plugin/oracle-database-plugin
./usr/share/
./usr/share/doc/
./usr/share/doc/oracle-database-plugin/
./usr/share/doc/oracle-database-plugin/README.md
LIST
if diff -u "$work/wanted" "$work/contents"; then
  echo "ok: contents are the plugin binary and its README"
else
  fail "contents differ from the plugin binary and its README (above)"
fi
for unwanted in libclntsh oracle_standin oracle-standin plugin-host _test _bench; do
  if grep -q -- "$unwanted" "$work/contents"; then
    fail "the package holds $unwanted"
  else
    echo "ok: nothing named *$unwanted*"
  fi
done

dpkg-deb -x "$deb" "$work/root"
binary="$work/root/usr/lib/oracle-database-plugin/oracle-database-plugin"
[ -f "$binary" ] || { echo "FAILED: the package holds no plugin binary"; exit 1; }

# Stripped: no symbol table and no debugging sections.
if readelf -S --wide "$binary" | grep -Eq '\.symtab|\.debug_'; then
  fail "the packaged binary is not stripped"
else
  echo "ok: the packaged binary is stripped"
fi

# The package's version is the binary's own.
package_version=$(dpkg-deb -f "$deb" Version)
binary_version=$("$binary" -version)
if [ "$package_version" = "$binary_version" ]; then
  echo "ok: package version $package_version is the binary's -version"
else
  fail "package version '$package_version', binary says '$binary_version'"
fi

# Every library the binary links directly comes from a package that Depends names.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
declared=" $(echo "$depends" | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | tr '\n' ' ') "
ldd "$binary" >"$work/ldd"
needed=$(readelf -d "$binary" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED entries"
for lib in $needed; do
  # "lib => /path (addr)", or "/path/lib (addr)" for the dynamic loader.
  path=$(awk -v lib="$lib" '$1 == lib && $2 == "=>" {print $3}
                             $1 ~ "/" && substr($1, length($1) - length(lib) + 1) == lib {print $1}' \
    "$work/ldd" | head -1)
  [ -n "$path" ] || { fail "$lib is not found on this machine"; continue; }
  owner=""
  for candidate in "$path" "$(readlink -f "$path")"; do
    [ -n "$owner" ] || owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) || true
  done
  [ -n "$owner" ] || { fail "no installed package owns $path"; continue; }
  if [[ "$declared" == *" $owner "* ]]; then
    echo "ok: $lib comes from $owner, which Depends names"
  else
    fail "$lib comes from $owner, which Depends does not name"
  fi
done

# An install into a prefix keeps the programs' folder of that prefix.
"$cmake_bin" --install "$build" --strip --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
printf '%s\n' ./bin/oracle-database-plugin ./share/doc/oracle-database-plugin/README.md \
  >"$work/wanted-install"
if diff -u "$work/wanted-install" "$work/installed"; then
  echo "ok: cmake --install puts the binary under <prefix>/bin and the README under <prefix>/share/doc"
else
  fail "cmake --install installed other files (above)"
fi

[ "$failures" -eq 0 ]
