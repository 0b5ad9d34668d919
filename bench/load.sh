#!/usr/bin/env bash
# Load benchmark of the HTTP host against nginx, on 127.0.0.1 only and bounded in time.
#
#   bench/load.sh path/to/kestro [seconds-per-run] [rounds]
#
#   CORES      the processors the servers run on, one server at a time (default 0-3): `kestro serve`
#              and nginx (one worker per processor) are both bound to them with taskset
#   WRK_CORES  the processors wrk runs on, one wrk thread each (default: as many processors as
#              CORES has, right after them); they must not overlap CORES
#   WRK_SATURATED  the share of a processor (percent, default 90) past which wrk's busiest thread
#              counts as saturated
#   SITES      which sites are measured: "all" (default), or "populated" for the populated site alone
#              (its posting page on SQLite and on PostgreSQL), when only the database side is at stake
#   KESTRO_PG_CONNSTR  when set (an ODBC connection string of a PostgreSQL database this login may
#              create a schema in), the populated site is measured on PostgreSQL too
#
# Makes fresh installations in a temporary folder (`kestro init`): the site as `init` leaves it,
# and a populated site (30 big categories of posts with 10 small ones each) on SQLite and, when
# KESTRO_PG_CONNSTR is set, on PostgreSQL in a schema of its own, dropped at the end. For each,
# `kestro serve` runs on CORES, is warmed up, and wrk (64 connections) measures each page, with one
# session cookie per connection (a wrk Lua script that takes the cookies from the code image) and
# without cookies (every request a new visitor): the sign-in page, the posting page, a 4.5 KB style
# sheet and the code image, and on the populated sites the posting page. nginx, on the same cores,
# serves the very bytes of each as a static file for the same wrk runs. On PostgreSQL, pgbench
# (where it is installed) then replays the statements of one view of the populated posting page, for
# the pace the database server itself keeps on them.
#
# Each figure is the median of the rounds (at least 3), printed with its min and max. Each run
# samples the CPU time of wrk's threads: when the busiest was near a full processor, wrk rather
# than the server set the pace, and no ratio is printed for that page. Exits non-zero when a target
# is missed: of nginx's requests per second the sign-in page at least 0.5, the posting page 0.4,
# the style sheet 0.7; the code image at least 30,000 per second; the populated posting page on
# PostgreSQL at least 0.3 of the same on SQLite (the database server runs where it was started:
# give it processors of its own); p99 under 5 ms on the site as init leaves it; no errors anywhere;
# memory flat; or when wrk was saturated or nginx answered errors (then it printed no ratio).
set -euo pipefail

KESTRO="${1:?usage: bench/load.sh path/to/kestro [seconds-per-run] [rounds]}"
DURATION="${2:-5}"
ROUNDS="${3:-3}"
CONNECTIONS=64
CORES="${CORES:-0-3}"
SIGN_IN="/Manage/index.asp?action=login"
POSTING="/Post.asp"
STATIC="/Manage/images/css.css"
CODE="/Manage/CODE.ASP"
WRK_SATURATED="${WRK_SATURATED:-90}"  # percent of a processor used by wrk's busiest thread
SITES="${SITES:-all}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SOURCE="$(dirname "$HERE")"
KESTRO="$(cd "$(dirname "$KESTRO")" && pwd)/$(basename "$KESTRO")"

for tool in wrk nginx curl sqlite3 taskset; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is missing (apt-get install -y wrk nginx curl sqlite3 util-linux)" >&2; exit 2; }
done
[ -x "$KESTRO" ] || { echo "load.sh: $KESTRO is not an executable" >&2; exit 2; }
[ "$DURATION" -ge 3 ] || { echo "load.sh: runs of at least 3 seconds, to sample wrk's CPU" >&2; exit 2; }
[ "$ROUNDS" -ge 3 ] || { echo "load.sh: at least 3 rounds, so each figure is a median" >&2; exit 2; }
[ "$SITES" = all ] || [ "$SITES" = populated ] || { echo "load.sh: SITES is all or populated" >&2; exit 2; }

# "0-3,8" -> "0 1 2 3 8"
expand_cpus() {
  local part out=""
  for part in ${1//,/ }; do
    if [[ "$part" == *-* ]]; then out+=" $(seq -s ' ' "${part%-*}" "${part#*-}")"; else out+=" $part"; fi
  done
  echo $out
}
SERVER_CPUS=($(expand_cpus "$CORES"))
if [ -z "${WRK_CORES:-}" ]; then
  last="${SERVER_CPUS[-1]}"
  WRK_CORES="$((last + 1))-$((last + ${#SERVER_CPUS[@]}))"
fi
WRK_CPUS=($(expand_cpus "$WRK_CORES"))
THREADS="${#WRK_CPUS[@]}"
for c in "${SERVER_CPUS[@]}" "${WRK_CPUS[@]}"; do
  [ "$c" -lt "$(nproc --all)" ] || { echo "load.sh: processor $c is not on this machine (CORES=$CORES WRK_CORES=$WRK_CORES)" >&2; exit 2; }
done
for c in "${WRK_CPUS[@]}"; do
  [[ " ${SERVER_CPUS[*]} " != *" $c "* ]] || { echo "load.sh: WRK_CORES overlaps CORES" >&2; exit 2; }
done
[ "$THREADS" -ge "${#SERVER_CPUS[@]}" ] || { echo "load.sh: wrk needs at least as many processors as the servers" >&2; exit 2; }

WORK="$(mktemp -d /tmp/kestro-load-XXXXXX)"
KESTRO_PID=""
NGINX_PID=""
PG_SCHEMA=""
cleanup() {
  [ -n "$KESTRO_PID" ] && kill "$KESTRO_PID" 2>/dev/null && wait "$KESTRO_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  [ -n "$PG_SCHEMA" ] && pg_sql -c "DROP SCHEMA IF EXISTS $PG_SCHEMA CASCADE" >/dev/null 2>&1 || true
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

# ---- PostgreSQL, through the ODBC connection string's parts ----
conn_part() {  # key: the value of that key in KESTRO_PG_CONNSTR
  echo "$KESTRO_PG_CONNSTR" | tr ';' '\n' | awk -F= -v k="$1" 'tolower($1) == tolower(k) { sub(/^[^=]*=/, ""); print; exit }'
}
pg_sql() {  # sql...
  PGPASSWORD="$(conn_part Pwd)" psql -h "$(conn_part Server)" -p "$(conn_part Port | grep . || echo 5432)" \
    -U "$(conn_part Uid)" -d "$(conn_part Database)" -v ON_ERROR_STOP=1 -qAt "$@"
}

# ---- The sites ----
# 30 big categories of posts, each with 10 small ones.
POPULATE_SQL="$(
  for b in $(seq 1 30); do
    echo "INSERT INTO Bclass (id, title, type, \"order\") VALUES ($b, '大类$b', 1, $b);"
    for s in $(seq 1 10); do
      echo "INSERT INTO Sclass (id, title, bid, type) VALUES ($(((b - 1) * 10 + s)), '小类$b-$s', $b, 1);"
    done
  done
)"

make_site() {  # folder: a fresh installation there
  mkdir -p "$1"
  (cd "$1" && "$KESTRO" init --config "$1/kestro.conf" >"$1/init.log")
}

set_setting() {  # folder key value
  sed -i "s|^$2 = .*|$2 = $3|" "$1/kestro.conf"
}

KESTRO_URL=""
start_kestro() {  # folder [environment assignments...]
  local folder="$1" port
  shift
  port="$(free_port)"
  env "$@" taskset -c "$CORES" "$KESTRO" serve --config "$folder/kestro.conf" --listen 127.0.0.1 \
    --port "$port" >/dev/null 2>"$folder/kestro.err" &
  KESTRO_PID=$!
  KESTRO_URL="http://127.0.0.1:$port"
  wait_for "$KESTRO_URL$STATIC"
}

stop_kestro() {
  curl -s -o /dev/null "$KESTRO_URL$SIGN_IN" || { echo "  MISSED: kestro stopped answering"; FAILED=1; }
  kill -TERM "$KESTRO_PID"
  if ! wait "$KESTRO_PID"; then echo "  MISSED: kestro exited with an error on SIGTERM"; FAILED=1; fi
  KESTRO_PID=""
}

# ---- nginx, on the same cores, serving copies of Kestro's answers ----
NGINX_PORT="$(free_port)"
mkdir -p "$WORK/static/Manage/images" "$WORK/nginx-temp"
cat >"$WORK/nginx.conf" <<CONF
worker_processes ${#SERVER_CPUS[@]};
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
    location = $STATIC {
      default_type text/css;
    }
    # The picture, with a cookie as Kestro's code image gives one (the session script takes it).
    location = $CODE {
      default_type image/png;
      add_header Cache-Control no-store;
      add_header Set-Cookie "KESTROSESSION=00000000000000000000000000000000; Path=/; HttpOnly";
    }
  }
}
CONF
# nginx's workers run as an unprivileged user: they must be able to read the copies.
chmod 755 "$WORK"
copy_to_nginx() {  # path: Kestro's answer to it becomes nginx's file
  local file="$WORK/static${1%%\?*}"
  mkdir -p "$(dirname "$file")"
  curl -s -o "$file" "$KESTRO_URL$1"
  chmod -R a+rX "$WORK/static"
}
taskset -c "$CORES" nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
NGINX_URL="http://127.0.0.1:$NGINX_PORT"

# ---- Runs ----
# The CPU ticks each of a process's threads has used: "tid ticks" lines.
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" '{ sub(/^.*\) /, ""); print tid, $12 + $13 }' "$t/stat" 2>/dev/null || true
  done
}

# Prints "rps p50_ms p99_ms errors wrk_busiest_thread_percent" for one wrk run.
run_wrk() {  # url [lua-script]
  local out="$WORK/wrk.out" pid before after t0 t1 busiest
  local args=(-t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency)
  [ -n "${2:-}" ] && args+=(-s "$2" "$1" -- "$CONNECTIONS" "$THREADS") || args+=("$1")
  taskset -c "$WRK_CORES" wrk "${args[@]}" >"$out" &
  pid=$!
  # Sampled inside the run, away from the start and the end, when every thread is at work.
  sleep 1
  before="$(thread_ticks "$pid")"
  t0="$(date +%s.%N)"
  sleep "$((DURATION - 2))"
  after="$(thread_ticks "$pid")"
  t1="$(date +%s.%N)"
  wait "$pid"
  cat "$out" >>"$WORK/wrk.log"
  busiest="$(awk -v hz="$(getconf CLK_TCK)" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" '
    NR == FNR { b[$1] = $2; next }
    ($1 in b) { p = ($2 - b[$1]) * 100 / hz / s; if (p > m) m = p }
    END { printf "%.0f", m }' <(echo "$before") <(echo "$after"))"
  awk -v busiest="$busiest" '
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
    END { printf "%.0f %.3f %.3f %d %s\n", rps, p50, p99, errors, busiest }' "$out"
}

# "min median max" of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s", v[1], m, v[NR] }'
}

FAILED=0
SUMMARY=""
POPULATED_RUN=0  # 1 while the populated sites are measured
# Measures one page on the running Kestro and on nginx, ROUNDS times each, alternating, and prints
# the spread of each figure and the ratio of the medians.
#   label path session|fresh least-ratio|- least-rps|-
measure() {
  local label="$1" path="$2" kind="$3" least_ratio="$4" least_rps="$5"
  local script="" k n r
  local k_rps=() k_p50=() k_p99=() k_err=0 n_rps=() n_p99=() n_err=0 busiest=0 ratios=()
  [ "$kind" = session ] && script="$HERE/wrk/session.lua"
  for r in $(seq 1 "$ROUNDS"); do
    read -r a b c d e <<<"$(run_wrk "$KESTRO_URL$path" "$script")"
    k_rps+=("$a"); k_p50+=("$b"); k_p99+=("$c"); k_err=$((k_err + d)); [ "$e" -gt "$busiest" ] && busiest="$e"
    read -r a b c d e <<<"$(run_wrk "$NGINX_URL$path" "$script")"
    n_rps+=("$a"); n_p99+=("$c"); n_err=$((n_err + d)); [ "$e" -gt "$busiest" ] && busiest="$e"
    ratios+=("$(awk -v k="${k_rps[-1]}" -v n="$a" 'BEGIN { printf "%.2f", (n > 0 ? k / n : 0) }')")
  done
  read -r k_min k_med k_max <<<"$(spread "${k_rps[@]}")"
  read -r _ p50_med _ <<<"$(spread "${k_p50[@]}")"
  read -r p99_min p99_med p99_max <<<"$(spread "${k_p99[@]}")"
  read -r n_min n_med n_max <<<"$(spread "${n_rps[@]}")"
  read -r _ np99_med _ <<<"$(spread "${n_p99[@]}")"
  read -r r_min r_med r_max <<<"$(spread "${ratios[@]}")"
  printf '%-36s kestro req/s %6s %6s %6s  p50 %6s ms  p99 %6s %6s %6s ms  errors %s\n' \
    "$label" "$k_min" "$k_med" "$k_max" "$p50_med" "$p99_min" "$p99_med" "$p99_max" "$k_err"
  printf '%-36s nginx  req/s %6s %6s %6s  p99 %6s ms  (wrk busiest thread %s%%)\n' \
    "" "$n_min" "$n_med" "$n_max" "$np99_med" "$busiest"
  local line="$label:"
  if [ "$n_err" != 0 ]; then
    # nginx did not serve the copy (a file missing from its folder): its pace is not the page's.
    echo "  NO RATIO: nginx answered $n_err requests with an error"
    FAILED=1
    line+=" no ratio (nginx errors)"
  elif [ "$busiest" -ge "$WRK_SATURATED" ]; then
    echo "  NO RATIO: wrk's busiest thread used ${busiest}% of a processor, so wrk set the pace; give it more processors (WRK_CORES)"
    FAILED=1
    line+=" no ratio (wrk saturated)"
  else
    printf '%-36s ratio to nginx %s %s %s\n' "" "$r_min" "$r_med" "$r_max"
    line+=" ratio $r_min $r_med $r_max"
    if [ "$least_ratio" != - ]; then
      line+=" (target $least_ratio)"
      awk -v r="$r_med" -v t="$least_ratio" 'BEGIN { exit !(r >= t) }' || { echo "  MISSED: below $least_ratio of nginx"; FAILED=1; }
    fi
  fi
  line+=","
  line+=" kestro $k_min $k_med $k_max req/s, p99 $p99_med ms"
  if [ "$least_rps" != - ]; then
    line+=" (target $least_rps req/s)"
    awk -v r="$k_med" -v t="$least_rps" 'BEGIN { exit !(r >= t) }' || { echo "  MISSED: below $least_rps requests per second"; FAILED=1; }
  fi
  # The 5 ms bound is for the pages of the site as init leaves it. A populated page that takes a
  # few thousand requests a second cannot have it at 64 connections: the mean wait alone is 64
  # divided by the rate (9 ms at 7,000 a second), so its p99 is printed but not held to it.
  if [ "$POPULATED_RUN" = 0 ]; then
    awk -v p="$p99_med" 'BEGIN { exit !(p < 5) }' || { echo "  MISSED: p99 not under 5 ms"; FAILED=1; }
  fi
  [ "$k_err" = 0 ] || { echo "  MISSED: error responses"; FAILED=1; }
  SUMMARY+="  $line"$'\n'
}

# Warm-up: the code image without cookies keeps a new session per request, which fills the
# session store to its bound; then every run the rounds make, twice over, so each pooled
# connection has prepared its statements and each I/O thread's allocator has grown to what its
# mix of requests takes. The memory read after it is the plateau the rounds must hold to (one pass
# left it about a fifth short of it).
warm_up() {  # paths...
  local p pass
  run_wrk "$KESTRO_URL$CODE" >/dev/null
  for pass in 1 2; do
    for p in "$@" "$CODE"; do
      run_wrk "$KESTRO_URL$p" >/dev/null
      run_wrk "$KESTRO_URL$p" "$HERE/wrk/session.lua" >/dev/null
    done
  done
  RSS_BEFORE="$(rss_kb "$KESTRO_PID")"
}

memory_flat() {  # label
  local after growth
  after="$(rss_kb "$KESTRO_PID")"
  growth="$(awk -v a="$RSS_BEFORE" -v b="$after" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')"
  echo "$1: kestro RSS after warm-up ${RSS_BEFORE} kB, after the rounds ${after} kB (${growth}%)"
  awk -v g="$growth" 'BEGIN { exit !(g < 10) }' || { echo "  MISSED: memory grew by more than 10%"; FAILED=1; }
}

# PostgreSQL's own pace for the populated posting page: pgbench replays the statements one view
# sends, prepared and each in a transaction of its own as the page runs them, from as many clients
# as Kestro holds connections (one per worker), on wrk's processors. No client of that server can
# show that page faster, so the figure bounds the PostgreSQL one above.
pg_pace() {  # clients
  local pgbench script rates=() r b
  pgbench="$(command -v pgbench || ls /usr/lib/postgresql/*/bin/pgbench 2>/dev/null | tail -n 1 || true)"
  if [ -z "$pgbench" ]; then
    echo "PostgreSQL's own pace for the page: not measured (no pgbench)"
    return
  fi
  script="$WORK/view.sql"
  {
    echo 'Select * From config Where id=1 LIMIT 32 OFFSET 0;'
    echo 'Select * From Keyword Order by id asc LIMIT 32 OFFSET 0;'
    echo 'Select * From Bclass Where type=1 Order by "order" asc LIMIT 32 OFFSET 0;'
    for b in $(seq 1 30); do
      echo "\\set b$b $b"
      echo "Select * From Sclass Where bid=:b$b Order by length(title) asc LIMIT 32 OFFSET 0;"
    done
  } >"$script"
  for r in $(seq 1 "$ROUNDS"); do
    rates+=("$(PGPASSWORD="$(conn_part Pwd)" PGOPTIONS="-c search_path=$PG_SCHEMA" taskset -c "$WRK_CORES" \
      "$pgbench" -n -h "$(conn_part Server)" -p "$(conn_part Port | grep . || echo 5432)" -U "$(conn_part Uid)" \
      -M prepared -c "$1" -j "$(( $1 < THREADS ? $1 : THREADS ))" -T "$DURATION" -f "$script" \
      "$(conn_part Database)" 2>/dev/null | awk '/^tps/ { printf "%.0f", $3 }')")
  done
  read -r p_min p_med p_max <<<"$(spread "${rates[@]}")"
  local share
  share="$(awk -v k="$PG_RATE" -v p="$p_med" 'BEGIN { printf "%.2f", (p > 0 ? k / p : 0) }')"
  printf '%-36s views/s %6s %6s %6s  (pgbench, %s clients): Kestro reaches %s of it\n' \
    "PostgreSQL's own pace for the page" "$p_min" "$p_med" "$p_max" "$1" "$share"
  SUMMARY+="  PostgreSQL's own pace for the populated posting page: $p_min $p_med $p_max views/s; Kestro reaches $share of it"$'\n'
}

echo "Kestro load benchmark: servers on processors $CORES, wrk on $WRK_CORES ($THREADS threads)," \
  "$CONNECTIONS connections, ${DURATION}s per run, $ROUNDS rounds; columns: min median max"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- The site as init leaves it ----
if [ "$SITES" = all ]; then
  make_site "$WORK/plain"
  start_kestro "$WORK/plain"
  wait_for "$NGINX_URL/"
  for p in "$SIGN_IN" "$POSTING" "$STATIC" "$CODE"; do copy_to_nginx "$p"; done
  warm_up "$SIGN_IN" "$POSTING" "$STATIC"
  echo "sign-in page ($(stat -c %s "$WORK/static/Manage/index.asp") bytes), posting page" \
    "($(stat -c %s "$WORK/static/Post.asp") bytes), style sheet ($(stat -c %s "$WORK/static$STATIC") bytes)"
  measure "sign-in page, one session/conn" "$SIGN_IN" session 0.5 -
  measure "sign-in page, no cookies" "$SIGN_IN" fresh 0.5 -
  measure "posting page, one session/conn" "$POSTING" session 0.4 -
  measure "posting page, no cookies" "$POSTING" fresh 0.4 -
  measure "style sheet, no cookies" "$STATIC" fresh 0.7 -
  measure "code image, one session/conn" "$CODE" session - 30000
  measure "code image, no cookies" "$CODE" fresh - 30000
  memory_flat "site as init leaves it"
  stop_kestro
fi

# ---- The populated site ----
POPULATED_RUN=1
POPULATED_SQLITE=""
make_site "$WORK/sqlite"
echo "BEGIN; $POPULATE_SQL COMMIT;" | sqlite3 "$WORK/sqlite/data/kestro.db"
start_kestro "$WORK/sqlite"
wait_for "$NGINX_URL/"
copy_to_nginx "$POSTING"
# The code image too: the session script takes each connection's cookie from it.
copy_to_nginx "$CODE"
warm_up "$POSTING"
echo "populated site (30 big, 300 small categories): posting page ($(stat -c %s "$WORK/static/Post.asp") bytes)"
measure "populated posting page, SQLite, one session/conn" "$POSTING" session - -
POPULATED_SQLITE="$k_med"
measure "populated posting page, SQLite, no cookies" "$POSTING" fresh - -
memory_flat "populated site on SQLite"
stop_kestro

if [ -n "${KESTRO_PG_CONNSTR:-}" ]; then
  PG_SCHEMA="kestro_load_$$"
  pg_sql -c "CREATE SCHEMA $PG_SCHEMA" >/dev/null
  PGOPTIONS="-c search_path=$PG_SCHEMA" pg_sql -f "$SOURCE/db/postgresql.sql" -f "$SOURCE/db/config-row.sql" >/dev/null
  echo "BEGIN; $POPULATE_SQL COMMIT;" | PGOPTIONS="-c search_path=$PG_SCHEMA" pg_sql >/dev/null
  make_site "$WORK/pg"
  set_setting "$WORK/pg" odbc_driver "$(conn_part Driver | tr -d '{}')"
  set_setting "$WORK/pg" db_host "$(conn_part Server)"
  set_setting "$WORK/pg" db_port "$(conn_part Port)"
  set_setting "$WORK/pg" db_name "$(conn_part Database)"
  set_setting "$WORK/pg" db_login "$(conn_part Uid)"
  set_setting "$WORK/pg" db_password "$(conn_part Pwd)"
  # The driver connects through libpq, which takes the schema from the environment.
  start_kestro "$WORK/pg" PGOPTIONS="-c search_path=$PG_SCHEMA"
  copy_to_nginx "$POSTING"
  warm_up "$POSTING"
  echo "populated site on PostgreSQL (server not bound to the cores above): posting page ($(stat -c %s "$WORK/static/Post.asp") bytes)"
  measure "populated posting page, PostgreSQL, one session/conn" "$POSTING" session - -
  PG_RATE="$k_med"
  PG_RATIO="$(awk -v p="$k_med" -v s="$POPULATED_SQLITE" 'BEGIN { printf "%.2f", (s > 0 ? p / s : 0) }')"
  SUMMARY+="  populated posting page, PostgreSQL to SQLite: $PG_RATIO (target 0.3)"$'\n'
  awk -v r="$PG_RATIO" 'BEGIN { exit !(r >= 0.3) }' || { echo "  MISSED: below 0.3 of the same page on SQLite"; FAILED=1; }
  measure "populated posting page, PostgreSQL, no cookies" "$POSTING" fresh - -
  memory_flat "populated site on PostgreSQL"
  stop_kestro
  pg_pace "$(awk -F' = ' '$1 == "workers" { print $2 }' "$WORK/pg/kestro.conf")"
fi

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "summary (min median max):"
printf '%s' "$SUMMARY"
exit "$FAILED"
