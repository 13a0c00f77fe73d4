#!/usr/bin/env bash
# check_exports.sh <bin folder> <exports folder>
# Every shared library in <bin folder> has a list <name>.txt in <exports
# folder> and exports exactly the names in it: no C++ symbol, no unique
# object, nothing the list leaves out, nothing it names that is missing.
# C++ names only where the list declares a C++ class interface.
set -uo pipefail
bin=$1 lists=$2
status=0 count=0
for lib in "$bin"/*.so "$bin"/*/*.so; do
  [ -e "$lib" ] || continue
  name=$(basename "$lib" .so)
  list="$lists/$name.txt"
  count=$((count + 1))
  if [ ! -f "$list" ]; then
    echo "$lib: no export list ($list)"; status=1; continue
  fi
  actual=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort -u)
  expected=$(grep -v '^[[:space:]]*$' "$list" | sort -u)
  if [ "$actual" != "$expected" ]; then
    echo "$lib: exports differ from $list"
    diff <(echo "$expected") <(echo "$actual") | sed -n 's/^>/  unexpected:/p; s/^</  missing:/p'
    status=1
  fi
  cxx=$(echo "$actual" | grep '^_Z' || true)
  if [ -n "$cxx" ] && [ ! -f "$lists/$name.cxx-interface" ]; then
    echo "$lib: C++ symbols exported:"; echo "$cxx" | sed 's/^/  /'; status=1
  fi
  unique=$(nm -D --defined-only "$lib" | awk '$2 == "u"')
  if [ -n "$unique" ]; then
    echo "$lib: unique objects exported:"; echo "$unique"; status=1
  fi
done
echo "checked $count shared libraries"
[ "$count" -gt 0 ] || { echo "no shared library found in $bin"; exit 1; }
exit $status
