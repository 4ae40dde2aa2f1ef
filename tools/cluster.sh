# The local cluster: a PostgreSQL (tools/pg-temp.sh), N kivo-server processes on it and HAProxy in
# front on one port. Sourced by tools/run-cluster.sh and the cluster tests:
#   cluster_up DIR LB_PORT N [kivo-server flags...]   (LB_PORT 0 picks a free one; sets cluster_port)
#   cluster_down
# CLUSTER_PG_OPTIONS: extra postgres settings ("-c fsync=off" for tests). CLUSTER_DB: use this
# database (a SQLite path, say) instead of starting PostgreSQL. CLUSTER_MAXCONN: HAProxy's maxconn.
# CLUSTER_TLS=1: HAProxy terminates TLS with a certificate made for the run (DIR/tls/kivo-ca.pem is
# what clients trust; cluster_scheme is then https). CLUSTER_PROMETHEUS=1: Prometheus scrapes the
# servers (DIR/prometheus, the alert rules of ops/prometheus; sets cluster_prometheus_port).
# Servers started with KIVO_CONSOLE_PORT: server 0's console on /console/ (cluster_console_url).
# HAProxy rather than nginx: Debian's nginx has no active health checks (only passive ones), and
# HAProxy checks GET /healthcheck itself, takes a server out on a 503 and back when it answers.
here_cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cluster_server_pids=() cluster_server_ports=() cluster_metrics_ports=() cluster_lb_pid="" cluster_dir=""
cluster_scheme=http cluster_ca="" cluster_prometheus_pid="" cluster_prometheus_port="" cluster_console_url=""
cluster_bin="${cluster_bin:-build/bin/kivo-server}"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# HAProxy reaches the servers from an address of its own, and only that address is trusted to
# name the client in X-Forwarded-For: a client on this host connecting to a server directly comes
# from 127.0.0.1 and is counted as itself, whatever header it writes. Behind any load balancer,
# trusted_proxies must name it, or every player shares the balancer's limits.
cluster_proxy_source="${CLUSTER_PROXY_SOURCE:-127.0.0.2}"

# cluster_start_server I: server I (from 0) on a free port; its output in DIR/server-I.{out,log}.
cluster_start_server() {
  local i="$1"
  KIVO_TRUSTED_PROXIES="$cluster_proxy_source" "$cluster_bin" --port 0 --db "$cluster_db" --metrics-port 0 "${cluster_flags[@]}" \
    >"$cluster_dir/server-$i.out" 2>>"$cluster_dir/server-$i.log" &
  cluster_server_pids[$i]=$!
  local line=""
  for _ in $(seq 1 200); do
    line="$(grep -m1 '^listening on ' "$cluster_dir/server-$i.out" 2>/dev/null || true)"
    [ -n "$line" ] && break
    kill -0 "${cluster_server_pids[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "cluster: kivo-server $i did not start" >&2; tail -20 "$cluster_dir/server-$i.log" >&2; return 1; }
  cluster_server_ports[$i]="${line##*:}"
  cluster_metrics_ports[$i]="$(sed -n 's/^metrics on .*:\([0-9]*\)$/\1/p' "$cluster_dir/server-$i.out")"
}

# cluster_make_cert: a certificate authority and a server certificate for 127.0.0.1/localhost,
# both for this run only (30 days), the key owner-only. HAProxy gets key and chain in one file.
cluster_make_cert() {
  local d="$cluster_dir/tls"
  mkdir -p "$d"
  chmod 700 "$d"
  (
    cd "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=Kivo cluster CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout ca.key -out kivo-ca.pem
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA kivo-ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile server.ext -out server.pem
    cat server.key server.pem kivo-ca.pem >haproxy.pem
    chmod 600 ./*.key haproxy.pem
    chmod 644 kivo-ca.pem
  ) >"$d/openssl.log" 2>&1 || { cat "$d/openssl.log" >&2; return 1; }
  chmod 755 "$d"  # the authority's certificate is for everyone; the keys stay owner-only
  cluster_ca="$d/kivo-ca.pem"
  cluster_scheme=https
}

# Server 0's console port, when it runs one.
cluster_console_port() { sed -n 's|^console on http://[^:]*:\([0-9]*\)/console/$|\1|p' "$cluster_dir/server-0.out" 2>/dev/null; }

cluster_write_haproxy() {
  local cfg="$cluster_dir/haproxy.cfg"
  {
    echo "global"
    echo "  maxconn ${CLUSTER_MAXCONN:-4096}"
    echo "defaults"
    echo "  mode http"
    echo "  option http-keep-alive"
    echo "  option forwardfor"  # the servers' limits per client address see the client, not HAProxy
    echo "  timeout connect 2s"
    echo "  timeout client 75s"
    echo "  timeout server 30s"
    echo "  timeout http-keep-alive 60s"
    # A request that could not reach a server (connection refused: it died) goes to another one.
    # Nothing else is retried: a write the dead server may have committed is never sent twice.
    echo "  retries 2"
    echo "  retry-on conn-failure"
    echo "  option redispatch 1"
    echo "frontend kivo"
    if [ "$cluster_scheme" = https ]; then
      echo "  bind 127.0.0.1:$cluster_port ssl crt $cluster_dir/tls/haproxy.pem alpn http/1.1 ssl-min-ver TLSv1.2"
      # The servers (whose trusted proxy HAProxy is) learn that the client came over TLS.
      echo "  http-request set-header X-Forwarded-Proto https"
    else
      echo "  bind 127.0.0.1:$cluster_port"
      echo "  http-request del-header X-Forwarded-Proto"
    fi
    # The operator console (servers started with KIVO_CONSOLE_PORT): server 0's, whose sessions
    # live in its memory; over TLS its cookie is Secure.
    local console
    console="$(cluster_console_port)"
    if [ -n "$console" ]; then
      echo "  use_backend kivo_console if { path_beg /console/ }"
    fi
    echo "  default_backend kivo_servers"
    if [ -n "$console" ]; then
      echo "backend kivo_console"
      echo "  source $cluster_proxy_source"
      echo "  server c0 127.0.0.1:$console"
    fi
    echo "backend kivo_servers"
    echo "  source $cluster_proxy_source"
    echo "  balance roundrobin"
    echo "  option httpchk GET /healthcheck"
    echo "  http-check expect status 200"
    echo "  default-server check inter 300ms fall 2 rise 2 on-marked-down shutdown-sessions"
    for i in "${!cluster_server_ports[@]}"; do echo "  server s$i 127.0.0.1:${cluster_server_ports[$i]}"; done
  } >"$cfg"
  echo "$cfg"
}

# cluster_start_prometheus: Debian's prometheus scraping every server's /metrics every
# CLUSTER_SCRAPE_INTERVAL (5s), with the shipped alert rules, on a free loopback port.
cluster_start_prometheus() {
  command -v prometheus >/dev/null || { echo "cluster: prometheus is not installed (make deps)" >&2; return 1; }
  local d="$cluster_dir/prometheus" every="${CLUSTER_SCRAPE_INTERVAL:-5s}" targets=""
  mkdir -p "$d"
  for i in "${!cluster_metrics_ports[@]}"; do targets+="${targets:+, }'127.0.0.1:${cluster_metrics_ports[$i]}'"; done
  cat >"$d/prometheus.yml" <<CONFIG
global:
  scrape_interval: $every
  evaluation_interval: $every
rule_files:
  - $(cd "$here_cluster/.." && pwd)/ops/prometheus/alerts.yml
scrape_configs:
  - job_name: kivo-server
    static_configs:
      - targets: [$targets]
CONFIG
  cluster_prometheus_port="$(free_port)"
  prometheus --config.file="$d/prometheus.yml" --storage.tsdb.path="$d/data" --storage.tsdb.retention.time=1d \
    --web.listen-address="127.0.0.1:$cluster_prometheus_port" >>"$d/prometheus.log" 2>&1 &
  cluster_prometheus_pid=$!
  for _ in $(seq 1 200); do
    curl -fs "http://127.0.0.1:$cluster_prometheus_port/-/ready" >/dev/null 2>&1 && return 0
    kill -0 "$cluster_prometheus_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "cluster: prometheus did not start" >&2
  tail -20 "$d/prometheus.log" >&2
  return 1
}

cluster_up() {
  cluster_dir="$1"
  cluster_port="$2"
  local n="$3"
  shift 3
  cluster_flags=("$@")
  mkdir -p "$cluster_dir"
  command -v haproxy >/dev/null || { echo "cluster: haproxy is not installed (make deps)" >&2; return 1; }
  if [ -n "${CLUSTER_DB:-}" ]; then
    cluster_db="$CLUSTER_DB"
  else
    cluster_db="$(bash "$here_cluster/pg-temp.sh" start "$cluster_dir/pg" "${CLUSTER_PG_OPTIONS:-}")" || return 1
  fi
  for ((i = 0; i < n; i++)); do cluster_start_server "$i" || return 1; done
  # A port picked free can be taken before HAProxy binds it (another run on this machine): then
  # HAProxy exits and another free port is tried.
  local pick=0 attempt cfg
  [ "$cluster_port" = "0" ] && pick=1
  if [ "${CLUSTER_TLS:-0}" = 1 ]; then cluster_make_cert || return 1; fi
  for attempt in 1 2 3; do
    [ $pick = 1 ] && cluster_port="$(free_port)"
    cfg="$(cluster_write_haproxy)"
    if [ -n "$(cluster_console_port)" ]; then cluster_console_url="$cluster_scheme://127.0.0.1:$cluster_port/console/"; fi
    haproxy -f "$cfg" >>"$cluster_dir/haproxy.log" 2>&1 &
    cluster_lb_pid=$!
    for _ in $(seq 1 200); do
      if curl -fs ${cluster_ca:+--cacert "$cluster_ca"} "$cluster_scheme://127.0.0.1:$cluster_port/healthcheck" >/dev/null 2>&1; then
        if [ "${CLUSTER_PROMETHEUS:-0}" = 1 ]; then cluster_start_prometheus || return 1; fi
        return 0
      fi
      kill -0 "$cluster_lb_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$cluster_lb_pid" 2>/dev/null && break  # running but not answering: no other port helps
    wait "$cluster_lb_pid" 2>/dev/null || true
    cluster_lb_pid=""
    [ $pick = 1 ] || break
  done
  echo "cluster: the load balancer does not answer on $cluster_port" >&2
  cat "$cluster_dir/haproxy.log" >&2
  return 1
}

cluster_down() {
  trap '' INT TERM  # a second Ctrl-C does not cut the clean-up short
  if [ -n "$cluster_lb_pid" ]; then kill -TERM "$cluster_lb_pid" 2>/dev/null || true; fi
  if [ -n "$cluster_prometheus_pid" ]; then kill -TERM "$cluster_prometheus_pid" 2>/dev/null || true; fi
  for p in "${cluster_server_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${cluster_server_pids[@]}" $cluster_lb_pid $cluster_prometheus_pid; do wait "$p" 2>/dev/null || true; done
  if [ -n "$cluster_dir" ] && [ -d "$cluster_dir/pg" ]; then bash "$here_cluster/pg-temp.sh" stop "$cluster_dir/pg"; fi
  cluster_server_pids=() cluster_lb_pid="" cluster_prometheus_pid=""
}
