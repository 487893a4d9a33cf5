#!/usr/bin/env bash
# Ansible benchmark: the orvanes_port module across 20 orvanesd instances on loopback ports
# (stand-in library, interface scan over a veth per instance in a private network namespace),
# with forks 1, 5 and 20. For each: the playbook's wall time for a change (MTU 1500 -> 9000 on
# every host) and for a run that finds nothing to change, each divided by the number of hosts,
# beside the same playbook with a no-op task (what ansible-playbook itself costs per host).
#   bench/ansible/run.sh [build dir]     HOSTS=20 FORKS="1 5 20" AUTH=basic
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
command -v ansible-playbook >/dev/null || { echo "ansible: ansible-playbook is not installed (ansible-core)" >&2; exit 1; }
[ -x "$BUILD/bin/orvanesd" ] || { echo "ansible: $BUILD/bin/orvanesd is missing; build orvanesd pelk pelk_tool" >&2; exit 1; }
exec python3 bench/ansible/port_bench.py "$BUILD/bin" "$BUILD/bench/ansible"
