#!/usr/bin/env bash
# Load benchmark of the HTTP host, on 127.0.0.1 only and bounded in time.
#
#   bench/load.sh path/to/kestro [seconds-per-run] [rounds]
#
# Makes a fresh installation in a temporary folder (`kestro init`: settings, seeded SQLite
# database, site folder), starts `kestro serve` on a free port, and runs wrk with 64 connections
# against the sign-in page twice: once with one session cookie per connection (a wrk Lua script
# that takes the cookies from the sign-in code image) and once without cookies (every request a
# new visitor); then the same for the posting page. nginx, on its own port with its own temporary
# configuration, serves the very bytes of each page as a static file for the same wrk runs (and a
# cookie for the code image's address). Prints requests per second and p50/p99 latency of each
# run, the ratio to nginx, the error count, the server's resident memory after warm-up and after
# each round, and last one line of ratios per page; exits non-zero when a target is missed: the
# sign-in page at least 0.5 of nginx's requests per second and the posting page at least 0.4, with
# and without cookies; everywhere p99 under 5 ms and no error responses; memory flat.
set -euo pipefail

KESTRO="${1:?usage: bench/load.sh path/to/kestro [seconds-per-run] [rounds]}"
DURATION="${2:-10}"
ROUNDS="${3:-1}"
CONNECTIONS=64
THREADS="${WRK_THREADS:-4}"
SIGN_IN="/Manage/index.asp?action=login"
POSTING="/Post.asp"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
KESTRO="$(cd "$(dirname "$KESTRO")" && pwd)/$(basename "$KESTRO")"

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is missing (apt-get install -y wrk nginx curl)" >&2; exit 2; }
done
[ -x "$KESTRO" ] || { echo "load.sh: $KESTRO is not an executable" >&2; exit 2; }

WORK="$(mktemp -d /tmp/kestro-load-XXXXXX)"
KESTRO_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$KESTRO_PID" ] && kill "$KESTRO_PID" 2>/dev/null && wait "$KESTRO_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "load.sh: no free port found" >&2
  exit 2
}

wait_for() {  # url
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "load.sh: $1 did not answer" >&2
  exit 1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# ---- Kestro ----
KESTRO_PORT="$(free_port)"
(cd "$WORK" && "$KESTRO" init --config "$WORK/kestro.conf" >"$WORK/init.log")
"$KESTRO" serve --config "$WORK/kestro.conf" --listen 127.0.0.1 --port "$KESTRO_PORT" \
  >/dev/null 2>"$WORK/kestro.err" &
KESTRO_PID=$!
KESTRO_URL="http://127.0.0.1:$KESTRO_PORT"
wait_for "$KESTRO_URL/Manage/images/css.css"

# ---- nginx with the same bytes ----
NGINX_PORT="$(free_port)"
mkdir -p "$WORK/static/Manage" "$WORK/nginx-temp"
curl -s -o "$WORK/static/Manage/index.asp" "$KESTRO_URL$SIGN_IN"
curl -s -o "$WORK/static/Post.asp" "$KESTRO_URL$POSTING"
# nginx's workers run as an unprivileged user: they must be able to read the copies.
chmod 755 "$WORK" "$WORK/static" "$WORK/static/Manage"
chmod 644 "$WORK/static/Manage/index.asp" "$WORK/static/Post.asp"
BYTES="$(stat -c %s "$WORK/static/Manage/index.asp")"
cat >"$WORK/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx-temp/body;
  proxy_temp_path $WORK/nginx-temp/proxy;
  fastcgi_temp_path $WORK/nginx-temp/fastcgi;
  uwsgi_temp_path $WORK/nginx-temp/uwsgi;
  scgi_temp_path $WORK/nginx-temp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/static;
    location / {
      default_type "text/html; charset=gb2312";
      add_header Cache-Control no-store;
    }
    # Where the session script fetches its cookies, as it does from Kestro's code image.
    location = /Manage/CODE.ASP {
      add_header Set-Cookie "KESTROSESSION=00000000000000000000000000000000; Path=/; HttpOnly";
      return 200 "";
    }
  }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
NGINX_URL="http://127.0.0.1:$NGINX_PORT"
wait_for "$NGINX_URL$SIGN_IN"

# ---- Runs ----
FAILED=0
# Prints "rps p50_ms p99_ms errors" for one wrk run.
run_wrk() {  # url [lua-script]
  local out
  if [ -n "${2:-}" ]; then
    out="$(wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency -s "$2" "$1" -- "$CONNECTIONS" "$THREADS")"
  else
    out="$(wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$1")"
  fi
  echo "$out" >>"$WORK/wrk.log"
  echo "$out" | awk '
    function ms(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
      if (v ~ /s$/)  { sub(/s$/, "", v);  return v * 1000 }
      return v
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /^Requests\/sec:/ { rps = $2 }
    /Non-2xx or 3xx responses:/ { errors += $NF }
    /Socket errors:/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
    END { printf "%.0f %.3f %.3f %d\n", rps, p50, p99, errors }'
}

RATIO=""  # the last report's ratio
report() {  # label kestro-line nginx-line least-ratio
  read -r k_rps k_p50 k_p99 k_err <<<"$2"
  read -r n_rps n_p50 n_p99 n_err <<<"$3"
  RATIO="$(awk -v k="$k_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", (n > 0 ? k / n : 0) }')"
  printf '%-24s kestro %8s req/s  p50 %7s ms  p99 %7s ms  errors %s\n' "$1" "$k_rps" "$k_p50" "$k_p99" "$k_err"
  printf '%-24s nginx  %8s req/s  p50 %7s ms  p99 %7s ms  errors %s\n' "" "$n_rps" "$n_p50" "$n_p99" "$n_err"
  printf '%-24s ratio  %s of nginx\n' "" "$RATIO"
  awk -v r="$RATIO" -v t="$4" 'BEGIN { exit !(r >= t) }' || { echo "  MISSED: below $4 of nginx"; FAILED=1; }
  awk -v p="$k_p99" 'BEGIN { exit !(p < 5) }' || { echo "  MISSED: p99 not under 5 ms"; FAILED=1; }
  [ "$k_err" = 0 ] || { echo "  MISSED: error responses"; FAILED=1; }
}

echo "Kestro load benchmark: $CONNECTIONS connections, $THREADS wrk threads, ${DURATION}s per run, $(nproc) cores"
# Warm-up. The code image without cookies keeps a new session per request (the pages keep none for a
# cookie-less visitor), which fills the session store to its bound, so the memory read after warm-up
# is the plateau the rounds must hold to. Then each page once, so that the statements it prepares
# are in every pooled connection's cache.
run_wrk "$KESTRO_URL/Manage/CODE.ASP" >/dev/null
run_wrk "$KESTRO_URL$SIGN_IN" >/dev/null
run_wrk "$KESTRO_URL$SIGN_IN" "$HERE/wrk/session.lua" >/dev/null
run_wrk "$KESTRO_URL$POSTING" >/dev/null
RSS_BEFORE="$(rss_kb "$KESTRO_PID")"

SUMMARY=""
bench_target() {  # label path least-ratio
  local with without
  echo "$2 ($(stat -c %s "$WORK/static$(echo "$2" | sed 's/?.*//')") bytes)"
  report "  one session/connection" "$(run_wrk "$KESTRO_URL$2" "$HERE/wrk/session.lua")" \
    "$(run_wrk "$NGINX_URL$2" "$HERE/wrk/session.lua")" "$3"
  with="$RATIO"
  report "  no cookies" "$(run_wrk "$KESTRO_URL$2")" "$(run_wrk "$NGINX_URL$2")" "$3"
  without="$RATIO"
  SUMMARY+="$(printf '%s ratio: %s with one session per connection, %s without cookies (target %s)' \
    "$1" "$with" "$without" "$3")"$'\n'
}
RSS_ROUNDS=""
for round in $(seq 1 "$ROUNDS"); do
  [ "$ROUNDS" -gt 1 ] && echo "round $round of $ROUNDS"
  bench_target "sign-in page" "$SIGN_IN" 0.5
  bench_target "posting page" "$POSTING" 0.4
  RSS_ROUNDS+=" $(rss_kb "$KESTRO_PID")"
done
printf '%s' "$SUMMARY"

RSS_AFTER="$(rss_kb "$KESTRO_PID")"
GROWTH="$(awk -v a="$RSS_BEFORE" -v b="$RSS_AFTER" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')"
echo "kestro RSS after warm-up ${RSS_BEFORE} kB, after each round${RSS_ROUNDS} kB (${GROWTH}%)"
awk -v g="$GROWTH" 'BEGIN { exit !(g < 10) }' || { echo "  MISSED: memory grew by more than 10%"; FAILED=1; }

# The server must still answer, and stop cleanly on SIGTERM.
curl -s -o /dev/null "$KESTRO_URL$SIGN_IN" || { echo "kestro stopped answering"; FAILED=1; }
kill -TERM "$KESTRO_PID"
if wait "$KESTRO_PID"; then echo "kestro stopped cleanly on SIGTERM"; else echo "kestro exited with an error on SIGTERM"; FAILED=1; fi
KESTRO_PID=""
exit "$FAILED"
