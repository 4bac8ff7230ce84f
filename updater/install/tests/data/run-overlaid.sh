#!/bin/sh
# Runs a command in the private mount namespace this is started in (unshare -m) with the
# updater's fixed paths overlaid by folders of ROOT, which appears as /media:
# /var (status, cache, lock, run, log), /usr/libexec (hook and installer stand-ins),
# /etc/os-release, systemctl (so telinit and shutdown are the recording stand-in) and /tmp.
# Usage: unshare -m run-overlaid.sh ROOT COMMAND...
set -eu
ROOT=$1
shift
mount --make-rprivate /
mount --bind "$ROOT" /media
mount --bind /media/var /var
mount --bind /media/libexec /usr/libexec
mount --bind /media/os-release /etc/os-release
mount --bind /media/stand-ins/systemctl /usr/bin/systemctl
# A build tree under /tmp (KEEP_VISIBLE, the folder of the program run) stays reachable under
# the test's own /tmp.
case "${KEEP_VISIBLE:-}" in
/tmp/?*)
  mkdir -p /media/.host-tmp
  mount --bind /tmp /media/.host-tmp
  mount --bind /media/tmp /tmp
  rel=${KEEP_VISIBLE#/tmp/}
  mkdir -p "/tmp/$rel"
  mount --bind "/media/.host-tmp/$rel" "/tmp/$rel"
  ;;
*)
  mount --bind /media/tmp /tmp
  ;;
esac
exec "$@"
