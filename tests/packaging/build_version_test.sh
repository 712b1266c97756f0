#!/usr/bin/env bash
# The build's version as cmake/BuildVersion.cmake works it out, in scratch repositories: each
# form it documents, and that an unchanged version leaves its files untouched.
# Usage: build_version_test.sh CMAKE SCRIPT
set -euo pipefail
cmake_bin=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# version_of DIR: runs the script over DIR and prints the version it wrote.
version_of() {
  "$cmake_bin" -DSOURCE_DIR="$1" -DFALLBACK=0.1.0 -DOUTPUT_CC="$work/out.cc" \
    -DOUTPUT_TXT="$work/out.txt" -P "$script"
  cat "$work/out.txt"
}

# expect WHAT GOT WANT
expect() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1: $2"
  else
    echo "FAILED: $1: got '$2', want '$3'"
    failures=$((failures + 1))
  fi
}

git_in() { git -C "$repo" -c user.name=t -c user.email=t@localhost -c commit.gpgsign=false "$@"; }

repo="$work/tree"
mkdir "$repo"
echo a >"$repo/file"
expect "outside a checkout" "$(version_of "$repo")" "0.1.0"

git_in init -q
git_in add file
git_in commit -q -m one
hash=$(git_in rev-parse --short HEAD)
expect "a checkout without a tag" "$(version_of "$repo")" "0.1.0+g$hash"

echo b >"$repo/file"
expect "uncommitted changes" "$(version_of "$repo")" "0.1.0+g$hash.dirty"
git_in commit -q -am two
hash=$(git_in rev-parse --short HEAD)

git_in tag release-candidate
expect "a tag not of the form vX.Y.Z" "$(version_of "$repo")" "0.1.0+g$hash"

git_in tag v1.2.3
expect "at a tag" "$(version_of "$repo")" "1.2.3"

echo c >"$repo/file"
git_in commit -q -am three
hash=$(git_in rev-parse --short HEAD)
expect "a commit after a tag" "$(version_of "$repo")" "1.2.3+1.g$hash"

echo d >"$repo/file"
expect "after a tag, with changes" "$(version_of "$repo")" "1.2.3+1.g$hash.dirty"

grep -qF 'std::string_view BuildVersion() { return "1.2.3+1.g'"$hash"'.dirty"; }' "$work/out.cc" \
  && echo "ok: the source file carries the version" \
  || { echo "FAILED: the source file does not carry the version:"; cat "$work/out.cc"; failures=$((failures + 1)); }

# Same version again: neither file is rewritten, so nothing that depends on them is rebuilt.
touch -d '2001-01-01 00:00:00' "$work/out.cc" "$work/out.txt"
version_of "$repo" >/dev/null
for f in out.cc out.txt; do
  expect "$f untouched by an unchanged version" "$(date -r "$work/$f" +%Y)" "2001"
done

[ "$failures" -eq 0 ]
