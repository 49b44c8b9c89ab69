#!/usr/bin/env bash
# Benchmark of a catalogue run over a network share: the generated tree of scripts/benchmark.sh,
# served by an OpenSSH server in a network namespace of its own and mounted with sshfs (FUSE)
# through a second one, the two joined by a veth pair with a fixed round-trip delay. The plain
# loop (scripts/bench/plain_loop.c), the TagLib catalogue (scripts/bench/taglib_catalogue.cpp),
# sonilist-cli and the walk alone (find) take turns over the share at each delay; the share is
# mounted afresh before every run, so that the client's cache is cold each time. The table shows
# the median wall time of the runs and the ratio to the plain loop.
#
# The delay is the kernel's netem on both ends of the veth pair (half the round trip each) or,
# where the kernel lacks netem, a relay in user space (scripts/bench/delay_relay.c) that holds
# every byte half the round trip in each direction. Everything the script makes (namespaces, the
# veth pair, keys, the server, the mount) is removed however it ends; its traffic stays inside the
# two namespaces it made, and the host's own interfaces are never touched. Needs root.
#
#   bash scripts/bench/network_share.sh [FILES]      FILES defaults to 5000
# Environment: BUILD_DIR (default build), BENCH_DIR (default BUILD_DIR/bench), REPEAT (default 3:
# runs per program and delay), DELAYS (round trips in ms, default "1 5"), PROGRAMS (default
# "plain-loop taglib-catalogue sonilist-cli find"), BASELINE_CLI (another build's sonilist-cli, to
# compare before and after a change: adds the program "baseline-cli").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
count="${1:-5000}"
repeat="${REPEAT:-3}"
delays="${DELAYS:-1 5}"
programs="${PROGRAMS:-plain-loop taglib-catalogue sonilist-cli find}"
if [ -n "${BASELINE_CLI:-}" ] && [[ " $programs " != *" baseline-cli "* ]]; then
  programs="$programs baseline-cli"
fi
build="${BUILD_DIR:-$root/build}"
bench="${BENCH_DIR:-$build/bench}"
tree="$bench/tree-$count"
library="$bench/library-$count.sqlite"

if [ "$(id -u)" != 0 ]; then
  echo "network_share.sh: needs root (network namespaces, a FUSE mount)" >&2
  exit 1
fi
# shellcheck source=../packages.sh
. "$root/scripts/packages.sh"
mapfile -t rig_packages < <(package_list "$here/packages-network-share.txt")
install_missing "${rig_packages[@]}"
for tool in ip nsenter sshfs ssh ssh-keygen fusermount3 sqlite3 /usr/sbin/sshd; do
  command -v "$tool" >/dev/null || {
    echo "network_share.sh: $tool is missing (see scripts/bench/packages-network-share.txt)" >&2
    exit 1
  }
done
if [ ! -x "$build/cli/sonilist-cli" ]; then bash "$root/scripts/setup.sh"; fi
mkdir -p "$bench"
# shellcheck source=bench_tree.sh
. "$here/bench_tree.sh"
bench_tree "$bench" "$count"

echo "== building the comparison programs" >&2
cc -O2 -o "$bench/plain_loop" "$here/plain_loop.c" -lsqlite3
c++ -O2 -std=c++20 -o "$bench/taglib_catalogue" "$here/taglib_catalogue.cpp" \
  $(pkg-config --cflags --libs taglib) -lsqlite3
cc -O2 -o "$bench/delay_relay" "$here/delay_relay.c" -lpthread

# Names of this run's own: the process id keeps two runs apart.
tag=$$
server_ns="sonilist-srv-$tag"
client_ns="sonilist-cli-$tag"
server_if="sls$tag"
client_if="slc$tag"
server_ip=10.254.231.1
client_ip=10.254.231.2
work="$(mktemp -d "${TMPDIR:-/tmp}/sonilist-share-XXXXXX")"
mountpoint="$work/share"
sshd_pid=""
relay_pid=""
made_run_sshd=0

unmount() {
  if mountpoint -q "$mountpoint" 2>/dev/null; then
    fusermount3 -u "$mountpoint" 2>/dev/null || fusermount3 -u -z "$mountpoint" 2>/dev/null || true
  fi
}
stop_relay() {
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
    relay_pid=""
  fi
}
cleanup() {
  unmount
  stop_relay
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  ip netns delete "$client_ns" 2>/dev/null || true
  ip netns delete "$server_ns" 2>/dev/null || true  # takes the veth pair with it
  if [ "$made_run_sshd" = 1 ]; then rmdir /run/sshd 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "== two namespaces joined by a veth pair" >&2
ip netns add "$server_ns"
ip netns add "$client_ns"
ip link add "$server_if" netns "$server_ns" type veth peer name "$client_if" netns "$client_ns"
ip -n "$server_ns" addr add "$server_ip/30" dev "$server_if"
ip -n "$client_ns" addr add "$client_ip/30" dev "$client_if"
for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
ip -n "$server_ns" link set "$server_if" up
ip -n "$client_ns" link set "$client_if" up

if ip netns exec "$server_ns" tc qdisc add dev "$server_if" root netem delay 1ms 2>/dev/null; then
  delay_kind="netem on the veth pair"
  ssh_port=22
else
  delay_kind="a relay in user space (the kernel has no netem)"
  ssh_port=2222
fi
echo "== delay: $delay_kind" >&2

echo "== an SSH server with throwaway keys" >&2
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
cat > "$work/sshd_config" <<EOF
Port 22
ListenAddress 0.0.0.0
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
if [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd
  made_run_sshd=1
fi
ip netns exec "$server_ns" /usr/sbin/sshd -f "$work/sshd_config" -D -e 2>"$work/sshd.log" &
sshd_pid=$!

# ssh for sshfs: the connection leaves from the client namespace (the mount itself stays where
# the programs are run).
cat > "$work/ssh" <<EOF
#!/bin/sh
exec nsenter --net=/run/netns/$client_ns ssh -i $work/client_key -o StrictHostKeyChecking=no \
  -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR "\$@"
EOF
chmod +x "$work/ssh"
mkdir -p "$mountpoint"

# set_delay MS: the round trip for the runs that follow.
set_delay() {
  local half_us
  half_us=$(awk -v ms="$1" 'BEGIN { printf "%d", ms * 500 }')
  if [ "$ssh_port" = 22 ]; then
    ip netns exec "$server_ns" tc qdisc replace dev "$server_if" root netem delay "${half_us}us"
    ip netns exec "$client_ns" tc qdisc replace dev "$client_if" root netem delay "${half_us}us"
  else
    stop_relay
    ip netns exec "$server_ns" "$bench/delay_relay" "$server_ip" 2222 127.0.0.1 22 "$half_us" \
      > "$work/relay.out" &
    relay_pid=$!
    for _ in $(seq 100); do
      grep -q ready "$work/relay.out" 2>/dev/null && break
      sleep 0.05
    done
  fi
}

mount_share() {
  unmount
  sshfs -o ssh_command="$work/ssh" -p "$ssh_port" "root@$server_ip:$tree" "$mountpoint"
}

set_delay 1
for _ in $(seq 50); do
  if mount_share 2>/dev/null; then break; fi
  sleep 0.2
done
mountpoint -q "$mountpoint" || {
  echo "network_share.sh: the share could not be mounted" >&2
  cat "$work/sshd.log" >&2
  exit 1
}
files_seen=$(find "$mountpoint" -iname '*.mp3' | wc -l)
folders_seen=$(find "$mountpoint" -type d | wc -l)
echo "== the share holds $files_seen MP3 files in $folders_seen folders ($(du -sh "$tree" | cut -f1))" >&2
unmount

# The library rates the files under the share's paths, as it would for a collection kept there.
share_library="$work/library.sqlite"
cp "$library" "$share_library"
sqlite3 "$share_library" "UPDATE media SET SourceURL = replace(SourceURL, '$tree', '$mountpoint');"
export SONILIST_MEDIA_LIBRARY="$share_library"

command_of() {
  case "$1" in
    plain-loop) echo "$bench/plain_loop $mountpoint $share_library $work/catalogue.csv" ;;
    taglib-catalogue) echo "$bench/taglib_catalogue $mountpoint $share_library $work/catalogue.tsv" ;;
    sonilist-cli) echo "$build/cli/sonilist-cli $mountpoint $work/catalogue.xls" ;;
    baseline-cli) echo "$BASELINE_CLI $mountpoint $work/catalogue-baseline.xls" ;;
    find) echo "find $mountpoint -iname *.mp3" ;;
  esac
}

# measure NAME DELAY: one run on a fresh mount; appends "NAME DELAY wall-seconds" to the results.
results="$work/results.txt"
: > "$results"
measure() {
  local name="$1" delay="$2" t
  mount_share
  # shellcheck disable=SC2046 # the paths hold no blanks (BENCH_DIR, BUILD_DIR and TMPDIR must not)
  /usr/bin/time -f "%e" -o "$work/time.txt" $(command_of "$name") >/dev/null 2>"$work/stderr.txt" || {
    echo "$name failed:" >&2
    cat "$work/stderr.txt" >&2
    return 1
  }
  read -r t < "$work/time.txt"
  echo "$name $delay $t" >> "$results"
  echo "   $name at $delay ms: $t s" >&2
}

for delay in $delays; do
  set_delay "$delay"
  echo "== $delay ms round trip: $repeat runs of each program, taking turns" >&2
  for _ in $(seq "$repeat"); do
    for p in $programs; do measure "$p" "$delay"; done
  done
done
unmount

echo "== $files_seen files in $folders_seen folders; delay by $delay_kind; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end" >&2
awk -v runs="$repeat" -v programs="$programs" -v delays="$delays" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { wall[$1 " " $2] = wall[$1 " " $2] " " $3 }
  END {
    np = split(programs, names, " ")
    nd = split(delays, ds, " ")
    printf "\nwall seconds, median of %d runs (ratio to the plain loop)\n", runs
    printf "%-11s", "round trip"
    for (i = 1; i <= np; i++) printf " %22s", names[i]
    printf "\n"
    for (d = 1; d <= nd; d++) {
      printf "%-11s", ds[d] " ms"
      plain = median(wall["plain-loop " ds[d]])
      for (i = 1; i <= np; i++) {
        w = median(wall[names[i] " " ds[d]])
        if (plain > 0) printf " %13.2f (%5.2fx)", w, w / plain; else printf " %22.2f", w
      }
      printf "\n"
    }
    for (d = 1; d <= nd; d++) {
      plain = median(wall["plain-loop " ds[d]]); own = median(wall["sonilist-cli " ds[d]])
      goal = ds[d] + 0 >= 5 ? "0.10" : "0.15"
      if (plain > 0 && own > 0) printf "sonilist-cli / plain loop at %s ms: %.2f (goal at most %s)\n", ds[d], own / plain, goal
    }
  }' "$results"
