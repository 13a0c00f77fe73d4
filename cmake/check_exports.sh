#!/usr/bin/env bash
# check_exports.sh <bin folder> <exports folder>
# Every shared library in <bin folder> has a list <name>.txt in <exports
# folder> and exports exactly the names in it: no C++ symbol, no unique
# object, nothing the list leaves out, nothing it names that is missing.
# C++ names only where the list declares a C++ class interface.
# One nm per library and no other program: starting programs is most of
# what such a check costs.
set -uo pipefail
bin=$1 lists=$2
status=0 count=0
# nm loads every plugin in bfd-plugins at each call, LLVM's taking half a
# second; naming the compiler's own plugin skips that search.
NM=(nm)
plugin=$(gcc -print-file-name=liblto_plugin.so 2>/dev/null)
[ -f "$plugin" ] && NM+=(--plugin "$plugin")

sorted() { printf '%s\n' "$@" | sort; }

for lib in "$bin"/*.so "$bin"/*/*.so; do
  [ -e "$lib" ] || continue
  # A link (a library placed beside another under the name it is looked for
  # by) is checked where its file is, under that file's own name.
  [ -L "$lib" ] && continue
  name=${lib##*/}
  name=${name%.so}
  list="$lists/$name.txt"
  count=$((count + 1))
  if [ ! -f "$list" ]; then
    echo "$lib: no export list ($list)"; status=1; continue
  fi
  unset actual expected
  declare -A actual=() expected=()
  unique=() cxx=() missing=() unexpected=()
  while read -r value type symbol rest; do
    [ -n "$symbol" ] && [ -z "$rest" ] || continue
    actual[$symbol]=1
    [ "$type" = u ] && unique+=("$value $type $symbol")
    [[ $symbol == _Z* ]] && cxx+=("$symbol")
  done < <("${NM[@]}" -D --defined-only "$lib")
  while read -r symbol; do
    [ -n "$symbol" ] && expected[$symbol]=1
  done < "$list"
  for symbol in "${!expected[@]}"; do [ -n "${actual[$symbol]:-}" ] || missing+=("$symbol"); done
  for symbol in "${!actual[@]}"; do [ -n "${expected[$symbol]:-}" ] || unexpected+=("$symbol"); done
  if ((${#missing[@]} || ${#unexpected[@]})); then
    echo "$lib: exports differ from $list"
    ((${#unexpected[@]})) && sorted "${unexpected[@]}" | sed 's/^/  unexpected: /'
    ((${#missing[@]})) && sorted "${missing[@]}" | sed 's/^/  missing: /'
    status=1
  fi
  if ((${#cxx[@]})) && [ ! -f "$lists/$name.cxx-interface" ]; then
    echo "$lib: C++ symbols exported:"; sorted "${cxx[@]}" | sed 's/^/  /'; status=1
  fi
  if ((${#unique[@]})); then
    echo "$lib: unique objects exported:"; printf '%s\n' "${unique[@]}"; status=1
  fi
done
echo "checked $count shared libraries"
[ "$count" -gt 0 ] || { echo "no shared library found in $bin"; exit 1; }
exit $status
