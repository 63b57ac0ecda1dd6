#!/usr/bin/env bash
# File server throughput and CPU cost: one file (1 GiB) fetched with curl over loopback, from
# our file server (fileserve_probe) and from nginx serving the same file, in alternating
# rounds. Per run it prints every round, the load average before and after, and the
# medians and their ratios of throughput and of each server's CPU time per GiB served (user
# + system from /proc/<pid>/stat around each download; for nginx its master and worker).
#
# Usage: bench/fileserve_bench.sh [build-dir] [rounds] [runs] [MiB]   (defaults: build, 11, 3, 1024)
# Installs nginx with apt-get when it is missing (needs root or password-less sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-11}
runs=${3:-3}
size_mib=${4:-1024}
size=$((size_mib * 1024 * 1024))
probe=$build/tests/tools/fileserve_probe
[ -x "$probe" ] || { echo "no $probe: build the normal tree first" >&2; exit 1; }

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo -n)
  echo "installing nginx" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx-light >/dev/null \
    || DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/tvc-fileserve-bench-XXXXXX)
probe_pid=
nginx_pid=
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mkdir -p "$work/html" "$work/logs"
file=$work/html/big.bin
head -c "$size" /dev/urandom > "$file"
# nginx's workers run as its unprivileged user: let them read the file.
chmod 755 "$work" "$work/html"
chmod 644 "$file"

# Our server, started as for a file offer, serving only to this machine's loopback.
"$probe" --port "$(free_port)" --offer "$file" --peer 127.0.0.1 > "$work/probe.out" 2> "$work/probe.err" &
probe_pid=$!
for _ in $(seq 100); do grep -qs '^PORT=' "$work/probe.out" && break; sleep 0.1; done
our_port=$(sed -n 's/^PORT=//p' "$work/probe.out")
[ -n "$our_port" ] || { echo "probe did not start: $(cat "$work/probe.err")" >&2; exit 1; }

# nginx in a private prefix, as commonly deployed: one worker, sendfile on.
nginx_port=$(free_port)
cat > "$work/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$nginx_port; root $work/html; }
}
EOF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

ours_url="http://127.0.0.1:$our_port$file"
nginx_url="http://127.0.0.1:$nginx_port/big.bin"
fetch() {
  curl -s -o /dev/null -w '%{size_download} %{speed_download}\n' "$1"
}
check_size() {
  [ "${1%% *}" = "$size" ] || { echo "short download: $1" >&2; exit 1; }
}
# CPU time in clock ticks (user + system, all threads, ended ones included) of a process
# and its child processes (nginx's worker is a child of its master).
cpu_ticks() {
  local pid total=0
  for pid in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    # The fields after the command name (which may hold blanks): utime and stime are the
    # 12th and 13th of them.
    total=$((total + $(sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

# One download with the serving processes' CPU time around it: "size speed ticks".
measured_fetch() {
  local before after result
  before=$(cpu_ticks "$2")
  result=$(fetch "$1")
  after=$(cpu_ticks "$2")
  echo "$result $((after - before))"
}

# Warm the page cache and both servers.
fetch "$ours_url" >/dev/null
fetch "$nginx_url" >/dev/null

ticks_per_second=$(getconf CLK_TCK)
for run in $(seq "$runs"); do
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  ours=()
  theirs=()
  for i in $(seq "$rounds"); do
    # Who goes first alternates, so that neither always meets the machine as the other
    # left it.
    if [ $((i % 2)) = 1 ]; then
      a=$(measured_fetch "$ours_url" "$probe_pid"); b=$(measured_fetch "$nginx_url" "$nginx_pid")
    else
      b=$(measured_fetch "$nginx_url" "$nginx_pid"); a=$(measured_fetch "$ours_url" "$probe_pid")
    fi
    check_size "$a"
    check_size "$b"
    ours+=("${a#* }")
    theirs+=("${b#* }")
    set -- ${a#* } ${b#* }
    printf 'run %d round %d: ours %.0f MB/s %d ms CPU, nginx %.0f MB/s %d ms CPU\n' "$run" "$i" \
      "$(echo "$1 / 1000000" | bc -l)" $(($2 * 1000 / ticks_per_second)) \
      "$(echo "$3 / 1000000" | bc -l)" $(($4 * 1000 / ticks_per_second))
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)

  python3 - "$run" "${ours[*]}" "${theirs[*]}" "$ticks_per_second" "$load_before" "$load_after" "$size_mib" <<'EOF'
import statistics, sys
run, hz, gib = sys.argv[1], int(sys.argv[4]), int(sys.argv[7]) / 1024
def rounds(text):
    values = [float(x) for x in text.split()]
    return values[0::2], [1000 * t / hz / gib for t in values[1::2]]  # bytes/s, CPU ms per GiB
ours_speed, ours_cpu = rounds(sys.argv[2])
nginx_speed, nginx_cpu = rounds(sys.argv[3])
a, b = statistics.median(ours_speed), statistics.median(nginx_speed)
# CPU per GiB: all the rounds' CPU over all the GiB served (each round serves the file once).
c, d = statistics.mean(ours_cpu), statistics.mean(nginx_cpu)
print(f"run {run}: load average {sys.argv[5]} -> {sys.argv[6]}")
print(f"run {run}: median throughput ours {a / 1e6:.0f} MB/s, nginx {b / 1e6:.0f} MB/s, "
      f"ratio {a / b:.2f} (target: at least 1.00)")
print(f"run {run}: CPU per GiB ours {c:.0f} ms ({min(ours_cpu):.0f}-{max(ours_cpu):.0f}), "
      f"nginx {d:.0f} ms ({min(nginx_cpu):.0f}-{max(nginx_cpu):.0f}), "
      f"ratio {c / d if d else float('nan'):.2f} (target: at most 1.00)")
EOF
done
