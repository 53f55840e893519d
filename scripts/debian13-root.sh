#!/bin/sh
# The test command's Debian 13 stage: scripts/debian-root.sh for release 13.
#   sh scripts/debian13-root.sh           make or reuse the root, then run
#   sh scripts/debian13-root.sh --needed  succeeds when the host is older
exec sh "$(dirname "$0")/debian-root.sh" 13 "$@"
