#!/usr/bin/env bash
# File server throughput: one 1 GiB file fetched with curl over loopback, from our file
# server (fileserve_probe) and from nginx serving the same file, in alternating rounds of
# one run. Prints the median of each and the ratio.
#
# Usage: bench/fileserve_bench.sh [build-dir] [rounds]   (defaults: build, 7)
# Installs nginx with apt-get when it is missing (needs root or password-less sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-7}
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
head -c 1073741824 /dev/urandom > "$file"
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
  [ "${1%% *}" = 1073741824 ] || { echo "short download: $1" >&2; exit 1; }
}

# Warm the page cache and both servers.
fetch "$ours_url" >/dev/null
fetch "$nginx_url" >/dev/null

ours=()
theirs=()
for i in $(seq "$rounds"); do
  a=$(fetch "$ours_url"); check_size "$a"
  b=$(fetch "$nginx_url"); check_size "$b"
  ours+=("${a#* }")
  theirs+=("${b#* }")
  printf 'round %d: ours %.0f MB/s, nginx %.0f MB/s\n' "$i" "$(echo "${a#* } / 1000000" | bc -l)" \
    "$(echo "${b#* } / 1000000" | bc -l)"
done

python3 - "${ours[*]}" "${theirs[*]}" <<'EOF'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
a, b = statistics.median(ours), statistics.median(theirs)
print(f"median ours:  {a / 1e6:.0f} MB/s")
print(f"median nginx: {b / 1e6:.0f} MB/s")
print(f"ratio:        {a / b:.2f} (target: at least 0.80)")
EOF
