#!/usr/bin/env bash
# Runs the sample playbook deploy/ansible/capture.yml with ansible-playbook
# against three hosts reached through real SSH: a throw-away sshd on
# 127.0.0.1 (port picked free, keys made here). Each host captures its own
# loop device with the stand-in tracer of the automatic-mode tests and a
# known number of I/Os; a fourth host names a device that does not exist.
# Checks: every good host's profile fetched to results/<host>/ and valid
# (zelvo-inspect check), the three captures started within 1 s of each other
# and of zelvo_start_at, `summary --json` of the set gives each host its I/Os
# and a total equal to their sum, and the fourth host fails alone with the
# profiler's message.
#
#   tests/deploy/playbook_test.sh <build-folder>
#
# Needs root, ansible-playbook (ansible-core), sshd (openssh-server),
# losetup and blkparse; exits 77 (skipped) without them. Removes everything it
# made (sshd, captures, loop devices, folders) however it ends.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
SKIP=77
IOS=(40 70 110)  # I/Os each host's tracer writes
HOSTS=(h1 h2 h3)
DURATION=5

skip() { echo "SKIP: $*"; exit "$SKIP"; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in ansible-playbook /usr/sbin/sshd ssh-keygen ssh losetup blkparse python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for f in ZelvoProfiler_64 zelvo-inspect fakebin/blktrace; do
    [ -x "$build/$f" ] || fail "$build/$f is not built"
done

work=$(mktemp -d /tmp/zelvo-playbook.XXXXXX)
sshd_pid=""
loops=()
made_run_sshd=0
# The pids below $1, children first.
descendants() {
    local child
    for child in $(pgrep -P "$1" || true); do
        descendants "$child"
        echo "$child"
    done
}
# Processes still working in this test's folders (a capture cut short, the
# SSH connections Ansible keeps open) are ended by id, then sshd with its
# sessions; then the loop devices and the folders go.
cleanup() {
    local pid cwd
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
        case $cwd in "$work" | "$work"/*) kill "$pid" 2>/dev/null || true ;; esac
    done
    if [ -n "$sshd_pid" ]; then
        for pid in $(descendants "$sshd_pid") "$sshd_pid"; do kill "$pid" 2>/dev/null || true; done
        wait "$sshd_pid" 2>/dev/null || true
    fi
    for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null || true; done
    [ "$made_run_sshd" -eq 0 ] || rmdir /run/sshd 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the test through its exit, so that the cleanup runs.
trap 'exit 130' INT TERM HUP

# sshd on a free loopback port, root logging in with a key made here only.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
cat >"$work/ssh/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
if [ ! -d /run/sshd ]; then mkdir -p /run/sshd && made_run_sshd=1; fi
/usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/ssh/sshd.log" &
sshd_pid=$!
ssh_opts=(-i "$work/ssh/client_key" -p "$port" -o BatchMode=yes -o StrictHostKeyChecking=no
          -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
for _ in $(seq 50); do
    ssh "${ssh_opts[@]}" root@127.0.0.1 true 2>/dev/null && break
    sleep 0.2
done
ssh "${ssh_opts[@]}" root@127.0.0.1 true || { cat "$work/ssh/sshd.log"; fail "sshd does not answer"; }

# Per host: a loop device, a working folder and the profiler behind the
# stand-in tracer, which notes when its capture began.
inventory="$work/inventory.yml"
{
    echo "all:"
    echo "  children:"
    echo "    zelvo_hosts:"
    echo "      vars:"
    echo "        ansible_host: 127.0.0.1"
    echo "        ansible_port: $port"
    echo "        ansible_user: root"
    echo "        ansible_ssh_private_key_file: $work/ssh/client_key"
    echo "        ansible_ssh_common_args: -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
    echo "        ansible_python_interpreter: /usr/bin/python3"
    echo "        ansible_become_method: su"
    echo "        ansible_remote_tmp: $work/remote-tmp"
    echo "        ansible_async_dir: $work/async"
    echo "        zelvo_storage_type: das"
    echo "        zelvo_capacities_gb: [1]"
    echo "        zelvo_poll_seconds: 2"
    echo "      hosts:"
} >"$inventory"
for i in "${!HOSTS[@]}"; do
    h=${HOSTS[$i]}
    mkdir -p "$work/hosts/$h/work"
    truncate -s 8M "$work/hosts/$h/disk.img"
    dev=$(losetup -f --show "$work/hosts/$h/disk.img")
    loops+=("$dev")
    cat >"$work/hosts/$h/profiler" <<WRAP
#!/bin/sh
PATH=$build/fakebin:\$PATH FAKE_BLKTRACE_IOS=${IOS[$i]} FAKE_BLKTRACE_READY=$work/hosts/$h/started \\
    exec $build/ZelvoProfiler_64 "\$@"
WRAP
    chmod +x "$work/hosts/$h/profiler"
    {
        echo "        $h:"
        echo "          zelvo_devices: [$dev]"
        echo "          zelvo_workdir: $work/hosts/$h/work"
        echo "          zelvo_profiler: $work/hosts/$h/profiler"
        echo "          zelvo_description: known workload of $h"
    } >>"$inventory"
done

# The host whose capture must fail: its device does not exist.
{
    echo "        bad:"
    echo "          zelvo_devices: [/dev/zelvo-test-missing]"
    echo "          zelvo_workdir: $work/hosts/bad/work"
    echo "          zelvo_profiler: $build/ZelvoProfiler_64"
} >>"$inventory"

# Everything Ansible keeps between runs goes into the test's folder.
export ANSIBLE_HOME="$work/ansible-home" ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_NOCOLOR=1
export ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_FORKS=4 ANSIBLE_PIPELINING=True
# Ansible needs a few seconds per task on a busy 2-core machine before the
# capture task reaches the last host: the start is set well after that.
start_epoch=$(($(date +%s) + 90))
start_at=$(date -u -d "@$start_epoch" +%Y-%m-%dT%H:%M:%SZ)
echo "capture at $start_at for $DURATION s on ${HOSTS[*]} (${loops[*]}), sshd on 127.0.0.1:$port"
status=0
(cd "$work" && ansible-playbook -i "$inventory" "$src/deploy/ansible/capture.yml" \
    -e "zelvo_start_at=$start_at" -e "zelvo_duration=$DURATION" -e "zelvo_results_dir=$work/results" 2>&1 |
    while IFS= read -r line; do echo "$(date +%T) $line"; done; exit "${PIPESTATUS[0]}") >"$work/playbook.log" ||
    status=$?
# Ansible's status for a run in which some host failed.
[ "$status" -eq 2 ] || { cat "$work/playbook.log"; fail "ansible-playbook: status $status, want 2 (one host failed)"; }
grep -E 'TASK|PLAY RECAP' "$work/playbook.log" || true

problems=0
problem() { echo "FAIL: $*"; problems=$((problems + 1)); }
grep -q '"bad: failed: ERROR:DKM.* Invalid device list (exit status 3)"' "$work/playbook.log" ||
    problem "bad: no failure report with the profiler's message"
[ ! -e "$work/results/bad/trace.dt" ] || problem "bad: a profile was fetched"
for h in "${HOSTS[@]}"; do
    grep -q "\"$h: written: trace.dt\"" "$work/playbook.log" || problem "$h: not reported as written"
done
profiles=()
for h in "${HOSTS[@]}"; do
    p="$work/results/$h/trace.dt"
    [ -f "$p" ] || { problem "$h: no profile fetched"; continue; }
    profiles+=("$p")
    [ -f "$work/results/$h/trace.clock" ] || problem "$h: no clock record fetched"
    grep -q '^complete=yes$' "$work/results/$h/trace.account" 2>/dev/null || problem "$h: no complete account fetched"
    [ -f "$work/results/$h/dkmp.log" ] || problem "$h: no log fetched"
    out=$("$build/zelvo-inspect" check "$p") || problem "$h: zelvo-inspect check: $out"
done

# Start times: the stand-in tracer's ready files, to the nanosecond.
starts=()
for h in "${HOSTS[@]}"; do
    starts+=("$(stat -c %.9Y "$work/hosts/$h/started" 2>/dev/null || echo missing)")
done
echo "captures started at ${starts[*]} (asked: $start_epoch)"
python3 - "$start_epoch" "${starts[@]}" <<'PY' || problem "captures not within 1 s of each other and of the start time"
import sys
want, got = float(sys.argv[1]), sys.argv[2:]
if "missing" in got:
    sys.exit("a capture never started")
t = [float(x) for x in got]
print("spread %.3f s, latest %.3f s after the start time" % (max(t) - min(t), max(t) - want))
sys.exit(0 if max(t) - min(t) <= 1.0 and min(t) >= want - 0.5 and max(t) - want <= 1.0 else 1)
PY

if [ ${#profiles[@]} -eq ${#HOSTS[@]} ]; then
    (cd "$work" && "$build/zelvo-inspect" summary results/*/trace.dt --json) >"$work/summary.json" ||
        problem "summary --json of the set failed"
    python3 - "$work/summary.json" "${HOSTS[@]}" -- "${IOS[@]}" <<'PY' || problem "summary of the set"
import json, sys
args = sys.argv[2:]
hosts, ios = args[:args.index("--")], [int(x) for x in args[args.index("--") + 1:]]
s = json.load(open(sys.argv[1]))
got = {h["name"]: h for h in s["hosts"]}
bad = []
for name, n in zip(hosts, ios):
    h = got.get(name)
    if h is None:
        bad.append("%s missing" % name)
    elif h["ios"] != n or not h["alignable"]:
        bad.append("%s: %s I/Os (want %d), alignable %s" % (name, h["ios"], n, h["alignable"]))
if s["total"]["ios"] != sum(ios):
    bad.append("total %s I/Os, want %d" % (s["total"]["ios"], sum(ios)))
if abs(s["total"]["iops"] - sum(h["iops"] for h in s["hosts"])) > 1e-6 * s["total"]["iops"]:
    bad.append("total IOPS is not the sum of the hosts'")
if s["peak_window"] is None or s["peak_window"]["ios"] != sum(ios):
    bad.append("busiest window: %s" % (s["peak_window"] and s["peak_window"]["ios"]))
print("\n".join(bad) or "summary: %d I/Os from %d hosts" % (s["total"]["ios"], len(s["hosts"])))
sys.exit(1 if bad else 0)
PY
fi
[ "$problems" -eq 0 ] || { cat "$work/playbook.log"; fail "$problems problems"; }
echo "PASS: three hosts captured through SSH, profiles checked and summed; the fourth failed alone"
