#!/usr/bin/env bash
# Starts the local PostgreSQL cluster for the tests and gives them a fresh database.
#
#   tests/pg-start.sh          install what is missing, start the cluster when it is down, create the
#                              login and a new kestro_test database with the schema and the
#                              configuration row, then print the connection parameters
#   tests/pg-start.sh stop     stop the cluster, but only when an earlier run of this script started it
#
# The parameters go to standard output as shell assignments (eval "$(tests/pg-start.sh)" sets them);
# progress goes to standard error. The database is dropped and made again on every run, so each test
# run starts clean. Everything listens on 127.0.0.1 only (Debian's default).
#
# Settings, from the environment: KESTRO_PG_VERSION (15), KESTRO_PG_CLUSTER (main),
# KESTRO_PG_DB (kestro_test), KESTRO_PG_USER (kestro), KESTRO_PG_PASSWORD (kestro). The login is a
# throw-away test account on the loopback address; use another password wherever that matters.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
readonly PG_VERSION="${KESTRO_PG_VERSION:-15}"
readonly PG_CLUSTER="${KESTRO_PG_CLUSTER:-main}"
readonly DB_NAME="${KESTRO_PG_DB:-kestro_test}"
readonly DB_USER="${KESTRO_PG_USER:-kestro}"
readonly DB_PASSWORD="${KESTRO_PG_PASSWORD:-kestro}"
readonly DB_HOST=127.0.0.1
# Written when this script started the cluster, so that "stop" never stops one it found running.
readonly STARTED_MARK="$ROOT/run/pg-started-$PG_VERSION-$PG_CLUSTER"
readonly PACKAGES=(postgresql odbc-postgresql unixodbc unixodbc-dev)

log() { printf 'pg-start: %s\n' "$*" >&2; }
die() {
    log "$*"
    exit 1
}

as_root() {
    if [[ $EUID -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

as_postgres() {
    if [[ $EUID -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        sudo -u postgres "$@"
    fi
}

validate_names() {
    local name
    for name in "$DB_NAME" "$DB_USER"; do
        [[ $name =~ ^[a-z_][a-z0-9_]*$ ]] || die "unsupported database or login name: $name"
    done
    # The password is written into a quoted SQL literal and an ODBC attribute.
    [[ -n $DB_PASSWORD && $DB_PASSWORD != *[\'\\\;\{\}]* ]] ||
        die "the password must be non-empty and hold no ' \\ ; { or }"
}

ensure_packages() {
    local missing=() pkg
    for pkg in "${PACKAGES[@]}"; do
        if [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]]; then
            missing+=("$pkg")
        fi
    done
    ((${#missing[@]} == 0)) && return 0
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq >&2
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

cluster_port() {
    local port
    port="$(pg_lsclusters --no-header 2>/dev/null |
        awk -v v="$PG_VERSION" -v c="$PG_CLUSTER" '$1 == v && $2 == c { print $3 }')"
    [[ -n $port ]] || die "cluster $PG_VERSION/$PG_CLUSTER does not exist"
    printf '%s\n' "$port"
}

cluster_running() {
    pg_ctlcluster "$PG_VERSION" "$PG_CLUSTER" status >/dev/null 2>&1
}

# Starts the cluster when it is down. A cluster already running, whoever started it, is left as it is.
ensure_cluster() {
    local was_running=$1
    if ! pg_lsclusters --no-header 2>/dev/null | awk '{ print $1 "/" $2 }' |
        grep -qx "$PG_VERSION/$PG_CLUSTER"; then
        log "creating cluster $PG_VERSION/$PG_CLUSTER"
        as_root pg_createcluster "$PG_VERSION" "$PG_CLUSTER" >&2
    fi
    if ! cluster_running; then
        log "starting cluster $PG_VERSION/$PG_CLUSTER"
        as_root pg_ctlcluster "$PG_VERSION" "$PG_CLUSTER" start >&2
    fi
    # Installing the server package may itself have started the cluster; that start is ours too.
    if [[ $was_running == no ]]; then
        mkdir -p "$(dirname "$STARTED_MARK")"
        : >"$STARTED_MARK"
    fi
    local port tries=0
    port="$(cluster_port)"
    until pg_isready -q -h "$DB_HOST" -p "$port"; do
        ((++tries <= 60)) || die "cluster $PG_VERSION/$PG_CLUSTER does not accept connections"
        sleep 0.5
    done
}

# Creates the login when it is missing and sets its password; drops and recreates the database.
reset_database() {
    local port=$1
    as_postgres psql -X -q -v ON_ERROR_STOP=1 -p "$port" -d postgres >&2 <<SQL
SET client_min_messages = warning;
\\set user $DB_USER
\\set password '$DB_PASSWORD'
SELECT format('CREATE ROLE %I LOGIN', :'user')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') \\gexec
ALTER ROLE :"user" LOGIN PASSWORD :'password';
DROP DATABASE IF EXISTS "$DB_NAME" WITH (FORCE);
SQL
    as_postgres createdb -p "$port" -E UTF8 -T template0 --locale=C.UTF-8 -O "$DB_USER" "$DB_NAME"
}

# Loads the schema and the configuration row as the owner, over TCP as the tests connect.
load_schema() {
    local port=$1
    PGPASSWORD="$DB_PASSWORD" PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 -1 \
        -h "$DB_HOST" -p "$port" -U "$DB_USER" -d "$DB_NAME" \
        -f "$ROOT/db/postgresql.sql" -f "$ROOT/db/config-row.sql" >&2
    local title
    title="$(PGPASSWORD="$DB_PASSWORD" psql -X -At -h "$DB_HOST" -p "$port" -U "$DB_USER" \
        -d "$DB_NAME" -c 'SELECT webtitle FROM config WHERE id = 1')"
    [[ $title == Lintavo ]] || die "configuration row missing after load"
}

print_parameters() {
    local port=$1 odbc="Driver={PostgreSQL ANSI};Server=$DB_HOST"
    # The pages' connection string has no port; name it only when the cluster is not on the default.
    [[ $port == 5432 ]] || odbc+=";Port=$port"
    odbc+=";Uid=$DB_USER;Pwd=$DB_PASSWORD;Database=$DB_NAME"
    printf 'KESTRO_PG_HOST=%s\n' "$DB_HOST"
    printf 'KESTRO_PG_PORT=%s\n' "$port"
    printf 'KESTRO_PG_DB=%s\n' "$DB_NAME"
    printf 'KESTRO_PG_USER=%s\n' "$DB_USER"
    printf 'KESTRO_PG_PASSWORD=%s\n' "$DB_PASSWORD"
    printf "KESTRO_PG_ODBC='%s'\n" "$odbc"
}

start() {
    validate_names
    local was_running=no
    if command -v pg_ctlcluster >/dev/null && cluster_running; then
        was_running=yes
    fi
    ensure_packages
    odbcinst -q -d -n "PostgreSQL ANSI" >/dev/null 2>&1 ||
        die 'ODBC driver "PostgreSQL ANSI" is not registered (odbcinst -q -d)'
    ensure_cluster "$was_running"
    local port
    port="$(cluster_port)"
    reset_database "$port"
    load_schema "$port"
    log "database $DB_NAME ready on $DB_HOST:$port"
    print_parameters "$port"
}

stop() {
    if [[ ! -e $STARTED_MARK ]]; then
        log "cluster $PG_VERSION/$PG_CLUSTER was not started by this script; leaving it alone"
        return 0
    fi
    if cluster_running; then
        log "stopping cluster $PG_VERSION/$PG_CLUSTER"
        as_root pg_ctlcluster "$PG_VERSION" "$PG_CLUSTER" stop >&2
    fi
    rm -f "$STARTED_MARK"
}

case "${1:-start}" in
start) start ;;
stop) stop ;;
*) die "usage: $0 [start|stop]" ;;
esac
