#!/bin/sh
# help2man reads a program's --help in the shape GNU programs give it:
# "Usage:" and "or:" before each form of the command, each on one line, and
# each command's text as a paragraph tagged with its name. This gives
# help2man ashgrove-config's own --help in that shape, word for word, so
# that the manual page says just what --help says. The program is
# $ASHGROVE_CONFIG.
set -eu
if [ "${1-}" != --help ]; then
  exec "$ASHGROVE_CONFIG" "$@"
fi
"$ASHGROVE_CONFIG" --help | perl -0777 -pe '
  s/^usage:/Usage:/;
  s/\n {30}/ /g;
  s/^ {7}(?=ashgrove-config)/   or: /mg;
  s/^(?=\S)(?!Usage:)/ /mg;
  s/^(?= {8}\S)/ /mg;'
