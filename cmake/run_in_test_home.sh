#!/bin/sh
# Runs one test program with a runtime home of its own (KISO_HOME), made
# before the program starts and removed after it ends. Libraries that open
# their named locks and tokens as they load then hold them in that home,
# not in the user's, so that test programs running side by side (and the
# user's own programs) never share them. Leading VAR=value arguments are
# passed on to the program's environment.
home=$(mktemp -d "${TMPDIR:-/tmp}/kiso-test-home-XXXXXX") || exit 125
KISO_HOME=$home env "$@"
status=$?
rm -rf "$home"
exit $status
