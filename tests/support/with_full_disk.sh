#!/bin/sh
# Runs a command with a disk of its own that has almost no room: a 256 KiB memory file system
# (TOLVANMERE_FULL_DISK_SIZE, in mount's units, for a test that needs room before it fills)
# mounted in a private mount namespace (a user namespace of the test's own, so no privileges are
# needed), its path in TOLVANMERE_FULL_DISK. The mount ends with the namespace.
exec unshare --user --map-root-user --mount sh -c '
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvanmere-full-XXXXXX") || exit 1
  mount -t tmpfs -o size="${TOLVANMERE_FULL_DISK_SIZE:-256k}" tmpfs "$dir" || exit 1
  TOLVANMERE_FULL_DISK="$dir" "$@"
  status=$?
  umount "$dir"
  rmdir "$dir"
  exit $status' full-disk "$@"
