#!/usr/bin/env bash
# Runs one e2e test in a network namespace of its own, with only loopback up, so that tests
# holding loopback addresses and ports (127.0.0.x, fixed SIP ports) can run side by side and
# never meet another program's sockets. Where the system allows no namespace (no root), the
# test runs as it is, and such tests have to run one at a time.
#
#   netns_run.sh COMMAND [ARGS...]   runs COMMAND (in a namespace where one can be made)
#   netns_run.sh --check             exit 0 when a namespace can be made here
set -u
# The e2e harness (python package harness/, shell front harness/harness.sh) for the test.
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# No byte code written into the source tree.
export HB_E2E_DIR=$e2e_dir PYTHONPATH=$e2e_dir${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1
# Loopback up, and one more interface with an address of its own (no route beyond it): peers
# that look for a non-loopback address of the host (baresip) find one, as on any host.
setup='ip link set lo up && ip link add hbnet0 type veth peer name hbnet1 &&
    ip addr add 192.0.2.1/24 dev hbnet0 && ip link set hbnet0 up && ip link set hbnet1 up'
can_unshare() {
    [[ -z ${HB_NO_NETNS:-} ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
        unshare -n sh -c "$setup" 2>/dev/null
}
if [[ ${1:-} == --check ]]; then
    can_unshare
    exit
fi
(($# > 0)) || { echo "usage: netns_run.sh COMMAND [ARGS...] | --check" >&2; exit 2; }
if [[ -z ${HB_IN_NETNS:-} ]] && can_unshare; then
    export HB_IN_NETNS=1
    exec unshare -n sh -c "$setup"' && exec "$@"' netns_run "$@"
fi
exec "$@"
