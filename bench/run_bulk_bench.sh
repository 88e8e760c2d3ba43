#!/bin/bash
# Bulk transfer over loopback: the TLS stack (0x80F) and the DTLS stack (0x888) of the tunnel
# library (bench_tunnel_stack), and beside them a plain TLS stream between two socat processes
# (OpenSSL underneath, 64 KiB buffers) on the same machine, for scale.
#   bench/run_bulk_bench.sh BUILD_DIR [MEGABYTES]
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "run_bulk_bench.sh: unknown option $1 (--help)" >&2; exit 2 ;;
esac
build=${1:?usage: run_bulk_bench.sh BUILD_DIR [MEGABYTES]}
mb=${2:-512}

"$build/bench/bench_tunnel_stack" --benchmark_min_time=2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=bench -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat "$work/cert.pem" "$work/key.pem" >"$work/both.pem"
port=$((20000 + RANDOM % 20000))
socat -u -b 65536 "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,cert=$work/both.pem,verify=0" - \
  2>/dev/null | wc -c >"$work/count" &
sleep 0.5
start=$(date +%s.%N)
head -c "$((mb * 1024 * 1024))" /dev/zero | socat -u -b 65536 - "OPENSSL:127.0.0.1:$port,verify=0"
wait
end=$(date +%s.%N)
echo "socat TLS stream: $(cat "$work/count") bytes in $(echo "$end - $start" | bc) s," \
  "$(echo "scale=1; $mb / ($end - $start)" | bc) MiB/s"
